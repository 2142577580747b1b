#include "unit/support/run_control_harness.h"

#include <array>
#include <cstdio>
#include <cstdlib>

namespace {

struct ToolLeft {};
struct ProcessEnded {
  int status;
};

// Set only on the thread made by startTool, so only its sleeps are counted or can throw ToolLeft.
thread_local bool onToolThread = false;
std::atomic<bool> abandoning{false};
std::atomic<int> toolEnd{static_cast<int>(ToolEnd::Running)};
std::atomic<int> endStatus{-1};
// One counter per sleep length from 0 to 63 ms; longer sleeps are not counted.
std::array<std::atomic<int>, 64> sleepCounts;
RunControlSystem savedSystem;

void harnessSleep(unsigned milliseconds) {
  if (onToolThread) {
    // toolStopped is set by stopRun alone: the tool is inside it.
    if (toolStopped.load() != 0 || abandoning.load()) throw ToolLeft{};
    if (milliseconds < sleepCounts.size()) sleepCounts[milliseconds].fetch_add(1);
  }
  // Every sleep only yields, on any thread, so nothing in a test really waits.
  std::this_thread::yield();
}

// The threads made by startTool and startBeginStop catch this and record the status.
void harnessEndProcess(int status) { throw ProcessEnded{status}; }

// A wait for a key counts like the sleep it replaces.
void harnessWaitForWake(uint32_t, unsigned) { harnessSleep(10); }

// Polls done once a millisecond until it holds or the timeout passes, and returns whether it held.
template <typename Predicate>
bool waitFor(std::chrono::milliseconds timeout, Predicate done) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace

RunControlHarness::RunControlHarness() {
  resetRunControl();
  abandoning.store(false);
  toolEnd.store(static_cast<int>(ToolEnd::Running));
  endStatus.store(-1);
  for (auto& count : sleepCounts) count.store(0);
  savedSystem = runControlSystem;
  runControlSystem = {harnessSleep, harnessEndProcess, harnessWaitForWake};
}

RunControlHarness::~RunControlHarness() {
  // The box is released first, so a tool blocked in a held box can go on to a sleep and leave from
  // there.
  box.release();
  abandoning.store(true);
  // A tool halted in a pause, or running its checkpoints, leaves at the next one.
  stopping.store(1);
  checkDue.store(1);
  if (tool_.joinable()) tool_.join();
  toolStopped.store(1);  // a stopper waiting for the tool goes on and ends
  if (stopper_.joinable()) stopper_.join();
  runControlSystem = savedSystem;
  resetRunControl();
}

void RunControlHarness::startTool(std::function<void()> body) {
  // Assigning a new thread to a joinable tool_ would terminate, so a second start without a join
  // aborts with a message instead.
  if (tool_.joinable()) {
    std::fputs("RunControlHarness: one tool thread at a time\n", stderr);
    std::abort();
  }
  tool_ = std::thread([body = std::move(body)] {
    onToolThread = true;
    ToolEnd end = ToolEnd::Returned;
    try {
      body();
    } catch (const ToolLeft&) {
      end = ToolEnd::Stopped;
    } catch (const ProcessEnded& ended) {
      endStatus.store(ended.status);
      end = ToolEnd::Ended;
    }
    toolEnd.store(static_cast<int>(end));
  });
}

ToolEnd RunControlHarness::waitTool(std::chrono::milliseconds timeout) {
  // On a timeout the result is Running, and the still-running tool is left to the destructor.
  waitFor(timeout, [] { return toolEnd.load() != static_cast<int>(ToolEnd::Running); });
  return static_cast<ToolEnd>(toolEnd.load());
}

void RunControlHarness::startBeginStop() {
  stopper_ = std::thread([] {
    try {
      beginStop();
    } catch (const ProcessEnded& ended) {
      endStatus.store(ended.status);
    }
  });
}

std::optional<int> RunControlHarness::waitProcessEnd(std::chrono::milliseconds timeout) {
  // endStatus starts at -1, so any status of 0 or above counts as ended.
  if (!waitFor(timeout, [] { return endStatus.load() >= 0; })) return std::nullopt;
  return endStatus.load();
}

int RunControlHarness::toolSleeps(unsigned milliseconds) const {
  return milliseconds < sleepCounts.size() ? sleepCounts[milliseconds].load() : 0;
}
