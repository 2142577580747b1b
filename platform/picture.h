// Pictures of the screen: made by the housekeeping thread (buildPicture),
// shown by the window thread (takeNewestPicture). Three buffers pass between
// the two threads without either waiting for the other.
#pragma once

#include <cstdint>

#include "platform/text_grid.h"

constexpr int kPictureWidth = 640;
constexpr int kPictureHeight = 400;
constexpr int kCursorPixelRow = 14;  // the cursor's line inside its cell

// What a picture shows, cell by cell: two pictures can be told apart by
// this without comparing their pixels.
struct PictureContent {
  Cell cells[kGridCells];
  int cursorCell = 0;  // index into cells
  bool cursorDrawn = false;
};

struct Picture {
  // One colour index per pixel (0 black, 7 light grey), row 0 at the top.
  uint8_t pixels[kPictureHeight][kPictureWidth];
  uint64_t number;  // finished pictures are numbered in order from 1
  PictureContent shows;
};

// A rectangle of picture pixels; empty when width or height is 0.
struct PixelArea {
  int left = 0, top = 0, width = 0, height = 0;
  bool empty() const { return width <= 0 || height <= 0; }
};

// The smallest rectangle of whole cells outside which pictures of the two
// contents have the same pixels: the cells that differ and the cells where
// the cursor line appeared or went.
PixelArea changedArea(const PictureContent& before, const PictureContent& after);

// The colour of an index, as 8-bit red, green, blue.
struct Rgb {
  uint8_t red, green, blue;
};
Rgb colourOf(uint8_t index);

// Housekeeping thread, every second pass: makes a new picture when there is
// none yet or a cell, the cursor cell, the blink phase or whether the cursor
// is drawn changed since the last one; advances the blink counter. Makes
// nothing once the stop has begun.
void buildPicture();

// Window thread: the newest finished picture newer than the one on show, or
// nullptr; older finished ones are dropped unseen. The picture returned is
// the one on show from then on and stays untouched until the next call.
const Picture* takeNewestPicture();
// Window thread: the picture on show (nullptr before the first).
const Picture* shownPicture();

// Pure drawing of a grid into a picture (tests, and the first picture made
// into each buffer): every cell by the font, and the cursor on pixel row 14
// of the cursor cell when cursorOn.
void drawGrid(const TextGrid& grid, bool cursorOn, Picture& picture);

// Forgets every picture and the blink counter (tests). No other thread may
// be using the pictures meanwhile.
void resetPictures();
