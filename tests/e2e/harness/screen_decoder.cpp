/*
 * Turns a screenshot into text by sampling each 8x16 cell into one byte per pixel row and looking
 * the pattern up in tables built once from kFont. A second table keys every glyph with its cursor
 * row filled in, and is tried only when the plain lookup fails and the cell's cursor row is fully
 * lit.
 */
#include "e2e/harness/screen_decoder.h"

#include <array>
#include <cstdio>
#include <map>
#include <stdexcept>

#include "platform/font.h"

namespace e2e {

namespace {

using Pattern = std::array<uint8_t, kCellHeight>;
// The cell's pixel row counted from 0 at its top.
constexpr int kCursorRow = 14;

struct Glyphs {
  std::map<Pattern, char> plain;       // glyph as drawn
  std::map<Pattern, char> withCursor;  // glyph with the cursor over row 14
};

// Several glyphs can look alike (0, 32 and 255 are all blank): the printable
// ASCII ones are entered first so they win.
const Glyphs& glyphs() {
  // Built on the first call and kept for the rest of the run.
  static const Glyphs table = [] {
    Glyphs g;
    auto add = [&g](int code) {
      Pattern p;
      for (int y = 0; y < kCellHeight; ++y) p[y] = kFont[code][y];
      g.plain.emplace(p, static_cast<char>(code));
      // The cursor overwrites the whole row, so any glyph's cursor form is its pattern with this
      // one byte set to 0xff.
      p[kCursorRow] = 0xff;
      g.withCursor.emplace(p, static_cast<char>(code));
    };
    // std::map::emplace keeps the first entry for a key, so a printable character entered here
    // outranks a later code with the same pattern.
    for (int code = 32; code < 127; ++code) add(code);
    for (int code = 0; code < 256; ++code) {
      if (code < 32 || code >= 127) add(code);
    }
    return g;
  }();
  return table;
}

}  // namespace

char decodeCell(const Image& image, int column, int row) {
  const int left = (column - 1) * kCellWidth;
  const int top = (row - 1) * kCellHeight;
  Pattern p{};
  for (int y = 0; y < kCellHeight; ++y) {
    uint8_t bits = 0;
    for (int x = 0; x < kCellWidth; ++x) {
      // The leftmost pixel is the high bit: x 0 sets 0x80 and x 7 sets 0x01.
      if (image.lit(left + x, top + y)) bits |= static_cast<uint8_t>(0x80 >> x);
    }
    p[y] = bits;
  }
  const Glyphs& g = glyphs();
  if (auto it = g.plain.find(p); it != g.plain.end()) return it->second;
  if (p[kCursorRow] == 0xff) {
    if (auto it = g.withCursor.find(p); it != g.withCursor.end()) return it->second;
  }
  return '?';
}

std::vector<std::string> decodeScreen(const Image& image) {
  // 80 columns of 8 pixels make 640 and 25 rows of 16 make 400; a larger image is read from its
  // top-left corner.
  if (image.width < kColumns * kCellWidth || image.height < kRows * kCellHeight) {
    throw std::invalid_argument("screenshot of " + std::to_string(image.width) + "x" +
                                std::to_string(image.height) + " is smaller than 640x400");
  }
  std::vector<std::string> rows;
  for (int row = 1; row <= kRows; ++row) {
    std::string text;
    for (int column = 1; column <= kColumns; ++column) text += decodeCell(image, column, row);
    rows.push_back(text);
  }
  return rows;
}

std::string trimRight(const std::string& text) {
  // Only spaces are trimmed; an all-blank row gives the empty string.
  const size_t end = text.find_last_not_of(' ');
  return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}

bool writePpm(const Image& image, const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  std::fprintf(f, "P6\n%d %d\n255\n", image.width, image.height);
  const bool ok = std::fwrite(image.rgb.data(), 1, image.rgb.size(), f) == image.rgb.size();
  // The file is closed even after a short write; false when either the write or the close failed.
  return std::fclose(f) == 0 && ok;
}

}  // namespace e2e
