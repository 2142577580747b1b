#include "platform/run_control.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <ctime>
#include <new>
#include <string>
#include <thread>

#include "platform/byte_files.h"
#include "platform/message_box.h"

std::atomic<int32_t> pendingError{0};
std::atomic<uint32_t> failedStep{0};
std::atomic<uint32_t> checkDue{0};
std::atomic<uint8_t> pauseRequested{0};
std::atomic<uint8_t> stopping{0};
std::atomic<uint8_t> endRequested{0};
std::atomic<uint32_t> closeRequested{0};
std::atomic<uint32_t> toolStopped{0};

namespace {

void systemSleep(unsigned milliseconds) {
  if (milliseconds == 0) {
    std::this_thread::yield();
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  }
}

void systemWaitForWake(uint32_t seen, unsigned maxMilliseconds) {
  const timespec limit{static_cast<time_t>(maxMilliseconds / 1000),
                       static_cast<long>(maxMilliseconds % 1000) * 1000000L};
  // Returns at once when the value has moved on since it was read.
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&toolWakeups), FUTEX_WAIT_PRIVATE, seen, &limit,
          nullptr, 0);
}

// Ends at once: every write has already reached its file, and the other
// threads must not run static destructors under the window's feet.
void systemEndProcess(int status) { _exit(status); }

[[noreturn]] void endProcess(int status) {
  runControlSystem.endProcess(status);
  _exit(status);  // a stand-in that returned
}

struct Description {
  int32_t number;
  const char* text;
};
constexpr Description kDescriptions[] = {
    {kIllegalFunctionCall, "Illegal function call"},
    {kOverflow, "Overflow"},
    {kBadFileNameOrNumber, "Bad file name or number"},
    {kFileNotFound, "File not found"},
    {kBadFileMode, "Bad file mode"},
    {kFileAlreadyOpen, "File already open"},
    {kBadRecordNumber, "Bad record number"},
    {kBadFileName, "Bad file name"},
    {kDeviceUnavailable, "Device unavailable"},
    {kPermissionDenied, "Permission denied"},
    {kPathFileAccessError, "Path/File access error"},
    {kPathNotFound, "Path not found"},
};

}  // namespace

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) &&
              std::atomic<uint32_t>::is_always_lock_free);
RunControlSystem runControlSystem = {systemSleep, systemEndProcess, systemWaitForWake};
std::atomic<uint32_t> toolWakeups{0};

void wakeTool() {
  toolWakeups.fetch_add(1);
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&toolWakeups), FUTEX_WAKE_PRIVATE, INT32_MAX,
          nullptr, nullptr, 0);
}

const char* failureDescription(int32_t number) {
  for (const Description& d : kDescriptions) {
    if (d.number == number) return d.text;
  }
  return "Unprintable error";
}

void sleepMilliseconds(unsigned milliseconds) { runControlSystem.sleep(milliseconds); }

void raiseError(int32_t number) {
  if (pendingError.load() != 0) return;
  pendingError.store(number);
  checkDue.store(1);
}

void raiseCritical(int32_t store) {
  // No heap on the way: the store that failed may be the one a string would
  // use, and the new-handler would only bring us back here.
  char caption[32];
  std::snprintf(caption, sizeof caption, "Critical Error #%d", static_cast<int>(store));
  showBox(BoxButtons::Ok, caption, "Out of memory");
  endProcess(0);
}

void stepCheck(uint32_t step) {
  checkDue.store(0);
  // checkDue is cleared before the flags are read: a request that lands in
  // between is seen below, one that lands later sets checkDue again.
  while ((pauseRequested.load() & 1) != 0 || stopping.load() != 0) {
    if (stopping.load() != 0) stopRun();
    sleepMilliseconds(10);
  }
  if (pendingError.load() != 0) {
    failedStep.store(step);
    showFailureReport();
  }
}

void showFailureReport() {
  const int32_t number = pendingError.load();
  const std::string caption = "Unhandled Error #" + std::to_string(number);
  const std::string text = "Line:" + std::to_string(failedStep.load()) + "\n" +
                           failureDescription(number) + "\nContinue?";
  // A box that cannot be shown lets the run go on, as Yes does.
  if (showBox(BoxButtons::YesNo, caption, text) == BoxAnswer::No) {
    endRequested.store(1);
    stopRun();  // pendingError stays: closeAllFiles leaves the files to the process end
  }
  pendingError.store(0);
}

void stopRun() {
  toolStopped.store(1);
  while (stopping.load() == 0) sleepMilliseconds(16);
  for (;;) sleepMilliseconds(16);
}

void beginStop() {
  stopping.store(1);
  checkDue.store(1);
  wakeTool();
  while (toolStopped.load() == 0) sleepMilliseconds(16);
  closeAllFiles();
  endProcess(0);
}

void requestStop() { endRequested.store(1); }

// A second Pause leaves the request standing: Pause does not toggle.
void requestPause() {
  pauseRequested.fetch_or(1);
  checkDue.store(1);
}

bool endPause() {
  // One atomic step, so when the window thread and the lock-key watch race,
  // only one of their keys is consumed.
  return (pauseRequested.fetch_and(static_cast<uint8_t>(~1u)) & 1) != 0;
}

void requestClose() { closeRequested.fetch_or(1); }

namespace {

void housekeeping(HousekeepingWork work) {
  for (bool pictureTurn = true;; pictureTurn = !pictureTurn) {
    if (closeRequested.load() != 0) beginStop();
    // One sleep for the pass: every wake-up costs, and idle is most of the run.
    sleepMilliseconds(16);
    if (endRequested.load() != 0) beginStop();
    void (*job)() = pictureTurn ? work.picture : work.lockKeys;
    if (job != nullptr) job();
  }
}

}  // namespace

void startToolThread(void (*driver)()) {
  // The passes compute in extended precision where they say so, through long
  // double: on x86-64 Linux that is the x87 80-bit format, and every thread
  // starts with the x87 unit at its full 64-bit significand, so there is
  // nothing to set here (SSE does the double and float work).
  std::thread([driver] { driver(); }).detach();
}

void startHousekeepingThread(HousekeepingWork work) {
  std::thread([work] { housekeeping(work); }).detach();
}

void resetRunControl() {
  pendingError.store(0);
  failedStep.store(0);
  checkDue.store(0);
  pauseRequested.store(0);
  stopping.store(0);
  endRequested.store(0);
  closeRequested.store(0);
  toolStopped.store(0);
}

void installOutOfMemoryHandler() {
  std::set_new_handler([] { raiseCritical(kStoreText); });
}
