#include "e2e/harness/ply_run.h"

#include <cstdio>
#include <optional>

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
  bytes.reserve(vertices.size() * 15 + entries.size() * 4 + 4);
  for (const Vertex& vertex : vertices) plytest::appendVertex(bytes, vertex, order);
  plytest::appendWord(bytes, static_cast<uint32_t>(entries.size()), order);
  for (uint32_t entry : entries) plytest::appendWord(bytes, entry, order);
  return bytes;
}

namespace {

const std::vector<std::string> kComments = {"comment written by the end-to-end tests"};

}  // namespace

std::vector<std::string> stripHeader(Order order, size_t vertexCount) {
  return plytest::stripHeaderLines(order, vertexCount, kComments);
}

std::string withFormatLine(std::vector<std::string> lines, const std::string& formatLine) {
  lines.at(1) = formatLine;
  return joinLines(lines);
}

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
        if (trimRight(screen[24]) != "Press any key to continue") return false;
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
  for (size_t start = 0; start < log.size();) {
    size_t end = log.find('\n', start);
    if (end == std::string::npos) end = log.size();
    const std::string line = log.substr(start, end - start);
    const size_t close = line.find("] ");
    if (line.starts_with("[") && close != std::string::npos) {
      captions.push_back(line.substr(1, close - 1));
    }
    start = end + 1;
  }
  return captions;
}

::testing::AssertionResult sameBytes(const std::string& actual, const std::string& expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  size_t at = 0;
  while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
  auto around = [at](const std::string& bytes) {
    std::string hex;
    char digits[4];
    for (size_t i = at; i < bytes.size() && i < at + 8; ++i) {
      std::snprintf(digits, sizeof digits, "%02x ", static_cast<unsigned char>(bytes[i]));
      hex += digits;
    }
    return hex.empty() ? std::string("(end)") : hex;
  };
  return ::testing::AssertionFailure()
         << actual.size() << " bytes where " << expected.size() << " were expected; first "
         << "difference at offset " << at << ": " << around(actual) << "instead of "
         << around(expected);
}

::testing::AssertionResult pressKeyToEnd(App& app) {
  app.key({"space"});
  const std::optional<int> status = app.waitExit(Millis(10000));
  if (!status) return ::testing::AssertionFailure() << "still running after the key";
  if (*status != 0) return ::testing::AssertionFailure() << "exit status " << *status;
  return ::testing::AssertionSuccess();
}

Sample sample(size_t vertices, size_t entries, uint32_t seed) {
  const plytest::StripFileSpec spec{Order::Little, vertices, entries, seed, kComments};
  return {plytest::stripFile(spec), plytest::stripFile(plytest::converted(spec))};
}

const char kInputPrompt[] = " ENTER BINARY PLY (.PLY) file: ";
const char kOutputPrompt[] = " Enter name of ouput 3D file (.PLY) ";
const char kEndMessage[] = "Press any key to continue";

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
