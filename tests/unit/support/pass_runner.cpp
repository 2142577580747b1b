#include "unit/support/pass_runner.h"

#include <cerrno>
#include <fcntl.h>
#include <map>

#include "platform/byte_files.h"
#include "platform/message_box.h"
#include "platform/run_control.h"
#include "platform/text_grid.h"
#include "unit/support/temp_folder.h"

namespace {

std::vector<BoxRecord>* recordedBoxes = nullptr;

BoxAnswer answerYes(BoxButtons, const std::string& caption, const std::string& text) {
  if (recordedBoxes != nullptr) recordedBoxes->push_back({caption, text});
  return BoxAnswer::Yes;
}

const FileFaults* activeFaults = nullptr;
std::map<int, std::string> pathOfDescriptor;
size_t faultMatches = 0;
bool faultSpent = false;

int faultyOpen(const char* path, int flags, mode_t mode) {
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

bool isTheFault(int fd, bool write, size_t count, off_t offset) {
  const FileFaults& f = *activeFaults;
  if (faultSpent || f.failPath.empty() || f.failWrite != write) return false;
  if (count != f.failCount || offset != f.failOffset) return false;
  const auto entry = pathOfDescriptor.find(fd);
  if (entry == pathOfDescriptor.end() || entry->second != f.failPath) return false;
  if (faultMatches++ < f.failSkip) return false;
  faultSpent = true;
  return true;
}

ssize_t faultyRead(int fd, void* buffer, size_t count, off_t offset) {
  if (isTheFault(fd, false, count, offset)) {
    errno = EIO;
    return -1;
  }
  return kSystemFileCalls.pread(fd, buffer, count, offset);
}

ssize_t faultyWrite(int fd, const void* buffer, size_t count, off_t offset) {
  if (isTheFault(fd, true, count, offset)) {
    errno = EIO;
    return -1;
  }
  return kSystemFileCalls.pwrite(fd, buffer, count, offset);
}

std::vector<std::string> screenLines() {
  std::vector<std::string> lines;
  char buffer[kGridColumns];
  for (int row = 1; row <= kGridRows; ++row) {
    std::string text(rowText(screen, row, buffer));
    text.erase(text.find_last_not_of(' ') + 1);
    if (!text.empty()) lines.push_back(text);
  }
  return lines;
}

}  // namespace

PassRun runPasses(const std::string& inputPath, const std::string& outputPath, const FileFaults& faults,
                  bool headerOnly) {
  PassRun result;
  resetRunControl();
  closeAllFiles();
  initScreen();
  run = RunState{};
  recordedBoxes = &result.boxes;
  setBoxFunction(answerYes);
  activeFaults = &faults;
  pathOfDescriptor.clear();
  faultSpent = false;
  faultMatches = 0;
  fileSystemCalls = kSystemFileCalls;
  fileSystemCalls.open = faultyOpen;
  fileSystemCalls.pread = faultyRead;
  fileSystemCalls.pwrite = faultyWrite;

  openByteFile(inputPath, inputFile);
  checkPoint(95);
  openByteFile(outputPath, outputFile);
  checkPoint(96);
  result.header = headerPass();
  if (result.header == PassEnd::Next && !headerOnly) result.body = bodyPass();
  closeAllFiles();

  fileSystemCalls = kSystemFileCalls;
  activeFaults = nullptr;
  setBoxFunction(nullptr);
  recordedBoxes = nullptr;
  result.lines = screenLines();
  result.state = run;
  result.output = readWholeFile(outputPath);
  return result;
}

int reportedStep(const BoxRecord& box) {
  if (box.text.rfind("Line:", 0) != 0) return -1;
  return std::stoi(box.text.substr(5));
}
