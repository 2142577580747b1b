// Byte files: files opened by name for byte-addressed reading and writing,
// each entered under a file number. Nothing is buffered: every transfer is
// one positioned system call, so a write is seen by the next read of those
// bytes through any file.
#pragma once

#include <cstdint>
#include <string_view>
#include <sys/types.h>

// A 1-based byte position; every operation rounds it to the nearest whole
// number, halves to even.
using BytePosition = double;

struct ByteFile {
  int32_t fileNumber;
  int handle;
  bool mayRead;
  bool mayWrite;
};

// Every operation does nothing while a failure is pending; failures go
// through raiseError.
void openByteFile(std::string_view name, int32_t fileNumber);
// Fills count bytes from the position on; bytes past the end read as 0.
// Returns how many bytes came from the file (0 when the position is at or
// past the end), or -1 when it did nothing (a failure pending or raised).
int32_t readBytes(int32_t fileNumber, BytePosition position, void* range, int32_t count);
void writeBytes(int32_t fileNumber, BytePosition position, const void* range, int32_t count);
void closeByteFile(int32_t fileNumber);

// Block transfers, for callers that redo a block byte by byte when it falls
// short: one positioned system call, nothing raised and no zero fill. Give
// the count moved, or -1 when readBytes or writeBytes would fail before or
// in the system call (a failure pending, a free number, no access, a bad
// position, a refusal).
ssize_t readBlock(int32_t fileNumber, BytePosition position, void* range, size_t count);
ssize_t writeBlock(int32_t fileNumber, BytePosition position, const void* range, size_t count);
void closeAllFiles();  // ascending file numbers

// True when both numbers are open on the same file (device and inode), or
// when the system cannot tell; false when either number is free.
bool sameFile(int32_t fileNumberA, int32_t fileNumberB);

// Start-up: the executable's folder becomes the current folder.
void enterExecutableFolder();

// The system calls the byte files make, as a table so tests can make the
// Nth call fail.
struct FileSystemCalls {
  int (*open)(const char* path, int flags, mode_t mode);
  ssize_t (*pread)(int fd, void* buffer, size_t count, off_t offset);
  ssize_t (*pwrite)(int fd, const void* buffer, size_t count, off_t offset);
  int (*close)(int fd);
  int (*fstat)(int fd, struct stat* status);
};
extern FileSystemCalls fileSystemCalls;
extern const FileSystemCalls kSystemFileCalls;  // the real ones
