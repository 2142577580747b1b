// Stop and pause requests as a user gives them (the close box, Ctrl+Break,
// the Pause key) at each stage of a run, and the failure report: its
// answers, a close from its title bar, and the display it comes up on.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>
#include <utility>

#include "e2e/harness/app.h"
#include "e2e/harness/ply_run.h"

using namespace e2e;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

// The two ways a user asks the process to stop.
struct StopRequest {
  const char* name;
  std::vector<std::string> keys;  // none: the close box
};
const StopRequest kStopRequests[] = {
    {"close box", {}},
    {"Ctrl+Break", {"ctrl+Pause"}},
};

void give(App& app, const StopRequest& request) {
  if (request.keys.empty()) {
    app.close();
  } else {
    app.key(request.keys);
  }
}

// The Return that ends the output name, and the request `delay` behind it.
void giveBehindTheReturn(App& app, const StopRequest& request, Millis delay) {
  if (!request.keys.empty()) {
    pressKeyGroups({{"Return"}, request.keys}, delay);
    return;
  }
  const WindowId window = app.window();
  pressKeys({"Return"}, 0ms);
  std::this_thread::sleep_for(delay);
  closeWindow(window);
}

// With time for the pause to take hold before the test looks at its
// effects (a frozen picture, a halted conversion).
void pressPause(App& app) {
  app.key({"Pause"});
  std::this_thread::sleep_for(150ms);
}

// The different pictures the window shows over a while.
size_t distinctPictures(App& app, Millis over) {
  std::vector<std::vector<uint8_t>> seen;
  const auto end = Clock::now() + over;
  while (Clock::now() < end) {
    std::vector<uint8_t> picture = app.screenshot().rgb;
    if (std::find(seen.begin(), seen.end(), picture) == seen.end()) {
      seen.push_back(std::move(picture));
    }
    std::this_thread::sleep_for(20ms);
  }
  return seen.size();
}

bool waitUntil(const std::function<bool()>& done, Millis timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!done()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

}  // namespace

TEST(StopRequest, WhileANameIsTypedEndsAtOnceAndCreatesNoFile) {
  for (const StopRequest& request : kStopRequests) {
    for (const bool duringOutputName : {false, true}) {
      SCOPED_TRACE(std::string(request.name) +
                   (duringOutputName ? " while the output name is typed"
                                     : " while the input name is typed"));
      App app;
      app.start();
      ASSERT_TRUE(app.waitForRow(9, kInputPrompt));
      if (duringOutputName) {
        app.type("in.ply\n");
        ASSERT_TRUE(app.waitForRow(11, kOutputPrompt));
        app.type("out.p");
        ASSERT_TRUE(app.waitForRow(12, "? out.p"));
      } else {
        app.type("in.p");
        ASSERT_TRUE(app.waitForRow(10, "? in.p"));
      }
      give(app, request);
      const auto asked = Clock::now();
      ASSERT_EQ(app.waitExit(5s), 0);
      const auto took = std::chrono::duration_cast<Millis>(Clock::now() - asked);
      EXPECT_LT(took, 1s) << took.count() << " ms";
      // Nothing is opened before both names are in.
      EXPECT_EQ(app.files(), std::vector<std::string>{"plyswap"});
    }
  }
}

TEST(StopRequest, DuringTheEndOfRunWaitEndsItWithinAFractionOfASecond) {
  for (const StopRequest& request : kStopRequests) {
    SCOPED_TRACE(request.name);
    App app;
    const Sample file = sample(3, 4, 9);
    app.writeFile("in.ply", file.input);
    app.start();
    ASSERT_TRUE(enterNames(app, "in.ply", "out.ply"));
    ASSERT_TRUE(app.waitForRow(25, kEndMessage, 20s));

    give(app, request);
    const auto asked = Clock::now();
    ASSERT_EQ(app.waitExit(5s), 0);
    // The wait looks every 100 ms; a second is generous on a loaded machine.
    const auto took = std::chrono::duration_cast<Millis>(Clock::now() - asked);
    EXPECT_LT(took, 1s) << took.count() << " ms";
    EXPECT_EQ(app.readFile("out.ply"), file.output);
  }
}

TEST(StopRequest, DuringAConversionKeepsWhatWasWritten) {
  for (const StopRequest& request : kStopRequests) {
    SCOPED_TRACE(request.name);
    duringALargeConversion([&](LargeConversion& conversion) {
      giveBehindTheReturn(conversion.app, request, conversion.delay);
      ASSERT_EQ(conversion.app.waitExit(5s), 0);
      if (!conversion.underWay(conversion.outputSize(), "the stop")) return;
      EXPECT_TRUE(conversion.output(Extent::Prefix));
    });
    if (::testing::Test::HasFatalFailure()) return;
  }
}

TEST(PauseRequest, WhileTypingFreezesThePictureAndTheNextKeyIsLost) {
  App app;
  app.start();
  ASSERT_TRUE(app.waitForRow(9, kInputPrompt));
  app.type("ab");
  ASSERT_TRUE(app.waitForRow(10, "? ab"));
  // The cursor blinks: the picture changes while nothing is typed.
  ASSERT_GE(distinctPictures(app, 1500ms), 2u);

  pressPause(app);
  EXPECT_EQ(distinctPictures(app, 1500ms), 1u) << "the picture went on changing in a pause";

  // "c" only ends the pause; "d" is typed.
  app.type("c");
  std::this_thread::sleep_for(150ms);
  app.type("d");
  ASSERT_TRUE(app.waitForRow(10, "? abd"));
  EXPECT_GE(distinctPictures(app, 1500ms), 2u) << "the picture stayed frozen after the pause";

  // An Enter right after a Pause is lost too, and the line goes on.
  pressPause(app);
  app.key({"Return"});
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(trimRight(app.screenText()[10]), "");
  app.type("e\n");
  ASSERT_TRUE(app.waitForRow(11, kOutputPrompt));
  EXPECT_EQ(trimRight(app.screenText()[9]), "? abde");

  app.close();
  EXPECT_EQ(app.waitExit(5s), 0);
}

// Keys typed close around a Pause, with a placeholder for the letter typed
// (kept) and the one that ends the pause (lost).
struct AroundPause {
  const char* name;
  std::vector<std::string> keys;
  Millis delay;
};
const AroundPause kAroundPause[] = {
    // 5 ms apart, as fast as a user rolls over keys.
    {"the key right behind Pause is the one it takes", {"Pause", "lost", "kept"}, 5ms},
    // All at once, so the key before Pause is read off the connection in the
    // same batch as Pause itself.
    {"the key right before Pause is typed", {"kept", "Pause", "lost"}, 0ms},
};

TEST(PauseRequest, KeepsItsPlaceAmongTheKeysTypedAroundIt) {
  App app;
  app.start();
  ASSERT_TRUE(app.waitForRow(9, kInputPrompt));
  app.type("ab");
  ASSERT_TRUE(app.waitForRow(10, "? ab"));

  // A Pause handled out of its place either lets both letters through and
  // then stands, or takes the letter before it and lets the one after it
  // through; each round has a fair chance of showing that, several rounds
  // rather more.
  std::string typed = "ab";
  char next = 'c';
  for (int round = 0; round < 6; ++round) {
    for (const AroundPause& sequence : kAroundPause) {
      SCOPED_TRACE(std::string(sequence.name) + ", round " + std::to_string(round + 1));
      const std::string kept(1, next++), lost(1, next++);
      std::vector<std::string> keys = sequence.keys;
      for (std::string& key : keys) {
        if (key == "kept") key = kept;
        if (key == "lost") key = lost;
      }
      app.focus();
      pressKeys(keys, sequence.delay);
      typed += kept;
      ASSERT_TRUE(app.waitForRow(10, "? " + typed));
    }
  }
  // And no pause stands any more: Enter ends the line.
  app.key({"Return"});
  ASSERT_TRUE(app.waitForRow(11, kOutputPrompt));
  EXPECT_EQ(trimRight(app.screenText()[9]), "? " + typed);

  app.close();
  EXPECT_EQ(app.waitExit(5s), 0);
}

TEST(PauseRequest, DuringTheEndOfRunWaitTheRunNeedsTwoKeys) {
  App app;
  app.writeFile("in.ply", sample(3, 4, 17).input);
  app.start();
  ASSERT_TRUE(enterNames(app, "in.ply", "out.ply"));
  ASSERT_TRUE(app.waitForRow(25, kEndMessage, 20s));

  pressPause(app);
  app.key({"a"});
  std::this_thread::sleep_for(1s);
  ASSERT_TRUE(app.running()) << "the key that ended the pause also ended the wait";
  app.key({"b"});
  EXPECT_EQ(app.waitExit(5s), 0);
}

TEST(PauseRequest, DuringAConversionHaltsItUntilAKeyAndPauseDoesNotToggle) {
  duringALargeConversion([](LargeConversion& conversion) {
    App& app = conversion.app;
    pressKeyGroups({{"Return"}, {"Pause"}}, conversion.delay);
    // The pause takes hold before the next block, well under a millisecond
    // away; the rest of the wait is for a busy window thread.
    std::this_thread::sleep_for(150ms);
    const uintmax_t halted = conversion.outputSize();
    if (!conversion.underWay(halted, "the pause")) return;

    // A second Pause leaves the first standing.
    pressPause(app);
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(conversion.outputSize(), halted) << "the output grew in a pause";
    EXPECT_EQ(trimRight(app.screenText()[24]), "");
    EXPECT_TRUE(conversion.output(Extent::Prefix));

    // Shift alone ends the pause, and is taken by it.
    app.key({"Shift_L"});
    ASSERT_TRUE(waitUntil([&] { return conversion.outputSize() > halted; }, 5s))
        << "the conversion did not go on after the pause";
    ASSERT_TRUE(app.waitForRow(25, kEndMessage, 120s));
    EXPECT_TRUE(conversion.output(Extent::Whole));
    EXPECT_TRUE(pressKeyToEnd(app));
  });
}

TEST(FailureReport, NoEndsTheRunWithoutTheEndOfRunWait) {
  App app;
  app.start();
  ASSERT_TRUE(enterNames(app, "missing/in.ply", "out.ply"));
  ASSERT_TRUE(app.findBox("Unhandled Error #76", 10s));
  EXPECT_EQ(app.boxText("Unhandled Error #76"), "Line:95\nPath not found\nContinue?");
  ASSERT_TRUE(app.answerBox("Unhandled Error #76", false));
  // No key is pressed: a run that reached its end would still wait for one.
  EXPECT_EQ(app.waitExit(5s), 0);
  // The output is never opened.
  EXPECT_EQ(app.files(), std::vector<std::string>{"plyswap"});
}

TEST(FailureReport, AStopRequestWhileItIsShownWaitsForTheAnswer) {
  App app;
  app.start();
  ASSERT_TRUE(enterNames(app, "missing/in.ply", "out.ply"));
  ASSERT_TRUE(app.findBox("Unhandled Error #76", 10s));

  app.close();
  std::this_thread::sleep_for(1s);
  ASSERT_TRUE(app.running()) << "the close did not wait for the answer";
  ASSERT_TRUE(app.findBox("Unhandled Error #76", 0ms)) << "the box went away unanswered";

  ASSERT_TRUE(app.answerBox("Unhandled Error #76", true));
  // Yes goes on to the next check point and the stop takes effect there:
  // the output's open runs, and nothing after it (the header pass would
  // fail to read the input and report that too).
  EXPECT_EQ(app.waitExit(5s), 0);
  const std::string log = app.stderrText();
  EXPECT_EQ(log.find("[Unhandled Error"), log.rfind("[Unhandled Error")) << log;
  EXPECT_EQ(app.files(), (std::vector<std::string>{"out.ply", "plyswap"}));
  EXPECT_EQ(app.readFile("out.ply"), "");
}

TEST(FailureReport, ClosedFromItsTitleBarItIsShownAgainUntilAnswered) {
  App app;
  app.start();
  ASSERT_TRUE(enterNames(app, "missing/in.ply", "out.ply"));
  const std::optional<WindowId> box = app.findBox("Unhandled Error #76", 10s);
  ASSERT_TRUE(box);

  // A window manager's close gives no answer. Taken as Yes it would open
  // the output and report the first read of the missing input.
  GoneWatch watch(*box);
  closeWindow(*box);
  ASSERT_TRUE(watch.waitGone(5s)) << "the box ignored the close";
  ASSERT_TRUE(app.findBox("Unhandled Error #76", 5s))
      << "the box did not come back; boxes: " << ::testing::PrintToString(shownBoxes(app));
  EXPECT_EQ(app.files(), std::vector<std::string>{"plyswap"});

  // Shown again, not reported again; and No still stops the run.
  ASSERT_TRUE(app.answerBox("Unhandled Error #76", false));
  EXPECT_EQ(app.waitExit(5s), 0);
  EXPECT_EQ(shownBoxes(app), std::vector<std::string>{"Unhandled Error #76"});
  EXPECT_EQ(app.files(), std::vector<std::string>{"plyswap"});
}

TEST(FailureReport, ComesUpOnTheDisplayNamedByTheDisplayOption) {
  // Without DISPLAY only the option tells the boxes where to go; a box
  // that cannot be shown counts as Yes, so a lost one would pass unseen.
  AppOptions options;
  options.displayVariable = false;
  options.args = {"-display", displayName()};
  App app(options);
  app.start();
  ASSERT_TRUE(enterNames(app, "missing/in.ply", "out.ply"));
  ASSERT_TRUE(app.findBox("Unhandled Error #76", 10s))
      << "no box on " << displayName() << "; stderr:\n" << app.stderrText();
  EXPECT_EQ(app.boxText("Unhandled Error #76"), "Line:95\nPath not found\nContinue?");
  ASSERT_TRUE(app.answerBox("Unhandled Error #76", false));
  EXPECT_EQ(app.waitExit(5s), 0);
  EXPECT_EQ(app.files(), std::vector<std::string>{"plyswap"});
}
