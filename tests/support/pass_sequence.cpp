#include "support/pass_sequence.h"

#include "platform/byte_files.h"
#include "platform/run_control.h"
#include "platform/text_grid.h"

namespace plytest {

PassesEnd runBothPasses(const std::string& inputPath, const std::string& outputPath, bool headerOnly) {
  resetRunControl();
  closeAllFiles();
  initScreen();
  run = RunState{};
  PassesEnd end;
  openByteFile(inputPath, inputFile);
  checkPoint(95);
  openByteFile(outputPath, outputFile);
  checkPoint(96);
  end.header = headerPass();
  if (end.header == PassEnd::Next && !headerOnly) end.body = bodyPass();
  closeAllFiles();
  return end;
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

}  // namespace plytest
