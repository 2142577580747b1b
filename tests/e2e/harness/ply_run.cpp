/*
 * Builds the bytes, headers and expected outputs of triangle-strip test files through the plytest
 * writer, and drives the tool's two-prompt dialogue through an App. Screen checks go through
 * App::waitForRow and waitForScreen on the decoded 80x25 text, and box captions are read back from
 * the "[caption] text" records on stderr. For large files, duringALargeConversion writes big.ply,
 * brings a fresh App to the output prompt with "out.ply" typed, and hands a LargeConversion to the
 * test's round. The round's underWay judges from out.ply's size whether its request landed
 * mid-conversion, and matchesStripFile then streams the file against its plan.
 */
#include "e2e/harness/ply_run.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string_view>

namespace e2e {

std::string word(uint32_t value, Order order) {
  std::string bytes;
  plytest::appendWord(bytes, value, order);
  return bytes;
}

std::string vertexBytes(const Vertex& vertex, Order order) {
  std::string bytes;
  plytest::appendVertex(bytes, vertex, order);
  return bytes;
}

std::string body(const std::vector<Vertex>& vertices, const std::vector<uint32_t>& entries,
                 Order order) {
  std::string bytes;
  // 15 bytes a vertex (three 4-byte values and three colour bytes), 4 an entry and 4 for the
  // count: 2 vertices and 3 entries reserve 30 + 12 + 4 = 46 bytes.
  bytes.reserve(vertices.size() * 15 + entries.size() * 4 + 4);
  for (const Vertex& vertex : vertices) plytest::appendVertex(bytes, vertex, order);
  // The list's count sits between the vertex records and its entries, in the same byte order as
  // both.
  plytest::appendWord(bytes, static_cast<uint32_t>(entries.size()), order);
  for (uint32_t entry : entries) plytest::appendWord(bytes, entry, order);
  return bytes;
}

namespace {

// stripHeader, sample and the large-conversion plans all use this one list, so headers and
// expected outputs built here agree on their comment lines.
const std::vector<std::string> kComments = {"comment written by the end-to-end tests"};

}  // namespace

std::vector<std::string> stripHeader(Order order, size_t vertexCount) {
  return plytest::stripHeaderLines(order, vertexCount, kComments);
}

// The lines come by value, so the caller's header is left as it was; at(1) throws
// std::out_of_range when there are fewer than two lines.
std::string withFormatLine(std::vector<std::string> lines, const std::string& formatLine) {
  lines.at(1) = formatLine;
  return joinLines(lines);
}

// Each call starts a fresh StripValues from the seed, so the same count and seed always give the
// same vertices.
std::vector<Vertex> someVertices(size_t count, uint32_t seed) {
  plytest::StripValues values(seed);
  std::vector<Vertex> vertices(count);
  for (Vertex& vertex : vertices) vertex = values.vertex();
  return vertices;
}

std::vector<uint32_t> someEntries(size_t count, uint32_t seed) {
  plytest::StripValues values(seed);
  std::vector<uint32_t> entries(count);
  for (uint32_t& entry : entries) entry = values.word();
  return entries;
}

::testing::AssertionResult enterNames(App& app, const std::string& input,
                                      const std::string& output) {
  // The if-initialiser hands back the failed result itself, so its message with the last screen
  // reaches the test; rows 9 and 11 hold only for a fresh run.
  if (auto shown = app.waitForRow(9, " ENTER BINARY PLY (.PLY) file: "); !shown) return shown;
  app.type(input + "\n");
  if (auto shown = app.waitForRow(11, " Enter name of ouput 3D file (.PLY) "); !shown) return shown;
  app.type(output + "\n");
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult waitForEndOfRun(App& app, int firstRow,
                                           const std::vector<std::string>& rows,
                                           Millis timeout) {
  return app.waitForScreen(
      [&](const Screen& screen) {
        // screen[24] is row 25; the end message must be there before any other row is compared.
        if (trimRight(screen[24]) != "Press any key to continue") return false;
        // Rows past the end of rows must be empty: with firstRow 20 and two rows, rows 20 and 21
        // must match them and rows 22 to 24 must be blank.
        for (int row = firstRow; row <= 24; ++row) {
          const size_t i = static_cast<size_t>(row - firstRow);
          const std::string wanted = i < rows.size() ? trimRight(rows[i]) : "";
          if (trimRight(screen[static_cast<size_t>(row - 1)]) != wanted) return false;
        }
        return true;
      },
      timeout);
}

std::vector<std::string> shownBoxes(const App& app) {
  std::vector<std::string> captions;
  const std::string log = app.stderrText();
  // Splits stderr at line feeds; a last line without one still counts.
  for (size_t start = 0; start < log.size();) {
    size_t end = log.find('\n', start);
    if (end == std::string::npos) end = log.size();
    const std::string line = log.substr(start, end - start);
    const size_t close = line.find("] ");
    // A line counts only when it starts with '[' and holds "] "; "[Error] bad file" gives the
    // caption "Error".
    if (line.starts_with("[") && close != std::string::npos) {
      captions.push_back(line.substr(1, close - 1));
    }
    start = end + 1;
  }
  return captions;
}

::testing::AssertionResult sameBytes(const std::string& actual, const std::string& expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << actual.size() << " bytes where " << expected.size()
         << " were expected; " << plytest::firstDifference(actual, expected, 0);
}

::testing::AssertionResult matchesStripFile(const std::string& path,
                                            const plytest::StripFilePlan& plan, Extent extent) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return ::testing::AssertionFailure() << "cannot read " << path;
  // compared counts the file bytes read so far, expectedSize every byte the plan generates; the
  // callback keeps adding to expectedSize after a difference or the file's end, so the message can
  // give the full expected size.
  uint64_t compared = 0;
  uint64_t expectedSize = 0;
  std::string piece;
  std::string difference;
  plytest::generateStripFile(plan, [&](std::string_view expected) {
    expectedSize += expected.size();
    if (!difference.empty() || !file) return;
    piece.resize(expected.size());
    file.read(piece.data(), static_cast<std::streamsize>(expected.size()));
    // A short read at the end of the file shrinks piece, so only the bytes the file has are
    // compared with the start of expected.
    piece.resize(static_cast<size_t>(file.gcount()));
    if (piece != expected.substr(0, piece.size())) {
      difference = plytest::firstDifference(piece, expected, compared);
    }
    compared += piece.size();
  });
  std::error_code error;
  // The error_code form returns uintmax_t(-1) on failure instead of throwing, and that value fails
  // the size check below.
  const uintmax_t size = std::filesystem::file_size(path, error);
  const bool shorter = compared < expectedSize;
  // Prefix passes a 1000-byte file whose bytes match the first 1000 of 5000 expected; Whole needs
  // every expected byte read, and neither allows a file longer than the plan.
  if (difference.empty() && size <= expectedSize && (extent == Extent::Prefix || !shorter)) {
    return ::testing::AssertionSuccess();
  }
  auto failure = ::testing::AssertionFailure()
                 << path << " holds " << size << " bytes where "
                 << (extent == Extent::Prefix ? "a prefix of " : "") << expectedSize
                 << " were expected";
  if (!difference.empty()) failure << "; " << difference;
  return failure;
}

::testing::AssertionResult pressKeyToEnd(App& app) {
  app.key({"space"});
  // The tool gets 10 seconds after the key to exit before the run counts as hung.
  const std::optional<int> status = app.waitExit(Millis(10000));
  if (!status) return ::testing::AssertionFailure() << "still running after the key";
  if (*status != 0) return ::testing::AssertionFailure() << "exit status " << *status;
  return ::testing::AssertionSuccess();
}

uintmax_t LargeConversion::outputSize() const {
  std::error_code error;
  const uintmax_t size = std::filesystem::file_size(app.path("out.ply"), error);
  // A missing out.ply reads as 0 rather than as an error.
  return error ? 0 : size;
}

bool LargeConversion::underWay(uintmax_t size, const std::string& request) {
  // The output's header is the input's written in the other byte order, so its length is measured
  // from that header.
  const uint64_t header =
      joinLines(plytest::stripHeaderLines(plytest::otherOrder(input.order), input.vertices,
                                          input.comments))
          .size();
  // With a 200-byte header, 10 vertices and 5 entries: whole = 200 + 150 + 4 + 20 = 374, and any
  // size from 201 to 373 counts as under way.
  const uint64_t whole = header + input.vertices * 15 + 4 + input.entries * 4;
  if (size > header && size < whole) return true;
  // A size of at least whole means the conversion had finished; a size up to the header means it
  // had not yet written any body.
  missed = request + (size >= whole ? " came after the conversion had ended: the file is too small"
                                    : " came before the conversion had begun");
  missed += " (out.ply held " + std::to_string(size) + " of " + std::to_string(whole) + " bytes)";
  return false;
}

::testing::AssertionResult LargeConversion::output(Extent extent) const {
  return matchesStripFile(app.path("out.ply"), plytest::converted(input), extent);
}

namespace {

// The conversion starts within a few milliseconds of the Return here and
// runs at 1 to 3 GB/s, and a stop takes hold up to 16 ms after it is asked
// for (the housekeeping pass's period): the first round is meant to do on an
// idle machine, the later ones on a busy or a faster one. The input and the
// output together stay under a gigabyte.
struct Round {
  uint64_t megabytes;
  // The time from the Return that starts the conversion to the request.
  Millis delay;
};
constexpr Round kRounds[] = {{64, Millis(5)}, {160, Millis(15)}, {400, Millis(40)}};

}  // namespace

void duringALargeConversion(const std::function<void(LargeConversion&)>& round) {
  std::string misses;
  for (size_t i = 0; i < std::size(kRounds); ++i) {
    // Megabytes to bytes: 64 << 20 = 67108864.
    const uint64_t bytes = kRounds[i].megabytes << 20;
    // Three quarters vertex records, a quarter list.
    const plytest::StripFilePlan input{Order::Little, bytes / 20, bytes / 16,
                                       static_cast<uint32_t>(31 + i), kComments};
    // Each round gets its own App and so its own folder and process.
    App app;
    LargeConversion conversion{app, input, kRounds[i].delay, ""};
    // ASSERT_TRUE leaves this function, ending all rounds, when the file cannot be written.
    ASSERT_TRUE(plytest::writeStripFile(app.path("big.ply"), input));
    app.start();
    ASSERT_TRUE(app.waitForRow(9, kInputPrompt));
    app.type("big.ply\n");
    ASSERT_TRUE(app.waitForRow(11, kOutputPrompt));
    // No Return here: the round sends it together with its request.
    app.type("out.ply");
    // Row 12 echoes the typed name, showing the keys reached the tool before the round begins.
    ASSERT_TRUE(app.waitForRow(12, "? out.ply"));

    round(conversion);
    // A folder kept after a failure keeps the output of the round that
    // failed, not hundreds of megabytes more: the input can be made again
    // from its plan, and a round that missed proves nothing.
    std::error_code ignored;
    std::filesystem::remove(app.path("big.ply"), ignored);
    // Stops at the first round that left missed empty, or at a fatal failure, keeping that round's
    // out.ply.
    if (::testing::Test::HasFatalFailure() || conversion.missed.empty()) return;
    // A missed round's output goes before the next, larger round writes its own.
    std::filesystem::remove(app.path("out.ply"), ignored);
    const std::string miss = "round " + std::to_string(i + 1) + " (" +
                             std::to_string(kRounds[i].megabytes) + " MB, the request " +
                             std::to_string(kRounds[i].delay.count()) +
                             " ms behind the Return): " + conversion.missed;
    std::cout << miss << "\n";
    misses += "\n" + miss;
  }
  // Reached only when every round missed.
  ADD_FAILURE() << "no round's request landed while the file was converted:" << misses;
}

Sample sample(size_t vertices, size_t entries, uint32_t seed) {
  const plytest::StripFilePlan plan{Order::Little, vertices, entries, seed, kComments};
  // The input's file and the file its converted plan describes: the same values in the other byte
  // order.
  return {plytest::stripFile(plan), plytest::stripFile(plytest::converted(plan))};
}

const char kInputPrompt[] = " ENTER BINARY PLY (.PLY) file: ";
const char kOutputPrompt[] = " Enter name of ouput 3D file (.PLY) ";
const char kEndMessage[] = "Press any key to continue";

// A static local is built on first call, so constants in other files may be initialised from it at
// start-up in any order.
const std::vector<std::string>& bannerRows() {
  static const std::vector<std::string> rows = {
      "Software by Tobin Ardley tobin.ardley@example.com",
      "Input files and output files must be 8 characters prefix ",
      "and 3 character suffix (DOS standard). ",
      " Beta software use at your own risk.",
      "",
      " This program will only read BINARY ply files ",
      " it will NOT read ASCII ply files. The output will",
      " be 3 files: one VRML, one Inventor and one STL ",
      kInputPrompt,
  };
  return rows;
}

}  // namespace e2e
