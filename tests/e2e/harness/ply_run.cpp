#include "e2e/harness/ply_run.h"

#include <cstdio>
#include <optional>

namespace e2e {

std::string word(uint32_t value, Order order) {
  std::string bytes(4, '\0');
  for (int i = 0; i < 4; ++i) {
    const int shift = order == Order::Little ? 8 * i : 8 * (3 - i);
    bytes[static_cast<size_t>(i)] = static_cast<char>((value >> shift) & 0xff);
  }
  return bytes;
}

std::string vertexBytes(const Vertex& vertex, Order order) {
  return word(vertex.x, order) + word(vertex.y, order) + word(vertex.z, order) +
         static_cast<char>(vertex.red) + static_cast<char>(vertex.green) +
         static_cast<char>(vertex.blue);
}

std::string body(const std::vector<Vertex>& vertices, const std::vector<uint32_t>& entries,
                 Order order) {
  std::string bytes;
  bytes.reserve(vertices.size() * 15 + entries.size() * 4 + 4);
  for (const Vertex& vertex : vertices) bytes += vertexBytes(vertex, order);
  bytes += word(static_cast<uint32_t>(entries.size()), order);
  for (uint32_t entry : entries) bytes += word(entry, order);
  return bytes;
}

std::vector<std::string> stripHeader(Order order, size_t vertexCount) {
  return {
      "ply",
      order == Order::Little ? "format binary_little_endian 1.0" : "format binary_big_endian 1.0",
      "comment written by the end-to-end tests",
      "element vertex " + std::to_string(vertexCount),
      "property float x",
      "property float y",
      "property float z",
      "property uchar red",
      "property uchar green",
      "property uchar blue",
      "element tristrips 1",
      "property list int int vertex_indices",
      "end_header",
  };
}

std::string joinLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

std::string withFormatLine(std::vector<std::string> lines, const std::string& formatLine) {
  lines.at(1) = formatLine;
  return joinLines(lines);
}

namespace {

// A plain linear congruential generator: the values only need to differ.
uint32_t next(uint32_t& state) {
  state = state * 1664525u + 1013904223u;
  return state ^ (state >> 16);
}

}  // namespace

std::vector<Vertex> someVertices(size_t count, uint32_t seed) {
  std::vector<Vertex> vertices(count);
  for (Vertex& v : vertices) {
    v.x = next(seed);
    v.y = next(seed);
    v.z = next(seed);
    const uint32_t colour = next(seed);
    v.red = static_cast<uint8_t>(colour);
    v.green = static_cast<uint8_t>(colour >> 8);
    v.blue = static_cast<uint8_t>(colour >> 16);
  }
  return vertices;
}

std::vector<uint32_t> someEntries(size_t count, uint32_t seed) {
  std::vector<uint32_t> entries(count);
  for (uint32_t& entry : entries) entry = next(seed);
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
  const std::vector<Vertex> v = someVertices(vertices, seed);
  const std::vector<uint32_t> e = someEntries(entries, seed + 1);
  return {joinLines(stripHeader(Order::Little, vertices)) + body(v, e, Order::Little),
          joinLines(stripHeader(Order::Big, vertices)) + body(v, e, Order::Big)};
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
