// Runs the header pass and the body pass on real files the way the run
// driver does, on a tool thread of a RunControlHarness, with the failure
// reports answered from a script (Yes beyond it) and with optional faults
// put into the system calls of the byte files.
#pragma once

#include <cerrno>
#include <cstddef>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "converter/converter.h"
#include "platform/message_box.h"

struct BoxRecord {
  std::string caption;
  std::string text;
};

// A transfer fault fixed to a place in one file, as a bad sector or a full
// disk is: every transfer of that file and direction that covers the bytes
// from `offset` to `offset + count - 1` fails, once `skip` of them went
// through, whatever its size. So a block and the steps that redo it meet the
// fault at the same byte.
struct TransferFault {
  std::string path;  // compared as given to the open; empty: no fault
  bool write = false;
  off_t offset = -1;
  size_t count = 1;
  size_t skip = 0;
  int error = EIO;
  // A write that begins before the offset stores the bytes up to it and
  // comes back short, as on a disk that fills up there.
  bool shortens = false;
};

// Faults for one run.
struct FileFaults {
  std::string refuseWriting;  // opens of this path asking for writing fail as a read-only file's would
  std::string refuseReading;  // opens of this path asking for reading fail likewise
  TransferFault transfer;
};

struct PassOptions {
  FileFaults faults;
  bool headerOnly = false;                 // the header pass alone
  std::vector<BoxAnswer> answers;          // the failure reports' answers, in order; Yes beyond them
  size_t blockBytes = kMostBodyBlockBytes; // the body pass's blocks; 0: every byte by its steps
};

inline PassOptions withFaults(const FileFaults& faults) {
  PassOptions options;
  options.faults = faults;
  return options;
}

inline PassOptions headerPassOnly() {
  PassOptions options;
  options.headerOnly = true;
  return options;
}

struct PassRun {
  PassEnd header = PassEnd::Next;
  std::optional<PassEnd> body;    // empty when the body pass did not run or did not return
  bool stopped = false;           // a No ended the run
  std::vector<std::string> lines; // the screen's non-blank rows, trailing blanks cut
  std::vector<BoxRecord> boxes;   // every failure report, in order
  RunState state;                 // the run state when the passes were done
  std::string output;             // the output file afterwards
  std::vector<size_t> faultHits;  // the size of every transfer the fault hit, in order
};

// Opens both files (reporting as steps 95 and 96 do), runs the header pass
// and, when it hands on, the body pass (unless headerOnly), then closes both.
PassRun runPasses(const std::string& inputPath, const std::string& outputPath, const PassOptions& options = {});

// The step number shown by a failure report's text ("Line:<n>\n...").
int reportedStep(const BoxRecord& box);
