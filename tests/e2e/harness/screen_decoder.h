// Reads the tool's 80x25 text back out of a screenshot by matching every
// 8x16 cell against the program's own font table.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace e2e {

constexpr int kColumns = 80;
constexpr int kRows = 25;
constexpr int kCellWidth = 8;
constexpr int kCellHeight = 16;

// 8-bit RGB pixels, row 0 at the top.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;  // 3 bytes a pixel, row by row

  Image() = default;
  Image(int w, int h) : width(w), height(h), rgb(static_cast<size_t>(w) * h * 3, 0) {}
  const uint8_t* at(int x, int y) const { return &rgb[(static_cast<size_t>(y) * width + x) * 3]; }
  uint8_t* at(int x, int y) { return &rgb[(static_cast<size_t>(y) * width + x) * 3]; }
  // Foreground is light grey (170) and background black, so half way decides.
  bool lit(int x, int y) const {
    const uint8_t* p = at(x, y);
    return p[0] >= 85 || p[1] >= 85 || p[2] >= 85;
  }
};

// The byte shown in the cell (column, row), both from 1, of a picture whose
// top-left corner is the image's. Byte 32 stands for every blank glyph; a
// lit pixel row 14 is taken as the cursor when the cell matches no glyph
// as it is; '?' when nothing matches.
char decodeCell(const Image& image, int column, int row);

// All 25 rows, 80 bytes each. Throws std::invalid_argument for an image
// smaller than 640x400.
std::vector<std::string> decodeScreen(const Image& image);

// The row without its trailing blanks: a cell cannot tell a printed blank
// from an empty one.
std::string trimRight(const std::string& text);

// For looking at a failing test's screen afterwards.
bool writePpm(const Image& image, const std::string& path);

}  // namespace e2e
