/*
 * Turns PLY models into file bytes through the shared plytest writer, draws random models, and
 * decodes such bytes back with a separate reader, so a test can compare a converted file with the
 * model it expects. decodePly splits the header into lines up to end_header, takes the byte order
 * from the format line and the vertex count from the element line, and then reads vertex records
 * of 15 bytes each (the size its length check assumes), a 32-bit count and that many 32-bit
 * indices. hexBytes and toHex turn bytes to and from blank-separated hex pairs for writing and
 * showing test data.
 */
#include "unit/support/ply_model.h"

#include <cstdio>
#include <stdexcept>

namespace {

// Assembles four bytes starting at `at` into a word: bytes 01 02 03 04 give 0x01020304 big-endian
// and 0x04030201 little-endian. The caller has already checked the length.
uint32_t wordAt(std::string_view bytes, size_t at, bool bigEndian) {
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) {
    const uint32_t byte = static_cast<uint8_t>(bytes[at + i]);
    value |= byte << (bigEndian ? 24 - 8 * i : 8 * i);
  }
  return value;
}

}  // namespace

std::string buildPly(const PlyModel& model) {
  const plytest::ByteOrder order = model.bigEndian ? plytest::ByteOrder::Big : plytest::ByteOrder::Little;
  std::string out = plytest::joinLines(plytest::stripHeaderLines(order, model.vertices.size(), model.comments));
  for (const PlyVertex& vertex : model.vertices) plytest::appendVertex(out, vertex, order);
  // The index count goes before the entries as one word in the same byte order, which is where
  // decodePly reads it.
  plytest::appendWord(out, static_cast<uint32_t>(model.indices.size()), order);
  for (int32_t index : model.indices) plytest::appendWord(out, static_cast<uint32_t>(index), order);
  return out;
}

PlyModel randomPly(std::mt19937& random, int maxVertices, int maxIndices) {
  PlyModel model;
  model.bigEndian = (random() & 1) != 0;
  const int comments = static_cast<int>(random() % 3);
  for (int i = 0; i < comments; ++i) {
    // Each comment is one letter repeated 0 to 39 times after "comment ".
    model.comments.push_back("comment " + std::string(random() % 40, static_cast<char>('a' + random() % 26)));
  }
  // Sizes range from 0 up to the limit inclusive, so empty models can occur.
  model.vertices.resize(random() % (maxVertices + 1));
  for (PlyVertex& vertex : model.vertices) {
    for (uint32_t& value : vertex.values) value = static_cast<uint32_t>(random());
    for (uint8_t& byte : vertex.bytes) byte = static_cast<uint8_t>(random());
  }
  model.indices.resize(random() % (maxIndices + 1));
  // Indices cover the whole 32-bit range, negatives included, and are written as raw words.
  for (int32_t& index : model.indices) index = static_cast<int32_t>(random());
  return model;
}

std::optional<PlyModel> decodePly(std::string_view bytes) {
  PlyModel model;
  std::vector<std::string> lines;
  size_t at = 0;
  for (;;) {
    const size_t end = bytes.find('\n', at);
    // No newline was found before end_header, so this is not a file of this layout.
    if (end == std::string_view::npos) return std::nullopt;
    lines.emplace_back(bytes.substr(at, end - at));
    at = end + 1;
    if (lines.back() == "end_header") break;
  }
  // At least "ply", the format line and end_header are needed.
  if (lines.size() < 3 || lines[0] != "ply") return std::nullopt;
  if (lines[1] == "format binary_big_endian 1.0") {
    model.bigEndian = true;
  } else if (lines[1] != "format binary_little_endian 1.0") {
    return std::nullopt;
  }
  long long vertexCount = -1;
  // Other header lines are not checked, and a later "element vertex" line replaces an earlier
  // count.
  for (size_t i = 2; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (line.rfind("comment ", 0) == 0) {
      model.comments.push_back(line);
    } else if (line.rfind("element vertex ", 0) == 0) {
      vertexCount = std::stoll(line.substr(15));
    }
  }
  if (vertexCount < 0) return std::nullopt;
  // The length is checked before any record is read: each vertex takes 15 bytes plus 4 for the
  // index count, so 2 vertices need 34 bytes after the header.
  if (bytes.size() < at + 15 * static_cast<size_t>(vertexCount) + 4) return std::nullopt;
  for (long long v = 0; v < vertexCount; ++v) {
    PlyVertex vertex;
    for (uint32_t& value : vertex.values) {
      value = wordAt(bytes, at, model.bigEndian);
      at += 4;
    }
    for (uint8_t& byte : vertex.bytes) byte = static_cast<uint8_t>(bytes[at++]);
    model.vertices.push_back(vertex);
  }
  const int32_t count = static_cast<int32_t>(wordAt(bytes, at, model.bigEndian));
  at += 4;
  // The indices must end the file exactly, so extra or missing bytes reject it. A count word with
  // the top bit set reads as negative and is rejected too.
  if (count < 0 || bytes.size() != at + 4 * static_cast<size_t>(count)) return std::nullopt;
  for (int32_t i = 0; i < count; ++i) {
    model.indices.push_back(static_cast<int32_t>(wordAt(bytes, at, model.bigEndian)));
    at += 4;
  }
  return model;
}

// Blanks are skipped wherever they are, so "0aff" and "0a ff" give the same two bytes. Each pair
// is parsed by std::stoi in base 16, and a lone digit at the end throws.
std::string hexBytes(std::string_view pairs) {
  std::string out;
  size_t at = 0;
  while (at < pairs.size()) {
    if (pairs[at] == ' ') {
      ++at;
      continue;
    }
    if (at + 1 >= pairs.size()) throw std::invalid_argument("odd hex text");
    out.push_back(static_cast<char>(std::stoi(std::string(pairs.substr(at, 2)), nullptr, 16)));
    at += 2;
  }
  return out;
}

std::string toHex(std::string_view bytes) {
  std::string out;
  char pair[4];
  for (char byte : bytes) {
    // Each byte becomes two lowercase hex digits and a blank, which fit the 4-byte buffer with its
    // terminator; the final blank is cut, so "\n\xff" gives "0a ff".
    std::snprintf(pair, sizeof pair, "%02x ", static_cast<unsigned>(static_cast<uint8_t>(byte)));
    out += pair;
  }
  if (!out.empty()) out.pop_back();
  return out;
}
