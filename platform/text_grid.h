// The text window's grid of character cells and the print operations. No
// drawing happens here: pictures are made from the screen by picture.h.
#pragma once

#include <cstdint>
#include <mutex>
#include <string_view>

constexpr int kGridColumns = 80;
constexpr int kGridRows = 25;
constexpr int kGridCells = kGridColumns * kGridRows;
constexpr uint8_t kDefaultAttribute = 7;  // light grey (7) on black (0)

struct Cell {
  uint8_t character = 32;
  uint8_t attribute = kDefaultAttribute;
  bool operator==(const Cell&) const = default;
};

struct TextGrid {
  uint16_t columns = kGridColumns;
  uint16_t rows = kGridRows;
  uint32_t foreground = 7;
  uint32_t background = 0;
  int16_t areaTop = 1;
  int16_t areaBottom = kGridRows - 1;
  int16_t column = 1;  // where the next printed byte goes, 1 to 80
  int16_t row = 1;     // 1 to 25
  bool cursorVisible = false;
  Cell cells[kGridCells];  // (row - 1) * 80 + (column - 1)
  bool holding = false;    // column 80 was filled; the new row is deferred
};

// The grid the window shows. The tool thread prints into it while the
// housekeeping thread copies it for pictures: every change of the screen
// (print operation, copyCells onto it, cursor fields) and the picture's copy
// hold screenLock, and nothing else does, so printing waits at most for one
// copy of 2000 cells.
extern TextGrid screen;
extern std::mutex screenLock;

void initScreen();

TextGrid* printTarget();
void setPrintTarget(TextGrid* grid);

// Prints a piece, first starting a new row when it would run past column 80
// and the cursor is not in column 1.
void printPiece(std::string_view piece);
// Prints a piece without that check; byte 7 pauses the caller 250 ms.
void printText(std::string_view piece);
// Ends the printed line: exactly one new row, also after a held row.
void endLine();
// Confines printing to rows top..bottom; a bad area raises failure 5.
void setPrintArea(int32_t top, int32_t bottom);

// Off-screen copies for the typed-line editor. copyGrid returns nullptr when
// no memory can be had; the caller reports it.
TextGrid* copyGrid(const TextGrid& grid);
void copyCells(const TextGrid& from, TextGrid& to);  // cells only
void freeGrid(TextGrid* grid);

// The cursor place and cursor flag of a grid, read and set under the lock
// when the grid is the screen.
struct CursorPlace {
  int16_t column;
  int16_t row;
  bool holding;
};
CursorPlace cursorPlace(const TextGrid& grid);
void setCursorPlace(TextGrid& grid, CursorPlace place);
void setCursorVisible(TextGrid& grid, bool visible);

// Helpers for tests and pictures: the text of a row (1-based) as bytes.
std::string_view rowText(const TextGrid& grid, int row, char* buffer80);
