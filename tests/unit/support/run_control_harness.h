// Runs the run-control paths that never return inside a test process. The
// tool thread leaves stopRun, and a thread that ends the process leaves
// endProcess, by an exception the harness catches; every sleep becomes a
// yield, counted by length for the tool thread. It owns a ScriptedBox, so no
// real box can appear while a tool thread runs.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <thread>

#include "platform/run_control.h"
#include "unit/support/scripted_box.h"

enum class ToolEnd {
  Running,   // not ended within the wait
  Returned,  // the body came back
  Stopped,   // through stopRun
  Ended,     // it ended the process itself (a critical failure)
};

class RunControlHarness {
 public:
  RunControlHarness();   // run control reset, stand-ins in place
  ~RunControlHarness();  // stops what still runs, joins, restores the system
  RunControlHarness(const RunControlHarness&) = delete;
  RunControlHarness& operator=(const RunControlHarness&) = delete;

  ScriptedBox box;

  // Runs body as the tool thread (one at a time).
  void startTool(std::function<void()> body);
  ToolEnd waitTool(std::chrono::milliseconds timeout = std::chrono::seconds(5));

  // Runs beginStop on a thread of its own, as the housekeeping thread does.
  void startBeginStop();
  // The status the process was ended with, by any thread; nullopt while it
  // has not ended within the wait.
  std::optional<int> waitProcessEnd(std::chrono::milliseconds timeout = std::chrono::seconds(5));

  // How many sleeps of this length the tool thread has made.
  int toolSleeps(unsigned milliseconds) const;

 private:
  std::thread tool_;
  std::thread stopper_;
};
