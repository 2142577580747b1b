// The body pass: checks the counts, reverses the three 4-byte values of each
// vertex record and copies its three single bytes, then reverses the list's
// count and every entry.
//
// The steps move one byte each. While no check is due, the vertex loop and
// the list loop instead move whole blocks: one positioned read, the values
// reversed in memory, one positioned write, and the run state set to where
// the steps would have left it. Wherever the two could part (a block read
// that meets the input's end or fails, a block write that fails or falls
// short) the block is done again by its steps from its first byte, so every
// message and failure report comes from the steps at its exact byte.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "converter/converter.h"
#include "platform/byte_files.h"
#include "platform/run_control.h"
#include "platform/text_grid.h"

// The four-byte reads fill countWord in file order and take it as a
// little-endian integer.
static_assert(std::endian::native == std::endian::little);

// A quarter of a megabyte stays in the processor's cache between the read,
// the reversal and the write; much less costs more system calls.
size_t bodyBlockBytes = kMostBodyBlockBytes;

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

// --- blocks -----------------------------------------------------------------

constexpr size_t kRecordBytes = 15;
constexpr size_t kEntryBytes = 4;

// The one buffer of the pass, whatever the file's size; the reversal of
// records reads one byte past a block's end.
constexpr size_t kBlockSlack = 16;
alignas(64) unsigned char block[kMostBodyBlockBytes + kBlockSlack];

// How many loop iterations after this one the steps still owe a block that
// fell short; the next block is tried only when they are done.
uint64_t stepsOwed = 0;

// Asked at the head of every iteration: a block may be tried there when no
// check is due (no failure pending, no stop or pause asked for) and no
// earlier block is still being done by its steps.
bool blockMayRun() {
  if (stepsOwed != 0) {
    --stepsOwed;
    return false;
  }
  return bodyBlockBytes != 0 && checkDue.load(std::memory_order_relaxed) == 0;
}

// A block fell short: its iterations go to the steps, this one first.
uint64_t owedToSteps(uint64_t items) {
  stepsOwed = items == 0 ? 0 : items - 1;
  return 0;
}

// Whole positions at which adding up to `bytes` one at a time is exact, as
// the steps do it.
bool exactAfter(BytePosition position, size_t bytes) {
  constexpr double kExactLimit = 0x1p53;
  return position >= 1 && position + static_cast<double>(bytes) <= kExactLimit &&
         position == static_cast<double>(static_cast<int64_t>(position));
}

// How many items of itemBytes the next block takes: as many as fit, no more
// than the loop has left.
uint64_t itemsForBlock(size_t itemBytes, uint64_t left) {
  const size_t limit = bodyBlockBytes < kMostBodyBlockBytes ? bodyBlockBytes : kMostBodyBlockBytes;
  const uint64_t fit = limit / itemBytes;
  return left < fit ? left : fit;
}

void reverseWordAt(unsigned char* at) {
  uint32_t value;
  std::memcpy(&value, at, 4);
  value = __builtin_bswap32(value);
  std::memcpy(at, &value, 4);
}

#if defined(__SSE2__)
// The bytes of each 4-byte lane reversed: bytes swapped in each half, then
// the halves.
__m128i reverseLanes(__m128i x) {
  x = _mm_or_si128(_mm_slli_epi16(x, 8), _mm_srli_epi16(x, 8));
  x = _mm_shufflelo_epi16(x, _MM_SHUFFLE(2, 3, 0, 1));
  return _mm_shufflehi_epi16(x, _MM_SHUFFLE(2, 3, 0, 1));
}
__m128i load16(const unsigned char* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); }
void store16(unsigned char* at, __m128i x) { _mm_storeu_si128(reinterpret_cast<__m128i*>(at), x); }
#endif

// The three values of a 15-byte record reversed, its single bytes kept.
void reverseRecord(unsigned char* at) {
  reverseWordAt(at);
  reverseWordAt(at + 4);
  reverseWordAt(at + 8);
}

void reverseRecords(unsigned char* at, size_t count) {
#if defined(__SSE2__)
  // All records but the last sixteen bytes at a time: the sixteenth, the
  // next record's first, goes back as it came. The next record is loaded
  // before this one is stored, so no load waits on an overlapping store.
  if (count > 1) {
    const __m128i values = _mm_setr_epi32(-1, -1, -1, 0);
    __m128i record = load16(at);
    for (; count > 1; --count, at += 15) {
      const __m128i next = load16(at + 15);
      store16(at, _mm_or_si128(_mm_and_si128(values, reverseLanes(record)), _mm_andnot_si128(values, record)));
      record = next;
    }
  }
#endif
  for (; count > 0; --count, at += 15) reverseRecord(at);
}

// Each 4-byte entry reversed.
void reverseEntries(unsigned char* at, size_t count) {
#if defined(__SSE2__)
  for (; count >= 4; count -= 4, at += 16) store16(at, reverseLanes(load16(at)));
#endif
  for (; count > 0; --count, at += 4) reverseWordAt(at);
}

// Up to `left` items of ItemBytes as one block: read, reversed, written.
// Gives the count moved, with `last` holding the last item as it was read
// and both positions moved on; 0 leaves the run state as it was and the
// items owed to the steps.
template <size_t ItemBytes, void (*Reverse)(unsigned char*, size_t)>
uint64_t moveBlock(uint64_t left, uint8_t (&last)[ItemBytes]) {
  const uint64_t items = itemsForBlock(ItemBytes, left);
  const size_t bytes = static_cast<size_t>(items) * ItemBytes;
  if (items == 0 || !exactAfter(run.inputPos, bytes) || !exactAfter(run.outputPos, bytes) ||
      readBlock(inputFile, run.inputPos, block, bytes) != static_cast<ssize_t>(bytes)) {
    return owedToSteps(items);
  }
  std::memcpy(last, block + bytes - ItemBytes, ItemBytes);
  Reverse(block, static_cast<size_t>(items));
  if (writeBlock(outputFile, run.outputPos, block, bytes) != static_cast<ssize_t>(bytes)) {
    return owedToSteps(items);
  }
  run.inputPos += static_cast<double>(bytes);
  run.outputPos += static_cast<double>(bytes);
  return items;
}

// A value's bytes in byte1 to byte4 in file order, as reverseWordRead
// leaves them.
void holdValue(const uint8_t* value) {
  run.byte1 = value[0];
  run.byte2 = value[1];
  run.byte3 = value[2];
  run.byte4 = value[3];
}

// Up to `left` vertex records (three values, three single bytes) as one
// block. Their steps would leave the last record's bytes in byte1 to byte4
// (byte1 its last single byte, byte2 to byte4 the last three bytes of its
// third value) and loopIndex as the second inner loop's last test left it.
uint64_t vertexBlock(uint64_t left) {
  uint8_t last[kRecordBytes];
  const uint64_t records = moveBlock<kRecordBytes, reverseRecords>(left, last);
  if (records == 0) return 0;
  holdValue(last + 8);
  run.byte1 = last[14];
  run.loopIndex = 4;
  return records;
}

// Up to `left` list entries as one block; byte1 to byte4 end as the last
// entry's bytes in input order.
uint64_t entryBlock(uint64_t left) {
  uint8_t last[kEntryBytes];
  const uint64_t entries = moveBlock<kEntryBytes, reverseEntries>(left, last);
  if (entries != 0) holdValue(last);
  return entries;
}

// The vertex loop's iterations from counter on (the loop's test holds for
// counter): every one up to the floor of the count, or no end in sight.
uint64_t vertexIterationsLeft(uint64_t counter, double count) {
  if (count >= 0x1p64) return UINT64_MAX;
  return static_cast<uint64_t>(count) - counter + 1;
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

  stepsOwed = 0;
  const double vertexBound = run.facts.vertexCount;
  for (run.vertexIndex = 1; withinVertexCount(run.vertexIndex, vertexBound); run.vertexIndex += 1) {
    if (blockMayRun()) {
      const uint64_t moved = vertexBlock(vertexIterationsLeft(run.vertexIndex, vertexBound));
      if (moved != 0) {
        run.vertexIndex += moved - 1;
        continue;
      }
    }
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

  stepsOwed = 0;
  const int64_t entryBound = run.facts.faceCount;
  for (int64_t value = 1;; value = static_cast<int64_t>(run.loopIndex) + 1) {
    run.loopIndex = low32(value);
    if (value > entryBound) break;
    if (blockMayRun()) {
      const uint64_t moved = entryBlock(static_cast<uint64_t>(entryBound - value + 1));
      if (moved != 0) {
        run.loopIndex = low32(value + static_cast<int64_t>(moved) - 1);
        continue;
      }
    }
    checkPoint(251);
    if (!reverseWordRead(260)) return PassEnd::EndOfRun;
    reverseWordWrite(269);
  }
  return PassEnd::Next;
}
