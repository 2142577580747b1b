/*
 * Tests the run-control layer that a tool thread drives through raiseError and checkPoint, while
 * the other side acts through requestPause, endPause, requestStop and requestClose. In-process
 * tests use RunControlHarness to run a tool body on its own thread and script the answers of a
 * recorded message box. They then read the shared atomics pendingError, failedStep, checkDue,
 * endRequested, toolStopped and stopping. The death tests run children that end through the real
 * process end, and check the exit status and the exact stderr that tellingBox completes. A pending
 * failure is reported only at the next check point, and only after any pause has been served.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "platform/message_box.h"
#include "platform/run_control.h"
#include "unit/support/refusing_heap.h"
#include "unit/support/run_control_harness.h"

namespace {

using namespace std::chrono_literals;

// True under AddressSanitizer or ThreadSanitizer, whether the compiler shows it through the GCC
// macros or through Clang's __has_feature; the RLIMIT_AS test skips on it.
constexpr bool kSanitized =
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    true;
#else
    false;
#endif
#else
    false;
#endif

// Expected box text for a report at a step, e.g. step 95 with "Path not found" gives
// "Line:95\nPath not found\nContinue?".
std::string reportText(uint32_t step, const char* description) {
  return "Line:" + std::to_string(step) + "\n" + description + "\nContinue?";
}

// The second raise in the same step is dropped, so kPathNotFound stays pending. checkPoint(95)
// shows the one box and clears both the failure and checkDue, so checkPoint(96) finds nothing due.
TEST(FailureReport, KeepsTheFirstFailureOfAStepAndShowsItAtTheCheckPoint) {
  RunControlHarness harness;
  harness.box.script({BoxAnswer::Yes});
  std::atomic<int> pendingAfterSecondRaise{0};
  harness.startTool([&] {
    raiseError(kPathNotFound);
    raiseError(kBadFileNameOrNumber);  // same step: ignored
    // Read on the tool thread, before the check point consumes the failure.
    pendingAfterSecondRaise.store(pendingError.load());
    checkPoint(95);
    checkPoint(96);  // nothing waits: no second box
  });
  ASSERT_EQ(harness.waitTool(), ToolEnd::Returned);
  EXPECT_EQ(pendingAfterSecondRaise.load(), kPathNotFound);
  const auto boxes = harness.box.shown();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].buttons, BoxButtons::YesNo);
  EXPECT_EQ(boxes[0].caption, "Unhandled Error #76");
  EXPECT_EQ(boxes[0].text, "Line:95\nPath not found\nContinue?");
  EXPECT_EQ(failedStep.load(), 95u);
  EXPECT_EQ(pendingError.load(), 0);
  EXPECT_EQ(checkDue.load(), 0u);
}

TEST(FailureReport, ShowsEachNumberWithItsDescription) {
  struct Case {
    int32_t number;
    uint32_t step;
    const char* description;
  };
  // Each case is one raise followed by one check point, so each yields exactly one box. Numbers
  // without a description (7, -3, 1000) fall back to "Unprintable error", and step 4000000000 must
  // print as an unsigned value.
  const Case cases[] = {
      {5, 283, "Illegal function call"},
      {6, 164, "Overflow"},
      {52, 120, "Bad file name or number"},
      {53, 95, "File not found"},
      {54, 199, "Bad file mode"},
      {55, 96, "File already open"},
      {63, 140, "Bad record number"},
      {64, 95, "Bad file name"},
      {68, 96, "Device unavailable"},
      {70, 95, "Permission denied"},
      {75, 230, "Path/File access error"},
      {76, 96, "Path not found"},
      {7, 1, "Unprintable error"},
      {-3, 4000000000u, "Unprintable error"},
      {1000, 168, "Unprintable error"},
  };
  RunControlHarness harness;
  // One Yes per case, so that every report lets the loop go on to the next raise.
  harness.box.script(std::vector<BoxAnswer>(std::size(cases), BoxAnswer::Yes));
  harness.startTool([&] {
    for (const Case& c : cases) {
      raiseError(c.number);
      checkPoint(c.step);
    }
  });
  ASSERT_EQ(harness.waitTool(), ToolEnd::Returned);
  const auto boxes = harness.box.shown();
  ASSERT_EQ(boxes.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE("failure " + std::to_string(cases[i].number));
    EXPECT_EQ(boxes[i].caption, "Unhandled Error #" + std::to_string(cases[i].number));
    EXPECT_EQ(boxes[i].text, reportText(cases[i].step, cases[i].description));
  }
}

TEST(FailureReport, YesAndAnUnshownBoxGoOnWhileNoStopsTheTool) {
  struct Case {
    BoxAnswer answer;
    ToolEnd end;
    bool nextStepRuns;
    int32_t pendingAfter;
    uint8_t endRequestedAfter;
  };
  // NotShown goes on like Yes and clears the failure. Only No leaves the failure pending, sets
  // endRequested and makes the tool end as Stopped at checkPoint(95), so the store after it never
  // runs.
  const Case cases[] = {
      {BoxAnswer::Yes, ToolEnd::Returned, true, 0, 0},
      {BoxAnswer::NotShown, ToolEnd::Returned, true, 0, 0},
      {BoxAnswer::No, ToolEnd::Stopped, false, kFileNotFound, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("answer " + std::to_string(static_cast<int>(c.answer)));
    RunControlHarness harness;
    harness.box.script({c.answer});
    std::atomic<bool> nextStepRan{false};
    harness.startTool([&] {
      raiseError(kFileNotFound);
      checkPoint(95);
      nextStepRan.store(true);
      checkPoint(96);
    });
    EXPECT_EQ(harness.waitTool(), c.end);
    EXPECT_EQ(harness.box.shown().size(), 1u);
    EXPECT_EQ(nextStepRan.load(), c.nextStepRuns);
    EXPECT_EQ(pendingError.load(), c.pendingAfter);
    EXPECT_EQ(endRequested.load(), c.endRequestedAfter);
    EXPECT_EQ(toolStopped.load(), c.end == ToolEnd::Stopped ? 1u : 0u);
  }
}

// The pause is requested before the tool starts, so its first checkPoint halts. The failure raised
// before that check point stays unreported for the whole halt and is shown only after endPause.
TEST(Pause, IsServedBeforeAPendingFailureIsReported) {
  RunControlHarness harness;
  harness.box.script({BoxAnswer::Yes});
  requestPause();
  harness.startTool([] {
    raiseError(kPermissionDenied);
    checkPoint(120);
  });
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(harness.box.shown().empty()) << "reported while the pause stood";
  EXPECT_EQ(harness.waitTool(0ms), ToolEnd::Running);
  // toolSleeps(10) counts the tool's 10 ms sleeps.
  EXPECT_GT(harness.toolSleeps(10), 0) << "a halted tool sleeps in 10 ms steps";

  EXPECT_TRUE(endPause());
  ASSERT_EQ(harness.waitTool(), ToolEnd::Returned);
  const auto boxes = harness.box.shown();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, reportText(120, "Permission denied"));
}

// Two requests still leave checkDue at 1, and a single endPause ends the halt. The second endPause
// has no pause to end, so it returns false, and no end is requested.
TEST(Pause, DoesNotToggleAndOneKeyEndsIt) {
  RunControlHarness harness;
  std::atomic<bool> passed{false};
  requestPause();
  requestPause();  // a second Pause leaves the request standing
  EXPECT_EQ(checkDue.load(), 1u);
  harness.startTool([&] {
    checkPoint(200);
    passed.store(true);
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(passed.load());

  EXPECT_TRUE(endPause()) << "the key that ends a pause is consumed";
  EXPECT_FALSE(endPause()) << "the next key is an ordinary key";
  EXPECT_EQ(harness.waitTool(), ToolEnd::Returned);
  EXPECT_TRUE(passed.load());
  EXPECT_EQ(endRequested.load(), 0u);
}

// Starts the stop from three states: stepping, halted at a pause, and held inside a report box. In
// every state the tool ends as Stopped, the process ends with status 0 and stopping is 1. A held
// box delays the stop until it is released; Yes then lets the tool reach the first loop check
// point, where it stops.
TEST(Stop, EndsTheProcessWithStatusZeroOnceTheToolHasStopped) {
  // The tool's state when the stop begins.
  enum class State { Running, Halted, Reporting };
  for (const State state : {State::Running, State::Halted, State::Reporting}) {
    SCOPED_TRACE("state " + std::to_string(static_cast<int>(state)));
    RunControlHarness harness;
    std::atomic<uint32_t> stepsRun{0};
    std::atomic<bool> ranAfterReport{false};
    if (state == State::Halted) requestPause();
    if (state == State::Reporting) {
      // hold keeps the box open until release, so the stop begins while the report is on screen.
      harness.box.hold();
      harness.box.script({BoxAnswer::Yes});
    }
    harness.startTool([&] {
      if (state == State::Reporting) {
        raiseError(kBadFileMode);
        checkPoint(199);
        ranAfterReport.store(true);  // after Yes one more step runs
      }
      // Endless, so the only way out of the tool body is a stop.
      for (uint32_t step = 200;; ++step) {
        stepsRun.fetch_add(1);
        checkPoint(step);
        sleepMilliseconds(1);
      }
    });
    if (state == State::Reporting) {
      // The box must be up before the stop starts; otherwise the stop could reach the tool before
      // the report.
      ASSERT_TRUE(harness.box.waitForBoxes(1));
    }
    std::this_thread::sleep_for(20ms);
    harness.startBeginStop();

    if (state == State::Reporting) {
      // Nothing happens until the user answers.
      std::this_thread::sleep_for(100ms);
      EXPECT_FALSE(harness.waitProcessEnd(0ms).has_value());
      EXPECT_EQ(toolStopped.load(), 0u);
      harness.box.release();
    }
    EXPECT_EQ(harness.waitTool(), ToolEnd::Stopped);
    EXPECT_EQ(harness.waitProcessEnd(), std::optional<int>(0));
    EXPECT_EQ(stopping.load(), 1u);
    if (state == State::Halted) {
      EXPECT_EQ(stepsRun.load(), 1u) << "a halted tool runs no further step";
    }
    if (state == State::Reporting) {
      EXPECT_TRUE(ranAfterReport.load());
      EXPECT_EQ(stepsRun.load(), 1u) << "stops at the check point after the report";
    }
  }
}

// A request arriving while stepCheck clears checkDue must still halt the
// tool: endPause is followed at once by the next request, so it often lands
// while the tool is leaving its previous halt.
TEST(Pause, NoRequestIsLostWhileTheCheckIsMade) {
  // The tool loops on check points. Each round pauses it, waits up to 2 s for one more halt sleep,
  // and then ends the pause.
  RunControlHarness harness;
  std::atomic<bool> finish{false};
  harness.startTool([&] {
    for (uint32_t step = 1; !finish.load(); ++step) checkPoint(step);
  });
  // Rounds for a fixed time: a lost request shows in a few hundred thousand.
  const auto end = std::chrono::steady_clock::now() + 400ms;
  bool lost = false;
  for (int round = 0; !lost && std::chrono::steady_clock::now() < end; ++round) {
    requestPause();
    // Read after the request: a tool that lost it makes no further halt
    // sleep, since its last one came before the flag was read.
    const int halts = harness.toolSleeps(10);
    // 2 s is far longer than one 10 ms halt sleep, so only a lost request runs out the deadline.
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    while (harness.toolSleeps(10) == halts && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
    lost = harness.toolSleeps(10) == halts;
    endPause();
    // The next request follows after a varying short delay, so over the
    // rounds it lands at every point of the tool's leaving the halt.
    for (int spin = (round * 37) % 1000; spin > 0; --spin) {
      // A signal fence keeps the compiler from removing the otherwise empty loop without adding a
      // hardware barrier.
      std::atomic_signal_fence(std::memory_order_seq_cst);
    }
  }
  EXPECT_FALSE(lost) << "a pause request was lost";
  // finish is set before the last endPause, so the released tool leaves its loop instead of
  // halting again.
  finish.store(true);
  endPause();
  EXPECT_EQ(harness.waitTool(), ToolEnd::Returned);
}

// --- the whole process: children that end through the real endProcess ------

// A box that writes its buttons next to the "[caption] text" line and
// answers as told; it takes nothing from the heap.
std::atomic<BoxAnswer> childAnswer{BoxAnswer::Yes};
// Caption and text are unused; the expected stderr in the death tests shows them on the line
// before the buttons.
BoxAnswer tellingBox(BoxButtons buttons, const char*, const char*) {
  std::fputs(buttons == BoxButtons::Ok ? "buttons: OK\n" : "buttons: Yes No\n", stderr);
  // The answer the child stored beforehand: No in the report test, Ok for critical failures.
  return childAnswer.load();
}

// The driver side of a child: steps with their check points, or the wait of
// the end of run, which only looks at stopping.
void runSteps() {
  for (uint32_t step = 100;; ++step) {
    checkPoint(step);
    sleepMilliseconds(1);
  }
}
void waitLikeTheEndOfRun() {
  for (;;) {
    sleepMilliseconds(100);
    // Leaves the wait through stopRun once stopping is set.
    if (stopping.load() != 0) stopRun();
  }
}

// The main thread of a child gives the stop three seconds; status 7 means it
// never came.
[[noreturn]] void runProcess(void (*driver)(), void (*request)()) {
  startToolThread(driver);
  // Housekeeping runs with empty work; the close cases need it running.
  startHousekeepingThread({});
  std::this_thread::sleep_for(50ms);
  // nullptr is for a driver that leads to the end by itself, as in the No report test.
  if (request != nullptr) request();
  std::this_thread::sleep_for(3s);
  // _exit skips atexit handlers and static destructors, so status 7 reaches gtest unchanged.
  _exit(7);
}

TEST(ProcessEndDeathTest, EveryStopRequestEndsTheProcessWithStatusZero) {
  // The threadsafe style re-runs the test binary for each child, since the children start threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* name;
    void (*driver)();
    void (*request)();
  };
  const Case cases[] = {
      {"Ctrl+Break while the tool waits", waitLikeTheEndOfRun, requestStop},
      {"close while the tool waits", waitLikeTheEndOfRun, requestClose},
      {"close while the tool runs its steps", runSteps, requestClose},
      {"Ctrl+Break while the tool runs its steps", runSteps, requestStop},
      {"Ctrl+Break while the tool is halted",
       [] {
         // The pause is requested on the tool thread before its first checkPoint, so the stop
         // meets a halted tool.
         requestPause();
         runSteps();
       },
       requestStop},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The empty pattern accepts any stderr; only status 0 is checked.
    EXPECT_EXIT(runProcess(c.driver, c.request), testing::ExitedWithCode(0), "");
  }
}

TEST(ProcessEndDeathTest, NoInTheReportEndsTheProcessWithStatusZero) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto child = [] {
    setBoxFunction(tellingBox);
    childAnswer.store(BoxAnswer::No);
    runProcess(
        [] {
          raiseError(kPathNotFound);
          checkPoint(95);
          // Status 3 marks a tool that went on after No; the expected status 0 means the check
          // point ended the process.
          _exit(3);  // went on after No
        },
        nullptr);
  };
  // The whole of stderr must be the report line followed by the buttons line, with nothing before
  // or after.
  EXPECT_EXIT(child(), testing::ExitedWithCode(0),
              "^\\[Unhandled Error #76\\] Line:95\nPath not found\nContinue\\?\nbuttons: Yes No\n$");
}

// picture and lockKeys each write one letter. The pattern requires them to alternate, with at
// least three PL pairs and either job first.
TEST(ProcessEndDeathTest, HousekeepingAlternatesPictureAndLockKeysAndStopsOnClose) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Static, so the captureless lambdas can reach it.
  static std::atomic<int> jobs{0};
  const auto child = [] {
    HousekeepingWork work;
    work.picture = [] {
      if (write(2, "P", 1) < 0) _exit(9);
      jobs.fetch_add(1);
    };
    work.lockKeys = [] {
      if (write(2, "L", 1) < 0) _exit(9);
      jobs.fetch_add(1);
    };
    startToolThread(runSteps);
    const auto start = std::chrono::steady_clock::now();
    startHousekeepingThread(work);
    while (jobs.load() < 6) {
      // Status 8 marks housekeeping that did not reach six jobs within 2 s.
      if (std::chrono::steady_clock::now() - start > 2s) _exit(8);
      std::this_thread::sleep_for(1ms);
    }
    // Six jobs take five whole passes of about 16 ms: a loop that does not
    // sleep would be done at once.
    if (std::chrono::steady_clock::now() - start < 70ms) _exit(6);
    // After the close the child must end with status 0 within 3 s; reaching _exit(7) means it did
    // not.
    requestClose();
    std::this_thread::sleep_for(3s);
    _exit(7);
  };
  EXPECT_EXIT(child(), testing::ExitedWithCode(0), "^L?(PL){3,}P?$");
}

// The tool refuses the heap and raises the critical failure kStoreSnapshot. The box must read #16
// with an OK button only, and the process must still end with status 0.
TEST(CriticalFailureDeathTest, ShowsOutOfMemoryWithOkAndEndsWithStatusZeroWithoutHeap) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto child = [] {
    setBoxFunction(tellingBox);
    childAnswer.store(BoxAnswer::Ok);
    startToolThread([] {
      // Set before the raise, so the report runs with the heap refused.
      heapRefused.store(true);
      raiseCritical(kStoreSnapshot);
    });
    std::this_thread::sleep_for(3s);
    _exit(7);
  };
  EXPECT_EXIT(child(), testing::ExitedWithCode(0),
              "^\\[Critical Error #16\\] Out of memory\nbuttons: OK\n$");
}

// With the handler installed and the heap refused, building the string reaches the handler, which
// reports critical #8 and ends with status 0. Status 3 or 4 means the allocation returned.
TEST(CriticalFailureDeathTest, NewHandlerTurnsAnAllocationWithoutMemoryIntoStoreEight) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto child = [] {
    setBoxFunction(tellingBox);
    childAnswer.store(BoxAnswer::Ok);
    installOutOfMemoryHandler();
    heapRefused.store(true);
    // 40 characters exceeds the small-string buffer of the common standard libraries, so it must
    // allocate.
    std::string text(40, 'x');  // the tool's text store
    _exit(text.size() == 40 ? 3 : 4);
  };
  EXPECT_EXIT(child(), testing::ExitedWithCode(0),
              "^\\[Critical Error #8\\] Out of memory\nbuttons: OK\n$");
}

TEST(CriticalFailureDeathTest, NewHandlerServesTheSystemRefusingMemory) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers' allocators do not honour RLIMIT_AS";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto child = [] {
    setBoxFunction(tellingBox);
    childAnswer.store(BoxAnswer::Ok);
    installOutOfMemoryHandler();
    // A 512 MiB address-space limit: the 1 GiB array below cannot fit, so operator new fails in
    // the system and calls the handler.
    constexpr rlim_t kLimit = rlim_t{512} << 20;
    const rlimit limit{kLimit, kLimit};
    // Status 5 marks a failed setrlimit.
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(5);
    static char* volatile block = nullptr;  // kept, so the allocation is made
    block = new char[size_t{1} << 30];
    _exit(block != nullptr ? 3 : 4);
  };
  EXPECT_EXIT(child(), testing::ExitedWithCode(0),
              "^\\[Critical Error #8\\] Out of memory\nbuttons: OK\n$");
}

}  // namespace
