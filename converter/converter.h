// The converter: the run driver, the header pass and the body pass, plain
// sequential procedures over one run state. Every step ends at a check point
// that carries the step's number.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/byte_files.h"

// The file numbers the two files are entered under.
constexpr int32_t inputFile = 12;
constexpr int32_t outputFile = 13;

// What the header pass hands to the body pass.
struct HeaderFacts {
  double vertexCount = 0;  // single precision up to 2^24, double beyond: whole counts up to 2^53 stay exact
  int32_t faceCount = 0;
  float inputBigEndian = 0;  // flag, 0 or 1
  float hasTristrips = 0;    // flag, 0 or 1
};

// The run state: every value the steps share, zero or empty when the first
// step begins.
struct RunState {
  std::string inputName;
  std::string outputName;
  BytePosition inputPos = 0;
  BytePosition outputPos = 0;
  double headerLineNumber = 0;
  std::string currentLine;
  float line2Start = 0;
  BytePosition countWordPos = 0;
  int32_t countWord = 0;
  HeaderFacts facts;
  uint8_t byte1 = 0, byte2 = 0, byte3 = 0, byte4 = 0;
  std::string currentByte;
  float currentByteCode = 0;
  std::string scratch1, scratch2, scratch3;
  int32_t loopIndex = 0;
  uint64_t vertexIndex = 0;  // the vertex loop's counter, from 1
};
extern RunState run;

// How a pass hands back to the driver.
enum class PassEnd {
  Next,       // go on with the next step of the driver
  EndOfRun,   // continue at step 283
};

// Removes the blanks (byte 32) at both ends and nothing else.
std::string trimBlanks(std::string_view text);

// Prints a message as a line of its own: printPiece, then endLine.
void printLine(std::string_view piece);

PassEnd headerPass();  // steps 101 to 178
PassEnd bodyPass();    // steps 182 to 276

// While no check is due, the body pass moves the vertex records and the list
// entries a block of at most this many bytes at a time (whole records and
// entries; values above kMostBodyBlockBytes count as that): the state it
// reaches is the one the steps would reach. 0 leaves every byte to its steps.
extern size_t bodyBlockBytes;
constexpr size_t kMostBodyBlockBytes = size_t{256} << 10;

// The tool thread's whole run: steps 77 to 283. Never returns.
[[noreturn]] void runDriver();
// Step 283's end of run: files closed, "Press any key to continue", a key.
[[noreturn]] void endOfRun();
