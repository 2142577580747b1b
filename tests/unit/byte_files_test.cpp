/*
 * Exercises the numbered byte-file layer (opening, positioned reads and writes, closing, comparing
 * files and entering the program's folder) against real files in a temporary folder. SetUp
 * replaces the fileSystemCalls table with logging wrappers that forward to kSystemFileCalls, so
 * tests can count system calls and inject errno faults by call number. Each operation reports
 * failure by leaving a number in pendingError, which takeFailure reads and clears. While a failure
 * is pending, the layer does nothing, so each test must take the failure before the next call.
 * Tests that need permission bits, resource limits or a blocking open run in a death-test child,
 * optionally as the user nobody, and report their checks through the exit code.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <grp.h>
#include <functional>
#include <limits>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/byte_files.h"
#include "platform/run_control.h"
#include "unit/support/temp_folder.h"

namespace {

// --- system calls seen through the table -------------------------------------

struct OpenCall {
  // Path and flags as passed to open; result stays -1 when the wrapper refused the call or the
  // real open failed.
  std::string path;
  int flags;
  mode_t mode;
  int result;
};

// What the tests saw go through fileSystemCalls, and the faults they asked for.
struct CallLog {
  // Every open is recorded, refused ones included, so tests can count the attempts made.
  std::vector<OpenCall> opens;
  int preads = 0;
  int pwrites = 0;
  std::vector<int> closedHandles;
  int fstats = 0;
  // Counters are incremented before the check, so the call numbers count from 1 and include the
  // failing call itself.
  int failFstatNumber = 0;       // the Nth fstat (from 1) fails with EIO

  int failOpensWith = 0;         // every open fails with this errno
  int failDevicesWith = 0;       // opens of /dev/ fail with this errno
  int failPreadNumber = 0;       // the Nth pread (from 1) fails
  int failPwriteNumber = 0;      // the Nth pwrite (from 1) fails
  int failWith = 0;              // ... with this errno
  // With -1 writes are passed through whole; any value from 0 caps each pwrite's count.
  ssize_t shortPwrite = -1;      // when >= 0, every pwrite stores only this many bytes

  // The sum of every system call made through the table, used to prove an operation made none.
  int total() const {
    return static_cast<int>(opens.size()) + preads + pwrites + static_cast<int>(closedHandles.size()) + fstats;
  }
};
// Global because the wrappers are plain functions placed into the table; SetUp resets it for each
// test.
CallLog calls;

int loggedOpen(const char* path, int flags, mode_t mode) {
  // Recorded before any fault is injected, so a refused open still shows its path, flags and mode.
  calls.opens.push_back({path, flags, mode, -1});
  if (calls.failOpensWith != 0) {
    errno = calls.failOpensWith;
    return -1;
  }
  // Only paths under /dev/ fail this way, letting serial-port opens fail without touching a real
  // device while file opens proceed.
  if (calls.failDevicesWith != 0 && std::strncmp(path, "/dev/", 5) == 0) {
    errno = calls.failDevicesWith;
    return -1;
  }
  const int fd = kSystemFileCalls.open(path, flags, mode);
  calls.opens.back().result = fd;
  return fd;
}

ssize_t loggedPread(int fd, void* buffer, size_t count, off_t offset) {
  if (++calls.preads == calls.failPreadNumber) {
    errno = calls.failWith;
    return -1;
  }
  return kSystemFileCalls.pread(fd, buffer, count, offset);
}

ssize_t loggedPwrite(int fd, const void* buffer, size_t count, off_t offset) {
  if (++calls.pwrites == calls.failPwriteNumber) {
    errno = calls.failWith;
    return -1;
  }
  // The capped count makes pwrite store fewer bytes than requested, so the layer sees a short
  // write.
  if (calls.shortPwrite >= 0) {
    count = std::min(count, static_cast<size_t>(calls.shortPwrite));
  }
  return kSystemFileCalls.pwrite(fd, buffer, count, offset);
}

int loggedClose(int fd) {
  calls.closedHandles.push_back(fd);
  return kSystemFileCalls.close(fd);
}

int loggedFstat(int fd, struct stat* status) {
  if (++calls.fstats == calls.failFstatNumber) {
    errno = EIO;
    return -1;
  }
  return kSystemFileCalls.fstat(fd, status);
}

// Clears the failure a test expected and gives its number.
int32_t takeFailure() {
  // Reading and then resetting lets the next operation run, since a pending failure blocks every
  // operation.
  const int32_t number = pendingError.load();
  resetRunControl();
  return number;
}

// Copies a raw range into a string so embedded zero bytes compare exactly.
std::string bytes(const void* data, size_t count) { return std::string(static_cast<const char*>(data), count); }

class ByteFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    resetRunControl();
    calls = CallLog{};
    // Each file operation goes through the logging wrappers from here until TearDown.
    fileSystemCalls = {loggedOpen, loggedPread, loggedPwrite, loggedClose, loggedFstat};
    // Tests that chdir would otherwise leave later tests in a foreign folder.
    char* cwd = getcwd(nullptr, 0);
    startFolder_ = cwd;
    std::free(cwd);
  }

  void TearDown() override {
    // The reset comes before closeAllFiles because a pending failure would make it close nothing;
    // the table is restored so those closes go straight to the system.
    resetRunControl();
    fileSystemCalls = kSystemFileCalls;
    closeAllFiles();
    // Cleared again so no failure raised while closing carries into the next test.
    resetRunControl();
    EXPECT_EQ(chdir(startFolder_.c_str()), 0);
  }

  // A file holding these bytes, opened under the number with no failure.
  std::string openWith(std::string_view name, std::string_view content, int32_t number) {
    // The bytes are written before the open so the file is seen as existing.
    const std::string path = folder.file(name);
    writeWholeFile(path, content);
    openByteFile(path, number);
    EXPECT_EQ(takeFailure(), 0) << path;
    return path;
  }

  TempFolder folder;

 private:
  std::string startFolder_;
};

// Runs body in a child process as the user nobody, so permission bits count
// even when the tests run as root. The child prints what went wrong.
constexpr uid_t kNobody = 65534;

int asNobody(const std::function<int()>& body) {
  // Only a root process drops to nobody, dropping groups and the group id before the user id,
  // since after setuid it could no longer change them. Any other user runs the body unchanged, and
  // a failed switch exits with 90 so the death test fails.
  if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)) {
    std::fprintf(stderr, "cannot become nobody\n");
    return 90;
  }
  return body();
}

// A check inside a child process: prints and counts what fails.
struct ChildChecks {
  int failed = 0;
  // Prints each failed check so the death test's output explains a non-zero exit code.
  void expect(bool ok, const char* format, ...) {
    if (ok) return;
    ++failed;
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
  }
};

// --- opening -----------------------------------------------------------------

TEST_F(ByteFilesTest, MissingFileIsCreatedEmptyWithModeUnderUmaskAndReadsAsZero) {
  const std::string path = folder.file("new.ply");
  // 0666 with mask 027 gives 0640, so the mode proves the file is created with mode 0666 filtered
  // by the umask.
  const mode_t oldMask = umask(027);
  openByteFile(path, 12);
  umask(oldMask);
  ASSERT_EQ(takeFailure(), 0);

  struct stat status {};
  ASSERT_EQ(stat(path.c_str(), &status), 0);
  EXPECT_EQ(status.st_size, 0);
  EXPECT_EQ(status.st_mode & 0777, 0640u);

  unsigned char byte = 0xAA;
  // Reading past the end of the empty file returns 0 bytes moved and zero-fills the range.
  EXPECT_EQ(readBytes(12, 1, &byte, 1), 0);
  EXPECT_EQ(byte, 0);
  EXPECT_EQ(takeFailure(), 0);

  closeByteFile(12);
  ASSERT_EQ(stat(path.c_str(), &status), 0);
  EXPECT_EQ(status.st_size, 0) << "the empty file stays after the close";
}

TEST_F(ByteFilesTest, OpenAsksReadWriteThenReadOnlyThenWriteOnlyNeverTruncating) {
  // With each open refused, the layer tries all three access modes before giving up with the last
  // refusal.
  calls.failOpensWith = EACCES;
  openByteFile(folder.file("any"), 12);
  EXPECT_EQ(takeFailure(), kPermissionDenied);

  ASSERT_EQ(calls.opens.size(), 3u);
  const int accesses[] = {O_RDWR, O_RDONLY, O_WRONLY};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE("try " + std::to_string(i + 1));
    const OpenCall& call = calls.opens[i];
    EXPECT_EQ(call.path, folder.file("any"));
    EXPECT_EQ(call.flags & O_ACCMODE, accesses[i]);
    EXPECT_NE(call.flags & O_CREAT, 0);
    EXPECT_NE(call.flags & O_CLOEXEC, 0);
    // No try truncates, fails on an existing file, or appends, so existing content and positioned
    // writes are preserved.
    EXPECT_EQ(call.flags & (O_TRUNC | O_EXCL | O_APPEND), 0);
    EXPECT_EQ(call.mode, 0666u);
  }
}

TEST_F(ByteFilesTest, ExistingLongerFileKeepsItsTailAfterWritesAndClose) {
  const std::string path = openWith("out.ply", "ABCDEFGH", 13);
  EXPECT_EQ(readWholeFile(path), "ABCDEFGH") << "the open alone changes nothing";
  writeBytes(13, 1, "xy", 2);
  writeBytes(13, 4, "z", 1);
  closeByteFile(13);
  EXPECT_EQ(takeFailure(), 0);
  // Position 1 is the first byte: "xy" overwrites A and B, "z" overwrites D, and bytes past the
  // last write keep their values.
  EXPECT_EQ(readWholeFile(path), "xyCzEFGH");
}

TEST_F(ByteFilesTest, RefusedOpensGiveTheirFailureAndLeaveTheNumberFree) {
  writeWholeFile(folder.file("plain"), "x");
  std::filesystem::create_directory(folder.file("sub"));
  // One byte over the longest allowed name part.
  const std::string longName(NAME_MAX + 1, 'n');
  struct Case {
    const char* what;
    std::string name;
    int32_t failure;
  } cases[] = {
      {"missing folder", folder.file("absent/x.ply"), kPathNotFound},
      {"empty name", "", kPathNotFound},
      {"a file used as a folder", folder.file("plain/x.ply"), kPathNotFound},
      {"a folder", folder.file("sub"), kPermissionDenied},
      {"a name part too long", folder.file(longName), kFileNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    openByteFile(c.name, 12);
    EXPECT_EQ(takeFailure(), c.failure);
    unsigned char byte = 7;
    EXPECT_EQ(readBytes(12, 0, &byte, 1), -1);
    // The free number is checked before the position, so position 0 gives bad-number rather than
    // bad-record.
    EXPECT_EQ(takeFailure(), kBadFileNameOrNumber) << "a free number is reported before the position";
    writeBytes(12, 1, &byte, 1);
    EXPECT_EQ(takeFailure(), kBadFileNameOrNumber);
  }
}

TEST_F(ByteFilesTest, NameHoldingByteZeroIsBadAndReachesNoSystemCall) {
  ASSERT_EQ(chdir(folder.path().c_str()), 0);
  // The name's length includes the zero byte, and the layer must reject it before any open.
  openByteFile(std::string_view("a\0b", 3), 12);
  EXPECT_EQ(takeFailure(), kBadFileName);
  EXPECT_TRUE(calls.opens.empty());
  EXPECT_FALSE(std::filesystem::exists("a")) << "the name must not be cut at its zero byte";
}

TEST_F(ByteFilesTest, BadOrBusyFileNumbers) {
  const std::string path = openWith("in.ply", "AB", 12);
  for (int32_t number : {0, -1, INT32_MIN}) {
    openByteFile(folder.file("other"), number);
    // Numbers below 1 are refused before any open.
    EXPECT_EQ(takeFailure(), kBadFileNameOrNumber) << number;
  }
  openByteFile(folder.file("other"), 12);
  // An open on a busy number is refused without creating the new file.
  EXPECT_EQ(takeFailure(), kFileAlreadyOpen);
  EXPECT_FALSE(std::filesystem::exists(folder.file("other")));

  unsigned char byte = 0;
  EXPECT_EQ(readBytes(12, 2, &byte, 1), 1);
  EXPECT_EQ(byte, 'B') << "the open file is left untouched";
}

TEST_F(ByteFilesTest, LargeFileNumbersNeedNoTable) {
  openWith("a", "A", 1);
  // A number far beyond the others works alongside a small one.
  openWith("b", "B", 1000000);
  unsigned char byte = 0;
  EXPECT_EQ(readBytes(1000000, 1, &byte, 1), 1);
  EXPECT_EQ(byte, 'B');
}

// --- reading and writing -----------------------------------------------------

TEST_F(ByteFilesTest, ReadsRoundThePositionAndFillPastTheEndWithZeros) {
  // Positions are 1-based and rounded half to even before use: 1.5 and 2.5 both give 2 ('B'), 3.5
  // gives 4 ('D'), and 0.50000001 rounds up to 1. A range running past the 6 bytes is zero-filled
  // and the return value counts only the file's bytes, so 4 bytes from 5 give "EF" and 2.
  openWith("in.ply", "ABCDEF", 12);
  struct Case {
    BytePosition position;
    int32_t count;
    std::string expected;  // the whole 4-byte range afterwards
    int32_t returned;
  } cases[] = {
      {1, 1, std::string("A\x55\x55\x55", 4), 1},
      {1.4999, 1, std::string("A\x55\x55\x55", 4), 1},
      {0.50000001, 1, std::string("A\x55\x55\x55", 4), 1},
      {1.5, 1, std::string("B\x55\x55\x55", 4), 1},  // halves go to the even number
      {2.5, 1, std::string("B\x55\x55\x55", 4), 1},
      {3.5, 1, std::string("D\x55\x55\x55", 4), 1},
      {3, 4, "CDEF", 4},
      {5, 4, std::string("EF\0\0", 4), 2},  // the end falls inside the range
      {7, 4, std::string(4, '\0'), 0},      // at the end
      {1000, 4, std::string(4, '\0'), 0},   // well past it
      {1, 0, std::string(4, '\x55'), 0},
      {1, -3, std::string(4, '\x55'), 0},  // a negative count moves nothing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("position " + std::to_string(c.position) + ", count " + std::to_string(c.count));
    char range[4];
    // 0x55 marks bytes the read must leave untouched.
    std::memset(range, 0x55, sizeof range);
    EXPECT_EQ(readBytes(12, c.position, range, c.count), c.returned);
    EXPECT_EQ(bytes(range, 4), c.expected);
    EXPECT_EQ(takeFailure(), 0);
  }
}

TEST_F(ByteFilesTest, PositionsBelowOneOrBeyondAnOffsetFailBeforeAnySystemCall) {
  const std::string path = openWith("in.ply", "ABCDEF", 12);
  const double kTwoTo63 = 9223372036854775808.0;
  // Each of these rounds below 1 or gives no usable offset: 0.5 rounds to 0, and NaN, the
  // infinities and values at or past 2^63 are rejected as well.
  const BytePosition positions[] = {0,       0.5,      -0.5,  -1, -1e300, std::nan(""),
                                    kTwoTo63, 1e300, std::numeric_limits<double>::infinity()};
  const int before = calls.total();
  for (BytePosition position : positions) {
    SCOPED_TRACE("position " + std::to_string(position));
    char range[4] = {'k', 'e', 'e', 'p'};
    EXPECT_EQ(readBytes(12, position, range, 4), -1);
    EXPECT_EQ(takeFailure(), kBadRecordNumber);
    EXPECT_EQ(bytes(range, 4), "keep");
    writeBytes(12, position, range, 4);
    EXPECT_EQ(takeFailure(), kBadRecordNumber);
  }
  // These positions are rejected before any system call, for reads and writes alike.
  EXPECT_EQ(calls.total(), before);
  EXPECT_EQ(readWholeFile(path), "ABCDEF");
}

TEST_F(ByteFilesTest, WritePastTheEndLeavesAZeroGap) {
  const std::string path = openWith("out.ply", "AB", 13);
  // Position 6 is byte offset 5, so offsets 2 to 4 become a gap that reads back as zeros.
  writeBytes(13, 6, "Z", 1);
  EXPECT_EQ(takeFailure(), 0);
  EXPECT_EQ(readWholeFile(path), std::string("AB\0\0\0Z", 6));
  char range[4];
  EXPECT_EQ(readBytes(13, 3, range, 4), 4);
  EXPECT_EQ(bytes(range, 4), std::string("\0\0\0Z", 4));
}

TEST_F(ByteFilesTest, PositionsAboveFourGigabytesAddressASparseFile) {
  const std::string path = openWith("big.ply", "", 13);
  // Position 2^32 + 10 is byte offset 2^32 + 9; reading from two positions earlier gives two gap
  // zeros then "WX".
  const BytePosition far = 4294967296.0 + 10;  // 2^32 + 10
  const BytePosition farther = 1099511627776.0 + 1;  // 2^40 + 1
  writeBytes(13, far, "WXYZ", 4);
  writeBytes(13, farther, "Q", 1);
  ASSERT_EQ(takeFailure(), 0);

  char range[4];
  EXPECT_EQ(readBytes(13, far, range, 4), 4);
  EXPECT_EQ(bytes(range, 4), "WXYZ");
  EXPECT_EQ(readBytes(13, far - 2, range, 4), 4);
  EXPECT_EQ(bytes(range, 4), std::string("\0\0WX", 4));
  EXPECT_EQ(readBytes(13, farther, range, 1), 1);
  EXPECT_EQ(range[0], 'Q');
  EXPECT_EQ(readBytes(13, 10, range, 4), 4);  // where a 32-bit offset would have put them
  EXPECT_EQ(bytes(range, 4), std::string(4, '\0'));
  // The byte at position 2^40 + 1 lies at offset 2^40, which makes the file 2^40 + 1 bytes long.
  EXPECT_EQ(std::filesystem::file_size(path), 1099511627776u + 1);
}

TEST_F(ByteFilesTest, WriteIsSeenAtOnceThroughAnotherNumberOnTheSameFile) {
  // Two numbers open on one file must not buffer: a write through 13 is read at once through 12.
  const std::string path = openWith("same.ply", "abcd", 12);
  openByteFile(path, 13);
  ASSERT_EQ(takeFailure(), 0);
  const int32_t word = 0x04030201;
  writeBytes(13, 2, &word, 4);
  int32_t back = 0;
  EXPECT_EQ(readBytes(12, 2, &back, 4), 4);
  EXPECT_EQ(back, word);
  unsigned char first = 0;
  readBytes(12, 2, &first, 1);
  // The word's bytes are written in memory order, so this expects the host to store the least
  // significant byte first.
  EXPECT_EQ(first, 1) << "the first byte read is the word's least significant";
  EXPECT_EQ(takeFailure(), 0);
}

// Each fault injected into the first or a later transfer, and the failure it
// must give; EINTR is retried and is no failure.
TEST_F(ByteFilesTest, RefusedTransfersGiveTheirFailure) {
  // A case names the direction, which numbered call fails, its errno, and the failure number
  // expected, where 0 means no failure.
  struct Case {
    bool write;
    int callNumber;
    int error;
    int32_t failure;
  } cases[] = {
      {false, 1, EACCES, kPermissionDenied}, {false, 3, EIO, kPathFileAccessError},
      {false, 2, ESPIPE, kBadFileMode},      {false, 1, EINVAL, kBadFileMode},
      {false, 1, EINTR, 0},                  {true, 1, EACCES, kPermissionDenied},
      {true, 2, ENOSPC, kPathFileAccessError}, {true, 1, EFBIG, kPathFileAccessError},
      {true, 1, EDQUOT, kPathFileAccessError}, {true, 1, EOVERFLOW, kBadFileMode},
      {true, 1, EINTR, 0},
  };
  const std::string path = openWith("in.ply", "ABCD", 12);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.write ? "write " : "read ") + std::to_string(c.callNumber) + ": " +
                 std::strerror(c.error));
    // Restored for each case, since a previous case may have written to the file.
    writeWholeFile(path, "ABCD");
    // Call numbering restarts for each case so callNumber counts only this case's transfers.
    calls.preads = calls.pwrites = 0;
    (c.write ? calls.failPwriteNumber : calls.failPreadNumber) = c.callNumber;
    calls.failWith = c.error;

    int32_t failure = 0;
    int32_t lastReturn = 0;
    char range = '?';
    // Transfers one byte at each position from 1 up to the failing call's number, stopping at the
    // first failure.
    for (int n = 1; n <= c.callNumber && failure == 0; ++n) {
      if (c.write) {
        writeBytes(12, n, "w", 1);
      } else {
        range = '?';
        lastReturn = readBytes(12, n, &range, 1);
      }
      failure = takeFailure();
    }
    EXPECT_EQ(failure, c.failure);
    if (c.failure != 0) {
      // No retry follows a failing call other than EINTR.
      EXPECT_EQ(c.write ? calls.pwrites : calls.preads, c.callNumber) << "the failing call was the last";
      if (!c.write) {
        EXPECT_EQ(lastReturn, -1);
      } else {
        // The failed write must leave the original byte at its position.
        EXPECT_EQ(readWholeFile(path).substr(c.callNumber - 1, 1), std::string(1, "ABCD"[c.callNumber - 1]));
      }
    } else if (c.write) {
      // The EINTR write is retried, so 'w' lands on position 1.
      EXPECT_EQ(readWholeFile(path), "wBCD");
    } else {
      EXPECT_EQ(lastReturn, 1);
      EXPECT_EQ(range, 'A');
    }
    calls.failPreadNumber = calls.failPwriteNumber = 0;
  }
}

TEST_F(ByteFilesTest, ShortWriteIsAFailure) {
  const std::string path = openWith("out.ply", "", 13);
  // Each pwrite stores 2 bytes, so a 4-byte write comes up short.
  calls.shortPwrite = 2;
  writeBytes(13, 1, "ABCD", 4);
  EXPECT_EQ(takeFailure(), kPathFileAccessError);
  // The bytes already stored stay; the short count is reported as a failure, not retried.
  EXPECT_EQ(readWholeFile(path), "AB");
}

// The file-size limit gives EFBIG (or a short write) once SIGXFSZ is ignored.
TEST_F(ByteFilesTest, FileSizeLimitGivesPathFileAccessError) {
  const std::string path = folder.file("limited.ply");
  EXPECT_EXIT(
      _exit(([&] {
        // Ignoring SIGXFSZ makes writes past the limit fail with EFBIG or come up short instead of
        // killing the child.
        std::signal(SIGXFSZ, SIG_IGN);
        // An 8-byte limit: the write at position 7 covers offsets 6 to 9, so only "EF" fits, and
        // position 9 is offset 8, where nothing fits.
        const rlimit limit{8, 8};
        setrlimit(RLIMIT_FSIZE, &limit);
        ChildChecks check;
        openByteFile(path, 13);
        check.expect(takeFailure() == 0, "open failed");
        writeBytes(13, 1, "ABCD", 4);
        check.expect(takeFailure() == 0, "a write inside the limit failed");
        writeBytes(13, 7, "EFGH", 4);  // only two bytes fit
        check.expect(takeFailure() == kPathFileAccessError, "the write across the limit was not 75");
        writeBytes(13, 9, "I", 1);  // nothing fits
        check.expect(takeFailure() == kPathFileAccessError, "the write past the limit was not 75");
        // The number of failed checks becomes the child's exit code, so any failure fails the
        // death test.
        return check.failed;
      })()),
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(readWholeFile(path), std::string("ABCD\0\0EF", 8));
}

// --- access the open could not get ----------------------------------------------

TEST_F(ByteFilesTest, ReadOnlyAndWriteOnlyFilesOpenWithTheAccessGranted) {
  // The folder is opened to everyone so the child, running as nobody, can reach the files.
  ASSERT_EQ(chmod(folder.path().c_str(), 0777), 0);
  const std::string readOnly = folder.file("read-only.ply");
  const std::string writeOnly = folder.file("write-only.ply");
  const std::string locked = folder.file("no-access.ply");
  const std::string closedFolder = folder.file("closed");
  writeWholeFile(readOnly, "ABCD");
  writeWholeFile(writeOnly, "ABCD");
  writeWholeFile(locked, "ABCD");
  std::filesystem::create_directory(closedFolder);
  ASSERT_EQ(chmod(readOnly.c_str(), 0444), 0);
  ASSERT_EQ(chmod(writeOnly.c_str(), 0222), 0);
  // Mode 0 refuses all three access modes, so this open must fail.
  ASSERT_EQ(chmod(locked.c_str(), 0), 0);
  ASSERT_EQ(chmod(closedFolder.c_str(), 0), 0);

  EXPECT_EXIT(
      _exit(asNobody([&] {
        ChildChecks check;
        unsigned char byte = 0;

        openByteFile(readOnly, 12);
        check.expect(takeFailure() == 0, "read-only: the open failed");
        check.expect(readBytes(12, 2, &byte, 1) == 1 && byte == 'B', "read-only: the read failed");
        check.expect(takeFailure() == 0, "read-only: the read raised a failure");
        const int writesBefore = calls.pwrites;
        // Position 0 is included: on a read-only file the access failure comes before the position
        // check, and no write reaches pwrite.
        for (BytePosition position : {1.0, 5.0, 0.0}) {
          writeBytes(12, position, "x", 1);
          check.expect(takeFailure() == kPathFileAccessError, "read-only: a write at %g was not 75", position);
        }
        check.expect(calls.pwrites == writesBefore, "read-only: a write reached the system");

        openByteFile(writeOnly, 13);
        check.expect(takeFailure() == 0, "write-only: the open failed");
        writeBytes(13, 1, "w", 1);
        check.expect(takeFailure() == 0, "write-only: the write failed");
        const int readsBefore = calls.preads;
        // Reads on a write-only file fail with 75 before any pread, even at the bad position 0,
        // and leave the range as it was.
        for (BytePosition position : {1.0, 0.0}) {
          byte = 0x55;
          check.expect(readBytes(13, position, &byte, 1) == -1, "write-only: a read at %g did something", position);
          check.expect(takeFailure() == kPathFileAccessError, "write-only: a read at %g was not 75", position);
          check.expect(byte == 0x55, "write-only: a read at %g changed the range", position);
        }
        check.expect(calls.preads == readsBefore, "write-only: a read reached the system");

        openByteFile(locked, 14);
        check.expect(takeFailure() == kPermissionDenied, "no access: not 70");
        openByteFile(closedFolder + "/x.ply", 15);
        // Without search permission on the folder, even creating a file there is refused.
        check.expect(takeFailure() == kPermissionDenied, "folder without search permission: not 70");
        // Files are closed before the child exits.
        closeAllFiles();
        return check.failed;
      })),
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(readWholeFile(readOnly), "ABCD");
  // Write permission is given back so the parent can read the written byte.
  ASSERT_EQ(chmod(writeOnly.c_str(), 0644), 0);
  EXPECT_EQ(readWholeFile(writeOnly), "wBCD");
}

// A FIFO that only allows reading would hold a blocking open until a writer
// came; the open must return and the transfer be refused as unpositionable.
TEST_F(ByteFilesTest, ReadOnlyFifoOpensWithoutWaiting) {
  ASSERT_EQ(chmod(folder.path().c_str(), 0777), 0);
  const std::string fifo = folder.file("pipe");
  // Mode 0444 lets nobody open the FIFO only for reading.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0444), 0);
  EXPECT_EXIT(
      _exit(asNobody([&] {
        // The alarm kills the child if the open blocks, which fails the death test.
        alarm(5);
        ChildChecks check;
        openByteFile(fifo, 12);
        check.expect(takeFailure() == 0, "the open failed");
        unsigned char byte = 0;
        readBytes(12, 1, &byte, 1);
        // A FIFO gives no position, so the read fails as a bad file mode.
        check.expect(takeFailure() == kBadFileMode, "the read was not 54");
        return check.failed;
      })),
      ::testing::ExitedWithCode(0), "");
}

// --- while a failure waits ---------------------------------------------------------

TEST_F(ByteFilesTest, PendingFailureMakesEveryOperationDoNothing) {
  const std::string path = openWith("in.ply", "ABCD", 12);
  const int before = calls.total();
  // Raising a failure by hand makes it pending, as any failed operation would.
  raiseError(kPermissionDenied);

  openByteFile(folder.file("new.ply"), 13);
  char range[4] = {'k', 'e', 'e', 'p'};
  EXPECT_EQ(readBytes(12, 1, range, 4), -1);
  writeBytes(12, 1, "xxxx", 4);
  closeByteFile(12);
  closeAllFiles();

  // None of these operations made a system call while the failure was pending.
  EXPECT_EQ(calls.total(), before);
  EXPECT_EQ(pendingError.load(), kPermissionDenied) << "the first failure stays";
  EXPECT_EQ(bytes(range, 4), "keep");
  EXPECT_FALSE(std::filesystem::exists(folder.file("new.ply")));
  EXPECT_EQ(readWholeFile(path), "ABCD");

  resetRunControl();
  // The close attempted while the failure was pending did nothing, so the number still reads the
  // file.
  EXPECT_EQ(readBytes(12, 1, range, 4), 4) << "the file is still open";
  EXPECT_EQ(bytes(range, 4), "ABCD");
}

// --- closing -----------------------------------------------------------------

TEST_F(ByteFilesTest, ClosingFreeNumbersDoesNothing) {
  // Closing numbers that were never opened raises nothing and makes no system call.
  closeByteFile(12);
  closeAllFiles();
  EXPECT_EQ(takeFailure(), 0);
  EXPECT_EQ(calls.total(), 0);
}

TEST_F(ByteFilesTest, CloseAllClosesInAscendingNumbersAndFreesThem) {
  // Opened out of order, so the handles' order differs from the numbers'.
  const std::string path = openWith("c", "123", 13);
  openWith("a", "1", 5);
  openWith("b", "12", 12);
  ASSERT_EQ(calls.opens.size(), 3u);
  const int handleOf13 = calls.opens[0].result;
  const int handleOf5 = calls.opens[1].result;
  const int handleOf12 = calls.opens[2].result;

  closeAllFiles();
  // Numbers are closed in ascending order: 5, 12, then 13.
  EXPECT_EQ(calls.closedHandles, (std::vector<int>{handleOf5, handleOf12, handleOf13}));
  EXPECT_EQ(readWholeFile(path), "123") << "closing does not change the length";
  for (int32_t number : {5, 12, 13}) {
    char byte;
    EXPECT_EQ(readBytes(number, 1, &byte, 1), -1);
    EXPECT_EQ(takeFailure(), kBadFileNameOrNumber) << number;
  }
  // A number freed by closeAllFiles can be opened again.
  openWith("c", "again", 13);  // a closed number can be used again
}

// --- serial ports --------------------------------------------------------------------

TEST_F(ByteFilesTest, SerialPortNamesAndFileNamesThatLookLikeThem) {
  // The folder is entered so names that are not ports are created in it.
  ASSERT_EQ(chdir(folder.path().c_str()), 0);
  // Port opens fail with ENOENT, which the layer must report as an unavailable device.
  calls.failDevicesWith = ENOENT;
  struct Case {
    std::string name;
    int32_t failure;
    // A name of the form "COMn:" with n from 1 to 255, in any letter case, opens /dev/ttyS(n-1),
    // and text after the colon, even a zero byte, is ignored. A port form with no number or one
    // out of range is refused as a bad name before any open. "COM0:", a leading zero, a non-digit
    // or a missing colon makes an ordinary file name.
    const char* device;  // the port opened, or null: no port
  } cases[] = {
      {"COM:", kBadFileName, nullptr},
      {"COM256:", kBadFileName, nullptr},
      {"COM99999999999999999999:", kBadFileName, nullptr},
      {"com1:9600", kDeviceUnavailable, "/dev/ttyS0"},
      {"cOm255:", kDeviceUnavailable, "/dev/ttyS254"},
      {"COM12:9600,N,8,1", kDeviceUnavailable, "/dev/ttyS11"},
      {std::string("COM2:\0x", 7), kDeviceUnavailable, "/dev/ttyS1"},
      // File names:
      {"COM0:", 0, nullptr},
      {"COM01:", 0, nullptr},
      {"COMX:", 0, nullptr},
      {"COM1", 0, nullptr},
      {"COMPUTE.PLY", 0, nullptr},
      {"CO:", 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    calls.opens.clear();
    openByteFile(c.name, 12);
    EXPECT_EQ(takeFailure(), c.failure);
    if (c.device != nullptr) {
      ASSERT_EQ(calls.opens.size(), 1u);
      EXPECT_EQ(calls.opens[0].path, c.device);
      EXPECT_EQ(calls.opens[0].flags & O_ACCMODE, O_RDWR);
      // A port is opened read-write, never as the controlling terminal, and never created.
      EXPECT_NE(calls.opens[0].flags & O_NOCTTY, 0);
      EXPECT_EQ(calls.opens[0].flags & O_CREAT, 0);
    } else if (c.failure == 0) {
      EXPECT_TRUE(std::filesystem::exists(c.name)) << "opened as a file";
      closeByteFile(12);
    } else {
      // A refused port name reaches no system call.
      EXPECT_TRUE(calls.opens.empty());
    }
  }
}

// --- same file, start-up folder ------------------------------------------------------

TEST_F(ByteFilesTest, SameFileSeesThroughSpellingsAndLinks) {
  const std::string path = openWith("data.ply", "x", 12);
  std::filesystem::create_directory(folder.file("sub"));
  std::filesystem::create_hard_link(path, folder.file("hard.ply"));
  std::filesystem::create_symlink(path, folder.file("soft.ply"));
  writeWholeFile(folder.file("other.ply"), "x");
  struct Case {
    std::string name;
    bool same;
  } cases[] = {
      {folder.path() + "/sub/../data.ply", true},
      {folder.path() + "//./data.ply", true},
      {folder.file("hard.ply"), true},
      {folder.file("soft.ply"), true},
      {folder.file("other.ply"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    openByteFile(c.name, 13);
    ASSERT_EQ(takeFailure(), 0);
    EXPECT_EQ(sameFile(12, 13), c.same);
    EXPECT_EQ(sameFile(13, 12), c.same);
    closeByteFile(13);
  }
  // A free number is no file, so sameFile reports false even when both numbers are the same free
  // one.
  EXPECT_FALSE(sameFile(12, 13)) << "a free number is no file";
  EXPECT_FALSE(sameFile(14, 14));
}

TEST_F(ByteFilesTest, SameFileRefusesTwoFilesItCannotCompare) {
  openWith("in.ply", "x", 12);
  openWith("out.ply", "y", 13);
  // When either fstat fails, sameFile reports true, so two files it cannot compare are treated as
  // one.
  for (int failing : {1, 2}) {
    SCOPED_TRACE(failing == 1 ? "the first fstat fails" : "the second fstat fails");
    calls.fstats = 0;
    calls.failFstatNumber = failing;
    EXPECT_TRUE(sameFile(12, 13));
  }
  calls.failFstatNumber = 0;
  EXPECT_FALSE(sameFile(12, 13)) << "two files that can be compared";
}

TEST_F(ByteFilesTest, EnterExecutableFolderMovesToTheTestProgramsFolder) {
  // The test program's own folder, found through the link at /proc/self/exe with every link
  // resolved.
  const std::filesystem::path program = std::filesystem::canonical("/proc/self/exe");
  ASSERT_EQ(chdir(folder.path().c_str()), 0);
  enterExecutableFolder();
  EXPECT_EQ(std::filesystem::current_path(), program.parent_path());
  // After the move, the program's bare file name resolves in the current folder.
  EXPECT_TRUE(std::filesystem::exists(program.filename())) << "relative names resolve there";
}

}  // namespace
