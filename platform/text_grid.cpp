/*
 * Holds the window's character grid and off-screen copies of it, and prints bytes into whichever
 * grid is the print target. Printing writes each byte with the current colours at the cursor and
 * wraps after column 80. Moving past the print area's bottom scrolls only that area. A piece whose
 * last byte fills column 80 sets holding instead of moving on, so the next print or endLine starts
 * the new row. The grid operations lock through GridGuard, which takes screenLock only for the
 * screen itself.
 */
#include "platform/text_grid.h"

#include <algorithm>
#include <new>

#include "platform/run_control.h"

TextGrid screen;
std::mutex screenLock;

namespace {

// Print operations always write to *target; passing nullptr to setPrintTarget, or freeing the
// target grid, points it back at the screen.
TextGrid* target = &screen;

// Changes of the screen are made under its lock; off-screen copies belong
// to the tool thread alone and need none.
class GridGuard {
 public:
  // Compares addresses, so only the screen object itself is locked, never a copy of it.
  explicit GridGuard(const TextGrid& grid) : locked_(&grid == &screen) {
    if (locked_) screenLock.lock();
  }
  ~GridGuard() {
    if (locked_) screenLock.unlock();
  }
  GridGuard(const GridGuard&) = delete;
  GridGuard& operator=(const GridGuard&) = delete;

 private:
  bool locked_;
};

Cell blankCell(const TextGrid& grid) {
  // Background goes in the high nibble and foreground in the low one: background 1 with foreground
  // 14 gives 0x1E.
  return Cell{32, static_cast<uint8_t>((grid.background << 4) | grid.foreground)};
}

Cell& cellAt(TextGrid& grid, int column, int row) {
  // Column and row are 1-based and unchecked: column 1 of row 2 is index 80.
  return grid.cells[(row - 1) * kGridColumns + (column - 1)];
}

// Moves to column 1 of the next row; past the print area's bottom the area
// scrolls up by one row. Rows outside the area are never touched.
void newRow(TextGrid& grid) {
  grid.row = static_cast<int16_t>(grid.row + 1);
  grid.column = 1;
  if (grid.row > grid.areaBottom) {
    Cell* top = &cellAt(grid, 1, grid.areaTop);
    Cell* bottom = &cellAt(grid, 1, grid.areaBottom);
    // Moves rows areaTop+1..areaBottom up one row; with area 1..24, rows 2..24 become rows 1..23
    // and row 24 is blanked.
    std::copy(top + kGridColumns, bottom + kGridColumns, top);
    std::fill(bottom, bottom + kGridColumns, blankCell(grid));
    grid.row = grid.areaBottom;
  }
}

}  // namespace

void initScreen() {
  std::lock_guard<std::mutex> guard(screenLock);
  screen = TextGrid{};
  target = &screen;
}

TextGrid* printTarget() { return target; }

void setPrintTarget(TextGrid* grid) { target = grid != nullptr ? grid : &screen; }

void printText(std::string_view piece) {
  if (failurePending()) return;
  TextGrid& grid = *target;
  size_t at = 0;
  while (at < piece.size()) {
    // Byte 7 pauses without holding the lock; everything between two such
    // bytes is one locked run of changes.
    if (static_cast<uint8_t>(piece[at]) == 7) {
      {
        GridGuard guard(grid);
        if (grid.holding) {
          grid.holding = false;
          newRow(grid);
        }
      }
      // The lock is already released here, so the picture copy can go on during the pause.
      sleepMilliseconds(250);
      ++at;
      continue;
    }
    GridGuard guard(grid);
    if (grid.holding) {
      grid.holding = false;
      newRow(grid);
    }
    for (; at < piece.size() && static_cast<uint8_t>(piece[at]) != 7; ++at) {
      const uint8_t attribute = static_cast<uint8_t>((grid.background << 4) | grid.foreground);
      cellAt(grid, grid.column, grid.row) = Cell{static_cast<uint8_t>(piece[at]), attribute};
      grid.column = static_cast<int16_t>(grid.column + 1);
      if (grid.column > kGridColumns) {
        // An 80-byte piece printed from column 1 leaves the cursor on column 80 with holding set;
        // a byte still to come moves to the next row at once.
        if (at + 1 == piece.size()) {
          grid.column = kGridColumns;
          grid.holding = true;
        } else {
          newRow(grid);
        }
      }
    }
  }
}

void endLine() {
  if (failurePending()) return;
  TextGrid& grid = *target;
  GridGuard guard(grid);
  grid.holding = false;
  newRow(grid);
}

void printPiece(std::string_view piece) {
  if (failurePending()) return;
  TextGrid& grid = *target;
  {
    GridGuard guard(grid);
    // Cursor at column 75 with 10 bytes: 75 + 10 - 1 = 84 > 80, so the piece starts a new row; 6
    // bytes end exactly at column 80 and stay.
    if (!grid.holding && grid.column != 1 &&
        grid.column + static_cast<int64_t>(piece.size()) - 1 > kGridColumns) {
      newRow(grid);
    }
  }
  printText(piece);
}

void setPrintArea(int32_t top, int32_t bottom) {
  if (failurePending()) return;
  if (top < 1 || bottom < top || bottom > kGridRows) {
    raiseError(kIllegalFunctionCall);
    return;
  }
  TextGrid& grid = *target;
  GridGuard guard(grid);
  grid.areaTop = static_cast<int16_t>(top);
  grid.areaBottom = static_cast<int16_t>(bottom);
  grid.row = static_cast<int16_t>(top);
  grid.column = 1;
  grid.holding = false;
}

TextGrid* copyGrid(const TextGrid& grid) {
  // Allocation happens before the lock, so the lock covers only the copy.
  TextGrid* copy = new (std::nothrow) TextGrid;
  if (copy == nullptr) return nullptr;
  GridGuard guard(grid);
  *copy = grid;
  return copy;
}

void copyCells(const TextGrid& from, TextGrid& to) {
  if (&from == &to) return;
  // At most one of the two is the screen.
  GridGuard fromGuard(from);
  // Taking both guards is possible only because from and to differ, so at most one of them locks
  // the mutex.
  GridGuard toGuard(to);
  std::copy(std::begin(from.cells), std::end(from.cells), std::begin(to.cells));
}

void freeGrid(TextGrid* grid) {
  if (grid == nullptr || grid == &screen) return;
  if (target == grid) target = &screen;
  delete grid;
}

CursorPlace cursorPlace(const TextGrid& grid) {
  GridGuard guard(grid);
  return CursorPlace{grid.column, grid.row, grid.holding};
}

void setCursorPlace(TextGrid& grid, CursorPlace place) {
  GridGuard guard(grid);
  grid.column = place.column;
  grid.row = place.row;
  grid.holding = place.holding;
}

void setCursorVisible(TextGrid& grid, bool visible) {
  GridGuard guard(grid);
  grid.cursorVisible = visible;
}

std::string_view rowText(const TextGrid& grid, int row, char* buffer80) {
  GridGuard guard(grid);
  for (int column = 1; column <= kGridColumns; ++column) {
    // Row must be 1 to 25 and the buffer must hold 80 bytes; the view ends after 80 bytes, with no
    // terminator.
    buffer80[column - 1] = static_cast<char>(grid.cells[(row - 1) * kGridColumns + column - 1].character);
  }
  return std::string_view(buffer80, kGridColumns);
}
