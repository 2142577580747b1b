#include "platform/byte_files.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/run_control.h"

const FileSystemCalls kSystemFileCalls = {
    [](const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); },
    [](int fd, void* buffer, size_t count, off_t offset) { return ::pread(fd, buffer, count, offset); },
    [](int fd, const void* buffer, size_t count, off_t offset) {
      return ::pwrite(fd, buffer, count, offset);
    },
    [](int fd) { return ::close(fd); },
    [](int fd, struct stat* status) { return ::fstat(fd, status); },
};
FileSystemCalls fileSystemCalls = kSystemFileCalls;

namespace {

// Ordered, so closeAllFiles goes in ascending numbers.
std::map<int32_t, ByteFile> openFiles;

enum class Operation { Open, Transfer };

struct ErrnoFailure {
  int error;
  Operation operation;
  int32_t failure;
};

// The system's reasons mapped to the tool's failure numbers; a reason not
// listed gives 53 for an open and 75 for a transfer.
constexpr ErrnoFailure kErrnoFailures[] = {
    // Open.
    {EACCES, Operation::Open, kPermissionDenied},   // permission bits or a folder not searchable
    {EPERM, Operation::Open, kPermissionDenied},    // immutable or append-only file, sealed file
    {EROFS, Operation::Open, kPermissionDenied},    // the write-protected medium
    {ETXTBSY, Operation::Open, kPermissionDenied},  // a running program: a sharing violation
    {EISDIR, Operation::Open, kPermissionDenied},   // a folder cannot be opened as a file
    {ENOENT, Operation::Open, kPathNotFound},       // a missing folder in the path, or the empty name
    {ENOTDIR, Operation::Open, kPathNotFound},      // a path part that is a file, not a folder
    {ENXIO, Operation::Open, kDeviceUnavailable},   // a device or FIFO with nothing behind it
    {ENODEV, Operation::Open, kDeviceUnavailable},  // a device node with no driver
    // Transfer.
    {EACCES, Operation::Transfer, kPermissionDenied},  // a lease or seal refused the access
    // The offset itself was refused (a pipe, a terminal, an offset out of
    // range): the same as a refused positioning.
    {ESPIPE, Operation::Transfer, kBadFileMode},
    {EINVAL, Operation::Transfer, kBadFileMode},
    {EOVERFLOW, Operation::Transfer, kBadFileMode},
    // ENOSPC, EDQUOT, EIO, EFBIG (a file-size limit) and the rest are 75.
};

int32_t failureFor(int error, Operation operation) {
  for (const ErrnoFailure& entry : kErrnoFailures) {
    if (entry.error == error && entry.operation == operation) return entry.failure;
  }
  return operation == Operation::Open ? kFileNotFound : kPathFileAccessError;
}

// A system call made again while a signal interrupts it.
template <typename Call>
auto retryingInterrupts(Call call) {
  decltype(call()) result;
  do {
    result = call();
  } while (result < 0 && errno == EINTR);
  return result;
}

int openRetrying(const char* path, int flags, mode_t mode) {
  return retryingInterrupts([&] { return fileSystemCalls.open(path, flags, mode); });
}

// A serial-port name: COM, digits not starting with 0 (or none), a colon,
// then settings, which are accepted as they come. Gives the port number, 0
// when it lies outside 1..255, or -1 for a name that is a file name.
int serialPortNumber(std::string_view name) {
  if (name.size() < 4) return -1;
  for (size_t i = 0; i < 3; ++i) {
    if ((name[i] | 0x20) != "com"[i]) return -1;
  }
  size_t at = 3;
  if (name[at] == '0') return -1;
  long port = 0;
  while (at < name.size() && name[at] >= '0' && name[at] <= '9') {
    if (port <= 255) port = port * 10 + (name[at] - '0');  // stop growing once outside
    ++at;
  }
  if (at >= name.size() || name[at] != ':') return -1;
  return port >= 1 && port <= 255 ? static_cast<int>(port) : 0;
}

void openSerialPort(int port, int32_t fileNumber) {
  const std::string device = "/dev/ttyS" + std::to_string(port - 1);
  // Without O_NONBLOCK a port with no carrier would hold the open forever.
  const int fd = openRetrying(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0);
  if (fd < 0) {
    raiseError(kDeviceUnavailable);
    return;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  openFiles[fileNumber] = ByteFile{fileNumber, fd, true, true};
}

// Rounds to nearest, halves to even, whatever the rounding mode; false when
// the position is below 1 or cannot be held as a 64-bit offset.
bool toOffset(BytePosition position, off_t& offset) {
  double whole = std::round(position);  // halves away from zero
  if (std::fabs(position - std::trunc(position)) == 0.5 && std::fmod(whole, 2.0) != 0.0) {
    whole -= std::copysign(1.0, position);
  }
  // 2^63 is the first double a 64-bit signed position cannot hold; NaN fails
  // both tests.
  if (!(whole >= 1.0) || !(whole < 9223372036854775808.0)) return false;
  offset = static_cast<off_t>(static_cast<int64_t>(whole) - 1);
  return true;
}

// Why a transfer cannot be asked of the system, in the order the checks go.
enum class Refusal { None, NotOpen, NoAccess, BadPosition };

Refusal checkTransfer(int32_t fileNumber, bool forWriting, BytePosition position, const ByteFile*& file,
                      off_t& offset) {
  const auto entry = openFiles.find(fileNumber);
  if (entry == openFiles.end()) return Refusal::NotOpen;
  if (!(forWriting ? entry->second.mayWrite : entry->second.mayRead)) return Refusal::NoAccess;
  if (!toOffset(position, offset)) return Refusal::BadPosition;
  file = &entry->second;
  return Refusal::None;
}

// The target of a byte-by-byte transfer; null when a check failed (and raised).
const ByteFile* transferTarget(int32_t fileNumber, bool forWriting, BytePosition position, off_t& offset) {
  const ByteFile* file = nullptr;
  switch (checkTransfer(fileNumber, forWriting, position, file, offset)) {
    case Refusal::None: return file;
    case Refusal::NotOpen: raiseError(kBadFileNameOrNumber); break;
    case Refusal::NoAccess: raiseError(kPathFileAccessError); break;
    case Refusal::BadPosition: raiseError(kBadRecordNumber); break;
  }
  return nullptr;
}

ssize_t preadRetrying(const ByteFile& file, void* range, size_t count, off_t offset) {
  return retryingInterrupts([&] { return fileSystemCalls.pread(file.handle, range, count, offset); });
}

ssize_t pwriteRetrying(const ByteFile& file, const void* range, size_t count, off_t offset) {
  return retryingInterrupts([&] { return fileSystemCalls.pwrite(file.handle, range, count, offset); });
}

}  // namespace

void openByteFile(std::string_view name, int32_t fileNumber) {
  if (failurePending()) return;
  if (fileNumber < 1) {
    raiseError(kBadFileNameOrNumber);
    return;
  }
  if (openFiles.count(fileNumber) != 0) {
    raiseError(kFileAlreadyOpen);
    return;
  }
  const int port = serialPortNumber(name);
  if (port == 0) {
    raiseError(kBadFileName);
    return;
  }
  if (port > 0) {
    openSerialPort(port, fileNumber);
    return;
  }
  // The system would end the name at its first zero byte and open another file.
  if (name.find('\0') != std::string_view::npos) {
    raiseError(kBadFileName);
    return;
  }
  const std::string path(name);

  struct Try {
    int access;
    bool mayRead;
    bool mayWrite;
  };
  constexpr Try kTries[] = {{O_RDWR, true, true}, {O_RDONLY, true, false}, {O_WRONLY, false, true}};
  int lastError = 0;
  for (const Try& attempt : kTries) {
    // O_NONBLOCK: a FIFO opened for one direction would otherwise wait for
    // its partner; regular files ignore it.
    const int fd = openRetrying(path.c_str(), attempt.access | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd >= 0) {
      openFiles[fileNumber] = ByteFile{fileNumber, fd, attempt.mayRead, attempt.mayWrite};
      return;
    }
    lastError = errno;
  }
  raiseError(failureFor(lastError, Operation::Open));
}

int32_t readBytes(int32_t fileNumber, BytePosition position, void* range, int32_t count) {
  if (failurePending()) return -1;
  off_t offset = 0;
  const ByteFile* file = transferTarget(fileNumber, false, position, offset);
  if (file == nullptr) return -1;
  const size_t wanted = count > 0 ? static_cast<size_t>(count) : 0;
  const ssize_t got = preadRetrying(*file, range, wanted, offset);
  if (got < 0) {
    raiseError(failureFor(errno, Operation::Transfer));
    return -1;
  }
  if (static_cast<size_t>(got) < wanted) {
    std::memset(static_cast<unsigned char*>(range) + got, 0, wanted - static_cast<size_t>(got));
  }
  return static_cast<int32_t>(got);
}

void writeBytes(int32_t fileNumber, BytePosition position, const void* range, int32_t count) {
  if (failurePending()) return;
  off_t offset = 0;
  const ByteFile* file = transferTarget(fileNumber, true, position, offset);
  if (file == nullptr) return;
  const size_t wanted = count > 0 ? static_cast<size_t>(count) : 0;
  const ssize_t put = pwriteRetrying(*file, range, wanted, offset);
  if (put < 0) {
    raiseError(failureFor(errno, Operation::Transfer));
  } else if (static_cast<size_t>(put) < wanted) {
    raiseError(kPathFileAccessError);
  }
}

ssize_t readBlock(int32_t fileNumber, BytePosition position, void* range, size_t count) {
  const ByteFile* file = nullptr;
  off_t offset = 0;
  if (failurePending() || checkTransfer(fileNumber, false, position, file, offset) != Refusal::None) return -1;
  return preadRetrying(*file, range, count, offset);
}

ssize_t writeBlock(int32_t fileNumber, BytePosition position, const void* range, size_t count) {
  const ByteFile* file = nullptr;
  off_t offset = 0;
  if (failurePending() || checkTransfer(fileNumber, true, position, file, offset) != Refusal::None) return -1;
  return pwriteRetrying(*file, range, count, offset);
}

void closeByteFile(int32_t fileNumber) {
  if (failurePending()) return;
  const auto entry = openFiles.find(fileNumber);
  if (entry == openFiles.end()) return;
  // Never retried: the descriptor is gone even when close reports EINTR.
  fileSystemCalls.close(entry->second.handle);
  openFiles.erase(entry);
}

void closeAllFiles() {
  if (failurePending()) return;
  for (const auto& [number, file] : openFiles) fileSystemCalls.close(file.handle);
  openFiles.clear();
}

bool sameFile(int32_t fileNumberA, int32_t fileNumberB) {
  const auto a = openFiles.find(fileNumberA);
  const auto b = openFiles.find(fileNumberB);
  if (a == openFiles.end() || b == openFiles.end()) return false;
  struct stat statusA {};
  struct stat statusB {};
  // Two files that cannot be compared may be one: refusing costs a rerun,
  // going on could write over bytes not yet read.
  if (fileSystemCalls.fstat(a->second.handle, &statusA) != 0) return true;
  if (fileSystemCalls.fstat(b->second.handle, &statusB) != 0) return true;
  return statusA.st_dev == statusB.st_dev && statusA.st_ino == statusB.st_ino;
}

void enterExecutableFolder() {
  constexpr size_t kPathLimit = 65536;
  std::string path(kPathLimit, '\0');
  const ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size());
  // A full buffer may hold a cut-off path: better stay where we are.
  if (length <= 0 || static_cast<size_t>(length) >= path.size()) return;
  path.resize(static_cast<size_t>(length));
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return;
  path.resize(slash == 0 ? 1 : slash);  // a program in the root folder keeps "/"
  (void)::chdir(path.c_str());
}
