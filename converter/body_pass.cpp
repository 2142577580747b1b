// The body pass: checks the counts, reverses the three 4-byte values of each
// vertex record and copies its three single bytes, then reverses the list's
// count and every entry.
#include <bit>
#include <cstdint>
#include <string_view>

#include "converter/converter.h"
#include "platform/byte_files.h"
#include "platform/run_control.h"
#include "platform/text_grid.h"

// The four-byte reads fill countWord in file order and take it as a
// little-endian integer.
static_assert(std::endian::native == std::endian::little);

namespace {

// One byte of the input at inputPos. False when the input has ended there:
// going on would read zeros and write them for as long as the counts ask,
// which turns a short or damaged file into a "converted" one.
bool readInputByte(uint8_t& into, uint32_t step) {
  const int32_t got = readBytes(inputFile, run.inputPos, &into, 1);         checkPoint(step);
  if (got == 0) {
    printLine("UNEXPECTED END OF FILE!");                                   checkPoint(step);
    return false;
  }
  return true;
}

// The read half of reverseWord, steps first to first + 7. A value whose
// fourth byte is missing is not written.
bool reverseWordRead(uint32_t first) {
  if (!readInputByte(run.byte1, first)) return false;
  run.inputPos += 1;                                                        checkPoint(first + 1);
  if (!readInputByte(run.byte2, first + 2)) return false;
  run.inputPos += 1;                                                        checkPoint(first + 3);
  if (!readInputByte(run.byte3, first + 4)) return false;
  run.inputPos += 1;                                                        checkPoint(first + 5);
  if (!readInputByte(run.byte4, first + 6)) return false;
  run.inputPos += 1;                                                        checkPoint(first + 7);
  return true;
}

// The write half of reverseWord, steps first to first + 7.
void reverseWordWrite(uint32_t first) {
  writeBytes(outputFile, run.outputPos, &run.byte4, 1);                     checkPoint(first);
  run.outputPos += 1;                                                       checkPoint(first + 1);
  writeBytes(outputFile, run.outputPos, &run.byte3, 1);                     checkPoint(first + 2);
  run.outputPos += 1;                                                       checkPoint(first + 3);
  writeBytes(outputFile, run.outputPos, &run.byte2, 1);                     checkPoint(first + 4);
  run.outputPos += 1;                                                       checkPoint(first + 5);
  writeBytes(outputFile, run.outputPos, &run.byte1, 1);                     checkPoint(first + 6);
  run.outputPos += 1;                                                       checkPoint(first + 7);
}

// The vertex loop's test, exact for every count: the count is never made an
// integer, since 1e19 or an infinity has no integer to become.
bool withinVertexCount(uint64_t counter, double count) {
  if (!(count >= 1)) return false;                     // below 1, or not a number
  if (count >= 0x1p64) return true;                    // beyond any counter
  return counter <= static_cast<uint64_t>(count);      // floor of the count
}

// The low 32 bits of a 64-bit running value.
int32_t low32(int64_t value) {
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(value)));
}

}  // namespace

PassEnd bodyPass() {
  checkPoint(182);
  if (run.facts.vertexCount == 0) {
    checkPoint(182);
    printLine("VERTEX NOT FOUND!");                                         checkPoint(182);
  }
  if (run.facts.faceCount == 0) {
    checkPoint(183);
    printLine("FACE NOT FOUND!");                                           checkPoint(183);
  }
  if (run.facts.vertexCount == 0 || run.facts.faceCount == 0) {
    checkPoint(184);
    if (run.facts.hasTristrips == 0) {
      checkPoint(185);
      printLine("CAN NOT PROCESS FILE");                                    checkPoint(186);
      return PassEnd::EndOfRun;
    }
  }

  const double vertexBound = run.facts.vertexCount;
  for (run.vertexIndex = 1; withinVertexCount(run.vertexIndex, vertexBound); run.vertexIndex += 1) {
    checkPoint(193);
    for (int64_t value = 1;; value = static_cast<int64_t>(run.loopIndex) + 1) {
      run.loopIndex = low32(value);
      if (value > 3) break;
      checkPoint(194);
      if (!reverseWordRead(195)) return PassEnd::EndOfRun;
      reverseWordWrite(204);
    }
    for (int64_t value = 1;; value = static_cast<int64_t>(run.loopIndex) + 1) {
      run.loopIndex = low32(value);
      if (value > 3) break;
      checkPoint(213);
      if (!readInputByte(run.byte1, 214)) return PassEnd::EndOfRun;
      run.inputPos += 1;                                                    checkPoint(215);
      writeBytes(outputFile, run.outputPos, &run.byte1, 1);                 checkPoint(216);
      run.outputPos += 1;                                                   checkPoint(217);
    }
  }

  if (run.facts.inputBigEndian == 0) {
    checkPoint(221);
    // A short count keeps its zero fill here; the one-byte reads below then
    // meet the end.
    readBytes(inputFile, run.inputPos, &run.countWord, 4);                  checkPoint(222);
    run.facts.faceCount = run.countWord;                                    checkPoint(223);
  }
  if (!reverseWordRead(226)) return PassEnd::EndOfRun;
  run.countWordPos = run.outputPos;                                         checkPoint(235);
  reverseWordWrite(237);
  if (run.facts.inputBigEndian == 1) {
    checkPoint(246);
    // The reversed bytes just written are the count as a little-endian word.
    readBytes(outputFile, run.countWordPos, &run.countWord, 4);             checkPoint(247);
    run.facts.faceCount = run.countWord;                                    checkPoint(248);
  }

  const int64_t entryBound = run.facts.faceCount;
  for (int64_t value = 1;; value = static_cast<int64_t>(run.loopIndex) + 1) {
    run.loopIndex = low32(value);
    if (value > entryBound) break;
    checkPoint(251);
    if (!reverseWordRead(260)) return PassEnd::EndOfRun;
    reverseWordWrite(269);
  }
  return PassEnd::Next;
}
