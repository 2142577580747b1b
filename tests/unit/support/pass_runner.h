// Runs the header pass and the body pass on real files the way the run
// driver does, with the failure report answered Yes by a recording box, and
// with optional faults put into the system calls of the byte files.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "converter/converter.h"

struct BoxRecord {
  std::string caption;
  std::string text;
};

// Faults for one run. Paths are compared as given to the open.
struct FileFaults {
  std::string refuseWriting;  // opens of this path asking for writing fail as a read-only file's would
  std::string refuseReading;  // opens of this path asking for reading fail likewise
  // One transfer fails with an I/O error: a read (or write) of this path at
  // this offset moving this many bytes, after failSkip such transfers went
  // through.
  std::string failPath;
  bool failWrite = false;
  off_t failOffset = -1;
  size_t failCount = 1;
  size_t failSkip = 0;
};

struct PassRun {
  PassEnd header = PassEnd::Next;
  std::optional<PassEnd> body;    // empty when the body pass did not run
  std::vector<std::string> lines; // the screen's non-blank rows, trailing blanks cut
  std::vector<BoxRecord> boxes;   // every failure report, in order
  RunState state;                 // the run state when the passes were done
  std::string output;             // the output file afterwards
};

// Opens both files (reporting as steps 95 and 96 do), runs the header pass
// and, when it hands on, the body pass (unless headerOnly), then closes both.
PassRun runPasses(const std::string& inputPath, const std::string& outputPath,
                  const FileFaults& faults = {}, bool headerOnly = false);

// The step number shown by a failure report's text ("Line:<n>\n...").
int reportedStep(const BoxRecord& box);
