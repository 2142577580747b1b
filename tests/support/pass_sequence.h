// One run of the two passes on real files, as the run driver makes it: the
// input and the output opened (checked as steps 95 and 96), the header pass,
// the body pass when the header pass hands on, and both files closed. The run
// state and the run control start afresh; the failure report goes to
// whatever box the caller installed.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "converter/converter.h"

namespace plytest {

struct PassesEnd {
  PassEnd header = PassEnd::Next;
  std::optional<PassEnd> body;  // empty when the body pass did not run
};

PassesEnd runBothPasses(const std::string& inputPath, const std::string& outputPath, bool headerOnly = false);

// The screen's rows that hold anything, trailing blanks cut.
std::vector<std::string> screenLines();

// Every field of the run state, one a line, so two runs compare as text and
// a difference names its field.
std::string describeRunState(const RunState& state);

}  // namespace plytest
