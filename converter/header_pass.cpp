// The header pass: copies the header byte by byte, tests each finished line,
// replaces the format line with the other byte order's and collects the
// element counts for the body pass.
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include "converter/converter.h"
#include "platform/byte_files.h"
#include "platform/number_reader.h"
#include "platform/run_control.h"
#include "platform/text_grid.h"

namespace {

// Characters from position `from` (1-based), at most `count` of them.
std::string part(const std::string& text, int64_t from, int64_t count) {
  if (count < 1 || from > static_cast<int64_t>(text.size())) return std::string();
  return text.substr(static_cast<size_t>(from - 1), static_cast<size_t>(count));
}

// The count rounded to single precision, as counts have always been read;
// beyond 2^24, where single precision no longer holds every whole number
// (and the vertex loop would never end), it keeps double precision.
double vertexCountOf(long double value) {
  if (std::fabs(value) <= 0x1p24L) return static_cast<float>(value);
  return static_cast<double>(value);
}

// Whole number nearest to the count, ties to even, as a signed 64-bit
// integer whose low 32 bits are kept; 0 outside that range.
int32_t faceCountOf(long double value) {
  const long double rounded = std::nearbyintl(value);  // the default mode rounds ties to even
  if (!(rounded >= -0x1p63L && rounded < 0x1p63L)) return 0;
  const int64_t whole = static_cast<int64_t>(rounded);
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(whole)));
}

// Writes the replacement format line (scratch2) from line2Start on. The
// big-endian text runs as steps 132-141, the little-endian one as 145-154:
// the same actions, 13 step numbers apart.
void writeFormatLine(uint32_t first) {
  run.outputPos = run.line2Start;                                          checkPoint(first);      // 132 / 145
  for (run.loopIndex = 1; run.loopIndex <= static_cast<int32_t>(run.scratch2.size()); ++run.loopIndex) {
    checkPoint(first + 1);                                                                          // 133 / 146
    run.scratch3 = part(run.scratch2, run.loopIndex, 1);                    checkPoint(first + 2);  // 134 / 147
    run.byte1 = static_cast<uint8_t>(run.scratch3[0]);                      checkPoint(first + 3);  // 135 / 148
    writeBytes(outputFile, run.outputPos, &run.byte1, 1);                   checkPoint(first + 4);  // 136 / 149
    run.outputPos += 1;                                                     checkPoint(first + 5);  // 137 / 150
  }
  run.byte1 = 10;                                                           checkPoint(first + 7);  // 139 / 152
  writeBytes(outputFile, run.outputPos, &run.byte1, 1);                     checkPoint(first + 8);  // 140 / 153
  run.outputPos += 1;                                                       checkPoint(first + 9);  // 141 / 154
}

}  // namespace

PassEnd headerPass() {
  run.inputPos = 1;                                                         checkPoint(101);
  run.headerLineNumber = 1;                                                 checkPoint(103);
  run.facts.vertexCount = 0;                                                checkPoint(104);
  run.facts.faceCount = 0;                                                  checkPoint(105);
  run.outputPos = 1;                                                        checkPoint(106);
  run.facts.inputBigEndian = 0;                                             checkPoint(107);
  run.facts.hasTristrips = 0;                                               checkPoint(108);

  for (;;) {
    checkPoint(111);
    const int32_t got = readBytes(inputFile, run.inputPos, &run.byte1, 1);  checkPoint(111);
    // Without this the pass would copy zeros for ever: the only way out is
    // an "end_header" line, and reads past the end never fail.
    if (got <= 0) {
      printLine("Can not read this type of file");                          checkPoint(111);
      printLine("Header has no 'end_header' line");                         checkPoint(111);
      return PassEnd::EndOfRun;
    }
    run.inputPos += 1;                                                      checkPoint(112);
    writeBytes(outputFile, run.outputPos, &run.byte1, 1);                   checkPoint(113);
    run.outputPos += 1;                                                     checkPoint(114);
    run.currentByte = std::string(1, static_cast<char>(run.byte1));         checkPoint(115);
    run.currentByteCode = static_cast<uint8_t>(run.currentByte[0]);         checkPoint(116);
    if (run.currentByteCode != 10) {
      run.currentLine += run.currentByte;                                   checkPoint(178);
      continue;
    }
    checkPoint(117);

    run.currentLine = trimBlanks(run.currentLine);                          checkPoint(118);
    if (run.currentLine == "end_header") {
      checkPoint(119);
      return PassEnd::Next;
    }

    if (run.headerLineNumber == 1) {
      checkPoint(120);
      if (run.currentLine != "ply") {
        checkPoint(121);
        printLine("Can not read this type of file");                        checkPoint(122);
        printLine("Header does not have 'ply' as 1st line");                checkPoint(123);
        // Not a PLY file: there is no line 2 start to rewrite from, and
        // nothing after it could be read as this layout.
        return PassEnd::EndOfRun;
      }
      run.line2Start = static_cast<float>(run.outputPos);                   checkPoint(125);
    }

    if (run.headerLineNumber == 2) {
      checkPoint(128);
      run.scratch1 = part(run.currentLine, 8, 17);                          checkPoint(129);
      if (run.scratch1 != "binary_big_endian") {
        checkPoint(130);
        run.scratch2 = "format binary_big_endian 1.0";                      checkPoint(131);
        writeFormatLine(132);
      } else {
        run.facts.inputBigEndian = 1;                                       checkPoint(143);
        run.scratch2 = "format binary_little_endian 1.0";                   checkPoint(144);
        writeFormatLine(145);
      }
    }

    if (run.headerLineNumber >= 3 && run.currentLine.size() > 13) {
      checkPoint(157);
      run.scratch1 = part(run.currentLine, 1, 7);                           checkPoint(158);
      run.scratch2 = part(run.currentLine, 9, 6);                           checkPoint(159);
      run.scratch3 = part(run.currentLine, 9, 4);                           checkPoint(160);
      if (run.scratch1 == "element") {
        checkPoint(161);
        if (run.scratch2 == "vertex") {
          checkPoint(162);
          run.scratch2 = part(run.currentLine, 16, INT32_MAX);              checkPoint(163);
          run.facts.vertexCount = vertexCountOf(readNumber(run.scratch2));  checkPoint(164);
        }
        if (run.scratch3 == "face") {
          checkPoint(166);
          run.scratch3 = part(run.currentLine, 14, INT32_MAX);              checkPoint(167);
          run.facts.faceCount = faceCountOf(readNumber(run.scratch3));      checkPoint(168);
        }
        if (run.currentLine == "element tristrips 1") {
          checkPoint(170);
          run.facts.hasTristrips = 1;                                       checkPoint(171);
        }
      }
    }

    run.currentLine.clear();                                                checkPoint(175);
    run.headerLineNumber += 1;                                              checkPoint(176);
  }
}
