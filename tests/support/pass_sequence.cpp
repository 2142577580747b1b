/*
 * Runs both passes the way the run driver does, and turns what a run leaves into values that tests
 * can compare as text. runBothPasses resets the run control, closes any open files, clears the
 * screen and the run state before it opens anything, so runs can follow one another without
 * leftovers.
 */
#include "support/pass_sequence.h"

#include <sstream>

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
  // The body pass runs only when the header pass ends with Next and headerOnly is false; otherwise
  // end.body stays empty.
  if (end.header == PassEnd::Next && !headerOnly) end.body = bodyPass();
  closeAllFiles();
  return end;
}

std::string describeRunState(const RunState& s) {
  std::ostringstream out;
  out.precision(17);
  out << "inputPos " << s.inputPos << "\noutputPos " << s.outputPos << "\ncountWordPos " << s.countWordPos
      << "\ncountWord " << s.countWord << "\nvertexCount " << s.facts.vertexCount << "\nfaceCount "
      << s.facts.faceCount << "\ninputBigEndian " << s.facts.inputBigEndian << "\nhasTristrips "
      << s.facts.hasTristrips << "\nbytes " << int{s.byte1} << " " << int{s.byte2} << " " << int{s.byte3} << " "
      << int{s.byte4} << "\nloopIndex " << s.loopIndex << "\nvertexIndex " << s.vertexIndex
      << "\nheaderLineNumber " << s.headerLineNumber << "\nline2Start " << s.line2Start << "\ncurrentLine "
      << s.currentLine << "\ncurrentByte " << s.currentByte.size() << " byte(s) " << s.currentByteCode
      << "\nscratch " << s.scratch1 << "|" << s.scratch2 << "|" << s.scratch3 << "\n";
  return out.str();
}

std::vector<std::string> screenLines() {
  std::vector<std::string> lines;
  char buffer[kGridColumns];
  for (int row = 1; row <= kGridRows; ++row) {
    std::string text(rowText(screen, row, buffer));
    // find_last_not_of returns npos on an all-blank row, and npos + 1 wraps to 0, so the whole row
    // is erased and then skipped.
    text.erase(text.find_last_not_of(' ') + 1);
    if (!text.empty()) lines.push_back(text);
  }
  return lines;
}

}  // namespace plytest
