/*
 * Builds strip PLY files from a plan: the header lines, then vertex records and list entries drawn
 * from one seeded StripValues sequence and written in the plan's byte order. generateStripFile is
 * the one writer. stripFile gathers its pieces in memory and writeStripFile sends them to disk, so
 * both give the same bytes for a plan. converted only flips the order, so a conversion's expected
 * output is regenerated from the same seed, not derived from the input bytes.
 */
#include "support/strip_file.h"

#include <cstdio>

namespace plytest {

ByteOrder otherOrder(ByteOrder order) {
  return order == ByteOrder::Little ? ByteOrder::Big : ByteOrder::Little;
}

std::string formatLine(ByteOrder order) {
  return order == ByteOrder::Little ? "format binary_little_endian 1.0" : "format binary_big_endian 1.0";
}

std::vector<std::string> stripHeaderLines(ByteOrder order, uint64_t vertexCount,
                                          const std::vector<std::string>& comments) {
  std::vector<std::string> lines = {"ply", formatLine(order)};
  lines.insert(lines.end(), comments.begin(), comments.end());
  lines.insert(lines.end(), {"element vertex " + std::to_string(vertexCount), "property float x",
                             "property float y", "property float z", "property uchar red",
                             "property uchar green", "property uchar blue", "element tristrips 1",
                             "property list int int vertex_indices", "end_header"});
  return lines;
}

std::string joinLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

void appendWord(std::string& out, uint32_t value, ByteOrder order) {
  for (int i = 0; i < 4; ++i) {
    // Little endian puts the low byte first (shifts 0, 8, 16, 24) and big endian puts the high
    // byte first (24, 16, 8, 0), so 0x11223344 gives 44 33 22 11 or 11 22 33 44.
    const int shift = order == ByteOrder::Little ? 8 * i : 24 - 8 * i;
    out.push_back(static_cast<char>((value >> shift) & 0xff));
  }
}

void appendVertex(std::string& out, const StripVertex& vertex, ByteOrder order) {
  for (uint32_t value : vertex.values) appendWord(out, value, order);
  for (uint8_t byte : vertex.bytes) out.push_back(static_cast<char>(byte));
}

// A plain linear congruential generator, its high bits folded down: the
// values only need to differ.
uint32_t StripValues::word() {
  state_ = state_ * 1664525u + 1013904223u;
  // The fold matters because the low bits of this generator repeat with short periods: the lowest
  // bit of state_ alone just alternates.
  return state_ ^ (state_ >> 16);
}

StripVertex StripValues::vertex() {
  StripVertex vertex;
  // The three words for x, y and z come before the colour word, so each vertex takes four values
  // from the sequence. The colour word's low three bytes become red, green and blue.
  for (uint32_t& value : vertex.values) value = word();
  const uint32_t colour = word();
  vertex.bytes = {static_cast<uint8_t>(colour), static_cast<uint8_t>(colour >> 8),
                  static_cast<uint8_t>(colour >> 16)};
  return vertex;
}

void generateStripFile(const StripFilePlan& plan, const std::function<void(std::string_view)>& sink) {
  constexpr size_t kPiece = 1 << 20;
  std::string piece = joinLines(stripHeaderLines(plan.order, plan.vertices, plan.comments));
  piece.reserve(kPiece + 64);
  auto flushWhenFull = [&] {
    if (piece.size() >= kPiece) {
      sink(piece);
      piece.clear();
    }
  };
  StripValues values(plan.seed);
  for (uint64_t v = 0; v < plan.vertices; ++v) {
    appendVertex(piece, values.vertex(), plan.order);
    flushWhenFull();
  }
  appendWord(piece, static_cast<uint32_t>(plan.entries), plan.order);
  for (uint64_t e = 0; e < plan.entries; ++e) {
    appendWord(piece, values.word(), plan.order);
    flushWhenFull();
  }
  if (!piece.empty()) sink(piece);
}

std::string stripFile(const StripFilePlan& plan) {
  std::string file;
  generateStripFile(plan, [&file](std::string_view piece) { file += piece; });
  return file;
}

bool writeStripFile(const std::string& path, const StripFilePlan& plan) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  bool written = true;
  generateStripFile(plan, [&](std::string_view piece) {
    // After one short write, written stays false and the short-circuit skips the later writes. The
    // file is still closed, and the result is true only if both the writes and the close
    // succeeded.
    written = written && std::fwrite(piece.data(), 1, piece.size(), file) == piece.size();
  });
  return std::fclose(file) == 0 && written;
}

namespace {

// Up to eight bytes from `at` on, in hex.
std::string hexAt(std::string_view bytes, size_t at) {
  std::string hex;
  char digits[4];
  for (size_t i = at; i < bytes.size() && i < at + 8; ++i) {
    std::snprintf(digits, sizeof digits, "%02x ", static_cast<unsigned char>(bytes[i]));
    hex += digits;
  }
  return hex.empty() ? std::string("(end)") : hex;
}

}  // namespace

std::string firstDifference(std::string_view actual, std::string_view expected, uint64_t offset) {
  size_t at = 0;
  while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
  return "first difference at offset " + std::to_string(offset + at) + ": " + hexAt(actual, at) +
         "instead of " + hexAt(expected, at);
}

StripFilePlan converted(StripFilePlan plan) {
  plan.order = otherOrder(plan.order);
  return plan;
}

}  // namespace plytest
