// What the end-to-end tests of the conversion share: triangle-strip files
// built from values, and the dialogue that names the two files.
//
// The files come from the shared writer of test files: a file is described
// by its values, so the expected output is the same values written in the
// other byte order.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "e2e/harness/app.h"
#include "support/strip_file.h"

namespace e2e {

using Order = plytest::ByteOrder;
// Three 4-byte values (x, y, z) and three single bytes (red, green, blue).
using Vertex = plytest::StripVertex;
using plytest::joinLines;

std::string word(uint32_t value, Order order);
std::string vertexBytes(const Vertex& vertex, Order order);
// The vertex records, the list's count and its entries.
std::string body(const std::vector<Vertex>& vertices, const std::vector<uint32_t>& entries,
                 Order order);

// The strip header of the shared test files, with one comment line.
std::vector<std::string> stripHeader(Order order, size_t vertexCount);
// The lines with line 2 swapped for formatLine, each ended by a line feed.
std::string withFormatLine(std::vector<std::string> lines, const std::string& formatLine);

// Values that differ in every byte, from a fixed seed, so a byte out of place
// shows.
std::vector<Vertex> someVertices(size_t count, uint32_t seed);
std::vector<uint32_t> someEntries(size_t count, uint32_t seed);

// A little-endian strip file and what the tool must make of it. Its header
// has no face element, so the body pass says "FACE NOT FOUND!" and goes on.
struct Sample {
  std::string input;
  std::string output;
};
Sample sample(size_t vertices, size_t entries, uint32_t seed);

// The tool's own texts, as the window shows them.
extern const char kInputPrompt[];
extern const char kOutputPrompt[];
extern const char kEndMessage[];
// Rows 1 to 9 of a fresh run: the banner and the input prompt. A function,
// so tests may build their own constants from it at start-up.
const std::vector<std::string>& bannerRows();

// Types both names at their prompts (rows 9 and 11 of a fresh run).
::testing::AssertionResult enterNames(App& app, const std::string& input,
                                      const std::string& output);

// Waits for the end of run's message on row 25 with rows from firstRow on
// reading rows (trailing blanks aside) and every other row below firstRow
// empty.
::testing::AssertionResult waitForEndOfRun(App& app, int firstRow,
                                           const std::vector<std::string>& rows,
                                           Millis timeout = Millis(20000));

// The captions of every box the run has shown so far, in order, from the
// "[caption] text" records on stderr.
std::vector<std::string> shownBoxes(const App& app);

// Byte-for-byte equality that names the first difference instead of printing
// a megabyte.
::testing::AssertionResult sameBytes(const std::string& actual, const std::string& expected);

// Ends the run with one key and expects exit status 0.
::testing::AssertionResult pressKeyToEnd(App& app);

// The file at path against the strip file plan describes: all of it, or
// (prefix) as much of it as the file holds. Both are read a megabyte at a
// time, so a file of hundreds of megabytes is never held whole; a failure
// names the first difference.
enum class Extent { Whole, Prefix };
::testing::AssertionResult matchesStripFile(const std::string& path,
                                            const plytest::StripFilePlan& plan, Extent extent);

// A stop, a pause or keys that must land while a file is converted. The
// tool converts at the speed of a copy, so the request goes in the same
// xdotool call as the Return that starts the conversion, `delay` behind it;
// a round whose request came before the conversion began or after it ended
// proves nothing, and the next round tries a larger file with a longer delay.
struct LargeConversion {
  App& app;
  plytest::StripFilePlan input;  // big.ply; the output is out.ply
  Millis delay;
  std::string missed;  // set by underWay: why this round proves nothing

  // out.ply as it stands, 0 when missing.
  uintmax_t outputSize() const;
  // True when out.ply, at this size, had more than its header and less than
  // the whole output. Otherwise records in missed what the request (named as
  // in "the close") met.
  bool underWay(uintmax_t size, const std::string& request);
  ::testing::AssertionResult output(Extent extent) const;
};

// Runs round on a fresh App that shows "out.ply" typed at the output prompt,
// not yet entered, until a round's request lands while the conversion runs
// (the round leaves missed empty). Fails, with every round's miss, when none
// does.
void duringALargeConversion(const std::function<void(LargeConversion&)>& round);

}  // namespace e2e
