/*
 * Runs the header and body passes under a RunControlHarness, with the byte files' open, pread and
 * pwrite swapped for wrappers that refuse opens or fail transfers as the given FileFaults say, and
 * then gathers what the run left behind. runPasses points the file-scope pointers at the options'
 * faults and the result's hit list, clears the descriptor map and the match count, and installs
 * the wrappers before the tool thread starts. Once the harness is gone, it puts back the real
 * calls and the block size and clears the pointers. The wrappers read activeFaults without a
 * check, so they may only be installed while runPasses has it set.
 */
#include "unit/support/pass_runner.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <map>

#include "platform/byte_files.h"
#include "platform/run_control.h"
#include "support/pass_sequence.h"
#include "unit/support/run_control_harness.h"
#include "unit/support/temp_folder.h"

namespace {

const FileFaults* activeFaults = nullptr;
// Filled by faultyOpen so that meetsFault can tell which file a descriptor belongs to; a
// descriptor number reused by a later open is overwritten with the new path.
std::map<int, std::string> pathOfDescriptor;
// Matching transfers seen so far in this run, compared against the fault's skip.
size_t faultMatches = 0;
std::vector<size_t>* faultHits = nullptr;

int faultyOpen(const char* path, int flags, mode_t mode) {
  // O_ACCMODE masks out the access mode, so O_RDWR counts both as writing and as reading and is
  // refused for either path.
  const int access = flags & O_ACCMODE;
  if ((path == activeFaults->refuseWriting && access != O_RDONLY) ||
      (path == activeFaults->refuseReading && access != O_WRONLY)) {
    errno = EACCES;
    return -1;
  }
  const int fd = kSystemFileCalls.open(path, flags, mode);
  if (fd >= 0) pathOfDescriptor[fd] = path;
  return fd;
}

// Whether a transfer meets the fault; counts the ones let through.
bool meetsFault(int fd, bool write, size_t count, off_t offset) {
  const TransferFault& f = activeFaults->transfer;
  if (f.path.empty() || f.write != write) return false;
  // The transfer must cover the whole faulty range. With fault offset 100 and count 1, a 4096-byte
  // write at 0 meets it. A write at 101 does not, and neither does a 100-byte write at 0, because
  // 0 + 100 < 100 + 1.
  if (offset > f.offset || offset + static_cast<off_t>(count) < f.offset + static_cast<off_t>(f.count)) return false;
  const auto entry = pathOfDescriptor.find(fd);
  if (entry == pathOfDescriptor.end() || entry->second != f.path) return false;
  // The first skip matches pass through, and each one is counted, so with skip 2 the third
  // matching transfer is the first to fail.
  if (faultMatches++ < f.skip) return false;
  faultHits->push_back(count);
  return true;
}

ssize_t faultyRead(int fd, void* buffer, size_t count, off_t offset) {
  if (meetsFault(fd, false, count, offset)) {
    errno = activeFaults->transfer.error;
    return -1;
  }
  return kSystemFileCalls.pread(fd, buffer, count, offset);
}

ssize_t faultyWrite(int fd, const void* buffer, size_t count, off_t offset) {
  if (meetsFault(fd, true, count, offset)) {
    const TransferFault& f = activeFaults->transfer;
    // With shortens, a write that starts before the fault stores f.offset - offset bytes and
    // returns that count: a 4096-byte write at 0 with fault offset 100 stores 100 bytes. A write
    // that starts at the offset fails outright.
    if (f.shortens && offset < f.offset) return kSystemFileCalls.pwrite(fd, buffer, f.offset - offset, offset);
    errno = f.error;
    return -1;
  }
  return kSystemFileCalls.pwrite(fd, buffer, count, offset);
}

}  // namespace

PassRun runPasses(const std::string& inputPath, const std::string& outputPath, const PassOptions& options) {
  PassRun result;
  activeFaults = &options.faults;
  faultHits = &result.faultHits;
  // Descriptors and matches from an earlier run must not carry over into this one.
  pathOfDescriptor.clear();
  faultMatches = 0;
  fileSystemCalls = kSystemFileCalls;
  fileSystemCalls.open = faultyOpen;
  fileSystemCalls.pread = faultyRead;
  fileSystemCalls.pwrite = faultyWrite;
  // bodyBlockBytes is a global that is read during the run; its old value is put back afterwards
  // for later tests.
  const size_t savedBlockBytes = bodyBlockBytes;
  bodyBlockBytes = options.blockBytes;
  {
    RunControlHarness harness;
    // Boxes beyond the script are not shown, which goes on as Yes does.
    harness.box.script(options.answers);
    harness.startTool([&] {
      const plytest::PassesEnd end = plytest::runBothPasses(inputPath, outputPath, options.headerOnly);
      result.header = end.header;
      result.body = end.body;
    });
    // The tool thread writes result.header and result.body through the captured reference.
    const ToolEnd end = harness.waitTool(std::chrono::seconds(60));
    result.stopped = end == ToolEnd::Stopped;
    if (end != ToolEnd::Returned && end != ToolEnd::Stopped) {
      ADD_FAILURE() << "the passes did not end";
    }
    for (const ShownBox& box : harness.box.shown()) result.boxes.push_back({box.caption, box.text});
    // A No leaves its failure pending and the files to the end of the process.
    pendingError.store(0);
    closeAllFiles();
    result.lines = plytest::screenLines();
    result.state = run;
  }
  bodyBlockBytes = savedBlockBytes;
  fileSystemCalls = kSystemFileCalls;
  activeFaults = nullptr;
  faultHits = nullptr;
  // Read with the real calls back in place, after the files were closed inside the harness scope.
  result.output = readWholeFile(outputPath);
  return result;
}

// A text that does not start with "Line:" gives -1. Otherwise std::stoi reads what follows the
// five characters, so "Line:95\n..." gives 95, and stoi throws when no number follows.
int reportedStep(const BoxRecord& box) {
  if (box.text.rfind("Line:", 0) != 0) return -1;
  return std::stoi(box.text.substr(5));
}
