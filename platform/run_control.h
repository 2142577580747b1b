// Run control: failures raised by platform operations, the check made at the
// end of every step, the failure report, stop and pause requests, the three
// threads and the end of the process.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

// ---------------------------------------------------------------------------
// Shared run-control state. Threading rules (no lock guards any of it):
//   pendingError, failedStep  written by the tool thread only (every operation
//                             that raises an ordinary failure runs there); the
//                             housekeeping thread reads pendingError only in
//                             closeAllFiles, after toolStopped is set.
//   checkDue                  set by any thread after it set what it stands
//                             for (raiseError, requestPause, beginStop);
//                             cleared only by stepCheck, before it reads
//                             pauseRequested, stopping and pendingError, so a
//                             request is never lost.
//   pauseRequested            bit 0: set by requestPause, cleared by endPause,
//                             each one atomic step; both run from keyDown on
//                             the window thread (the window's keys, Pause
//                             among them) or on the housekeeping thread (the
//                             lock keys, which only the X11 watch sees). Read
//                             by stepCheck and by presentPicture.
//   stopping                  set once by beginStop; never cleared.
//   endRequested              set by the tool thread (No, end of run) and by
//                             requestStop (Ctrl+Break, on the window
//                             thread); never cleared.
//   closeRequested            set by requestClose on the window thread.
//   toolStopped               set once by stopRun on the tool thread.
// All accesses are sequentially consistent except two relaxed loads: the
// fast path of checkPoint, once per step, and failurePending, which reads
// what the tool thread wrote itself or, in closeAllFiles, what toolStopped
// already made visible.
// ---------------------------------------------------------------------------
extern std::atomic<int32_t> pendingError;
extern std::atomic<uint32_t> failedStep;
extern std::atomic<uint32_t> checkDue;
extern std::atomic<uint8_t> pauseRequested;
extern std::atomic<uint8_t> stopping;
extern std::atomic<uint8_t> endRequested;
extern std::atomic<uint32_t> closeRequested;
extern std::atomic<uint32_t> toolStopped;

// Failure numbers the platform operations raise.
enum FailureNumber : int32_t {
  kIllegalFunctionCall = 5,
  kOverflow = 6,
  kBadFileNameOrNumber = 52,
  kFileNotFound = 53,
  kBadFileMode = 54,
  kFileAlreadyOpen = 55,
  kBadRecordNumber = 63,
  kBadFileName = 64,
  kDeviceUnavailable = 68,
  kPermissionDenied = 70,
  kPathFileAccessError = 75,
  kPathNotFound = 76,
};

// The description the failure report shows; "Unprintable error" for a number
// without one.
const char* failureDescription(int32_t number);

// True while a failure waits for its check point: every printing, typed-line,
// key and byte-file operation then does nothing.
inline bool failurePending() { return pendingError.load(std::memory_order_relaxed) != 0; }

// Records a failure unless one is pending already (the first one of a step
// wins) and makes the next check point report it.
void raiseError(int32_t number);

// Stores of the tool that can run out of memory, numbered as the critical
// failure's caption shows them:
//   2  the screen, made at start-up
//   3  the table of grids (not a separate store here: grids are single
//      allocations, so this number is not raised)
//   4  the run state (static storage here: it cannot run out)
//   8  text: every byte string the tool builds (the global new-handler)
//   16, 17  the first and the second copy of the screen a typed line takes
enum CriticalStore : int32_t {
  kStoreScreen = 2,
  kStoreGridTable = 3,
  kStoreRunState = 4,
  kStoreText = 8,
  kStoreSnapshot = 16,
  kStoreScratch = 17,
};

// Shows "Out of memory" captioned "Critical Error #<store>" with OK only and
// ends the process with status 0. Takes nothing from operator new, so the
// new-handler can call it; SDL's box does take memory through malloc, and
// when even that fails the box is not shown (the text still goes to stderr).
[[noreturn]] void raiseCritical(int32_t store);

// Start-up: a failed allocation of the tool's text becomes the critical
// failure of store 8.
void installOutOfMemoryHandler();

// The check point made at the end of every step: one relaxed load when
// nothing waits.
void stepCheck(uint32_t step);
inline void checkPoint(uint32_t step) {
  if (checkDue.load(std::memory_order_relaxed) != 0) stepCheck(step);
}

// Shows the pending failure; returns after Yes (or when no box can be
// shown), stops the tool after No.
void showFailureReport();

// The tool thread stops for good: marks toolStopped and sleeps until the
// housekeeping thread ends the process.
[[noreturn]] void stopRun();

// Housekeeping thread: starts the stop, waits for the tool thread, closes
// the files and ends the process with status 0.
[[noreturn]] void beginStop();

// Key-side requests (called by keyDown, in this order).
void requestStop();   // Ctrl+Break
void requestPause();  // Pause, or Num Lock with Ctrl held
bool endPause();      // any other key-down; true when it ended a pause (the key is consumed)
void requestClose();  // the window's close command

// What the tool thread can sleep on instead of polling: bumped after a key
// is queued and when the stop begins. An idle prompt then costs no wake-ups.
extern std::atomic<uint32_t> toolWakeups;
void wakeTool();

// Sleeps the calling thread; 0 yields the processor.
void sleepMilliseconds(unsigned milliseconds);

// Start of the process. The tool thread sets the run state afresh and runs
// the driver; the housekeeping thread runs a pass about every 16 ms for the
// whole process, alternating the two works it is given.
struct HousekeepingWork {
  void (*picture)() = nullptr;   // buildPicture
  void (*lockKeys)() = nullptr;  // the watch of Caps Lock and Num Lock
};
void startToolThread(void (*driver)());
void startHousekeepingThread(HousekeepingWork work);

// What the process needs of the system, as a table so tests can stand in
// for the parts that would end the process or wait.
struct RunControlSystem {
  void (*sleep)(unsigned milliseconds);
  void (*endProcess)(int status);  // must not return
  // Tool thread: sleeps while toolWakeups still equals seen, at most
  // maxMilliseconds.
  void (*waitForWake)(uint32_t seen, unsigned maxMilliseconds);
};
extern RunControlSystem runControlSystem;

// Puts every run-control value back to zero (tests; the process starts so).
void resetRunControl();
