// The built-in code page 437 font: 256 glyphs of 8x16 pixels. Row 0 is the
// top; bit 7 of a row byte is the leftmost pixel. Generated at build time.
#pragma once

#include <cstdint>

extern const uint8_t kFont[256][16];
