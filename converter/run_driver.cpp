// The run driver: the banner, the two names, the files, the passes and the
// end of run, as one fixed sequence of numbered steps.
#include <string>
#include <string_view>

#include "converter/converter.h"
#include "platform/byte_files.h"
#include "platform/keys.h"
#include "platform/line_editor.h"
#include "platform/run_control.h"
#include "platform/text_grid.h"

// The one run state every step shares; runDriver resets it first, since the steps expect the zero
// and empty values it promises.
RunState run;

namespace {

constexpr char kAuthorAddress[] = "tobin.ardley@example.com";

}  // namespace

void printLine(std::string_view piece) {
  printPiece(piece);
  endLine();
}

// Only byte 32 counts as a blank: "  ab c " gives first 2 and last 5, so "ab c"; an empty or
// all-blank text finds no first and gives the empty string.
std::string trimBlanks(std::string_view text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return std::string();
  const size_t last = text.find_last_not_of(' ');
  return std::string(text.substr(first, last - first + 1));
}

void runDriver() {
  run = RunState{};

  printLine(std::string("Software by Tobin Ardley ") + kAuthorAddress);  checkPoint(77);
  printLine("Input files and output files must be 8 characters prefix ");   checkPoint(78);
  printLine("and 3 character suffix (DOS standard). ");                      checkPoint(79);
  printLine(" Beta software use at your own risk.");                         checkPoint(80);
  endLine();                                                                 checkPoint(82);
  printLine(" This program will only read BINARY ply files ");               checkPoint(83);
  printLine(" it will NOT read ASCII ply files. The output will");           checkPoint(84);
  printLine(" be 3 files: one VRML, one Inventor and one STL ");             checkPoint(85);
  printLine(" ENTER BINARY PLY (.PLY) file: ");                              checkPoint(86);

  printText("? ");
  readTypedLine(run.inputName);
  // A stop asked for while the name was being typed is acted on here, before any file is opened.
  if (stopping.load() != 0) { stopRun(); }                                   checkPoint(87);
  printLine(" Enter name of ouput 3D file (.PLY) ");                         checkPoint(88);
  printText("? ");
  readTypedLine(run.outputName);
  if (stopping.load() != 0) { stopRun(); }                                   checkPoint(89);
  // Only the output name is trimmed; the input name is opened exactly as typed.
  run.outputName = trimBlanks(run.outputName);                               checkPoint(91);
  endLine();                                                                 checkPoint(93);

  // A failed open raises an error rather than returning one, and the byte calls after it do
  // nothing while that failure is pending.
  openByteFile(run.inputName, inputFile);                                    checkPoint(95);
  openByteFile(run.outputName, outputFile);                                  checkPoint(96);
  printPiece(" ");
  printPiece(run.inputName);
  printPiece(" > ");
  printPiece(run.outputName);
  endLine();                                                                 checkPoint(98);

  // Reading and writing one file at once would overwrite bytes not yet read.
  if (sameFile(inputFile, outputFile)) {
    printLine("Input and output are the same file");                         checkPoint(98);
    goto step283;
  }

  // A pass that ends the run skips both closes below; endOfRun's closeAllFiles closes whatever is
  // still open.
  if (headerPass() == PassEnd::EndOfRun) goto step283;                       // steps 101-178
  if (bodyPass() == PassEnd::EndOfRun) goto step283;                         // steps 182-276

  closeByteFile(inputFile);                                                  checkPoint(280);
  closeByteFile(outputFile);                                                 checkPoint(281);

// Reached by the same-file refusal, by either pass ending the run, and by the normal path once
// both files are closed.
step283:
  checkPoint(283);
  endOfRun();
}

void endOfRun() {
  closeAllFiles();
  setPrintArea(25, 25);
  endLine();
  // Keys already waiting are then taken and dropped, so only a key pressed after this prompt ends
  // the run.
  printText("Press any key to continue");
  while (!takeKey().empty()) sleepMilliseconds(0);
  std::string key;
  // Polls every 100 ms, so a stop asked for while waiting is still honoured.
  do {
    sleepMilliseconds(100);
    if (stopping.load() != 0) stopRun();
    key = takeKey();
  } while (key.empty());
  endRequested.store(1);
  stopRun();
}
