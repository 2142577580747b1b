#include "platform/picture.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <type_traits>

#include "platform/font.h"
#include "platform/run_control.h"
#include "platform/text_grid.h"

namespace {

constexpr int kCellWidth = 8;
constexpr int kCellHeight = 16;
constexpr int kBufferCount = 3;

// A buffer's state is one word, so each hand-over is a single compare and
// exchange: the kind in the low two bits, a finished picture's number above.
constexpr uint64_t kFree = 0;
constexpr uint64_t kBuilding = 1;
constexpr uint64_t kFinished = 2;
constexpr uint64_t kShown = 3;
constexpr uint64_t kindOf(uint64_t state) { return state & 3; }
constexpr uint64_t stateOf(uint64_t kind, uint64_t number) { return number << 2 | kind; }

struct Buffer {
  Picture picture;
  std::atomic<uint64_t> state{kFree};
  // Once drawn, picture.shows tells what the pixels show, so the next
  // picture built here redraws only what differs. Housekeeping thread only:
  // the window never writes a buffer.
  bool drawn = false;
};
Buffer buffers[kBufferCount];

// Housekeeping thread only: what the newest picture was made from.
struct Made {
  bool any = false;
  PictureContent content;
  bool blinkOn = false;
};
Made made;
uint32_t blinkCounter = 0;
uint64_t lastNumber = 0;

// Window thread only.
Buffer* onShow = nullptr;

// Where the cursor is drawn: the invariants keep it in the grid, but a torn
// or hand-set place must not draw outside the picture.
int cursorCellOf(int column, int row) {
  column = std::clamp(column, 1, kGridColumns);
  row = std::clamp(row, 1, kGridRows);
  return (row - 1) * kGridColumns + (column - 1);
}

uint8_t* pixelRow(Picture& picture, int cell, int line) {
  const int x = (cell % kGridColumns) * kCellWidth;
  const int y = (cell / kGridColumns) * kCellHeight + line;
  return &picture.pixels[y][x];
}

void drawCell(Picture& picture, int cell, Cell content) {
  const uint8_t foreground = content.attribute & 0x0F;
  const uint8_t background = (content.attribute >> 4) & 0x07;
  const uint8_t* glyph = kFont[content.character];
  for (int line = 0; line < kCellHeight; ++line) {
    uint8_t* out = pixelRow(picture, cell, line);
    for (int i = 0; i < kCellWidth; ++i) {
      out[i] = (glyph[line] & (0x80 >> i)) != 0 ? foreground : background;
    }
  }
}

void drawCursor(Picture& picture, int cell, Cell content) {
  std::memset(pixelRow(picture, cell, kCursorPixelRow), content.attribute & 0x0F, kCellWidth);
}

// A free buffer, or else the oldest finished one: at most one is on show and
// this thread builds one, so of three there is always a free or finished one.
Buffer& claimBuffer() {
  for (;;) {
    for (Buffer& buffer : buffers) {
      uint64_t expected = kFree;
      if (buffer.state.compare_exchange_strong(expected, kBuilding)) return buffer;
    }
    Buffer* oldest = nullptr;
    uint64_t oldestState = 0;
    for (Buffer& buffer : buffers) {
      const uint64_t state = buffer.state.load();
      if (kindOf(state) == kFinished && (oldest == nullptr || state < oldestState)) {
        oldest = &buffer;
        oldestState = state;
      }
    }
    // The window may have taken it meanwhile; look again.
    if (oldest != nullptr && oldest->state.compare_exchange_strong(oldestState, kBuilding)) {
      return *oldest;
    }
  }
}

}  // namespace

Rgb colourOf(uint8_t index) {
  static constexpr Rgb kPalette[16] = {
      {0, 0, 0},      {0, 0, 170},    {0, 170, 0},    {0, 170, 170},
      {170, 0, 0},    {170, 0, 170},  {170, 85, 0},   {170, 170, 170},
      {85, 85, 85},   {85, 85, 255},  {85, 255, 85},  {85, 255, 255},
      {255, 85, 85},  {255, 85, 255}, {255, 255, 85}, {255, 255, 255},
  };
  return kPalette[index & 0x0F];
}

void drawGrid(const TextGrid& grid, bool cursorOn, Picture& picture) {
  for (int cell = 0; cell < kGridCells; ++cell) drawCell(picture, cell, grid.cells[cell]);
  if (cursorOn) {
    const int cell = cursorCellOf(grid.column, grid.row);
    drawCursor(picture, cell, grid.cells[cell]);
  }
}

PixelArea changedArea(const PictureContent& before, const PictureContent& after) {
  int top = kGridRows, bottom = -1, left = kGridColumns, right = -1;
  auto include = [&](int cell) {
    top = std::min(top, cell / kGridColumns);
    bottom = std::max(bottom, cell / kGridColumns);
    left = std::min(left, cell % kGridColumns);
    right = std::max(right, cell % kGridColumns);
  };
  // Row by row first: a blink changes no cell at all.
  static_assert(std::has_unique_object_representations_v<Cell>);
  for (int row = 0; row < kGridCells; row += kGridColumns) {
    if (std::memcmp(&before.cells[row], &after.cells[row], kGridColumns * sizeof(Cell)) == 0) continue;
    for (int cell = row; cell < row + kGridColumns; ++cell) {
      if (!(before.cells[cell] == after.cells[cell])) include(cell);
    }
  }
  if (before.cursorDrawn != after.cursorDrawn || before.cursorCell != after.cursorCell) {
    if (before.cursorDrawn) include(before.cursorCell);
    if (after.cursorDrawn) include(after.cursorCell);
  }
  if (bottom < 0) return PixelArea{};
  return PixelArea{left * kCellWidth, top * kCellHeight, (right - left + 1) * kCellWidth,
                   (bottom - top + 1) * kCellHeight};
}

void buildPicture() {
  if (stopping.load() != 0) return;

  // Copy under the lock, draw outside it: printing waits at most for this copy.
  static PictureContent content;
  bool cursorVisible;
  {
    std::lock_guard<std::mutex> guard(screenLock);
    std::memcpy(content.cells, screen.cells, sizeof content.cells);
    content.cursorCell = cursorCellOf(screen.column, screen.row);
    cursorVisible = screen.cursorVisible;
  }
  const bool blinkOn = (blinkCounter & 8) != 0;
  ++blinkCounter;
  content.cursorDrawn = cursorVisible && blinkOn;

  const Cell* cells = content.cells;
  if (made.any && blinkOn == made.blinkOn && content.cursorCell == made.content.cursorCell &&
      content.cursorDrawn == made.content.cursorDrawn &&
      std::memcmp(cells, made.content.cells, sizeof content.cells) == 0) {
    return;
  }

  Buffer& buffer = claimBuffer();
  Picture& picture = buffer.picture;
  PictureContent& shows = picture.shows;
  if (!buffer.drawn) {
    for (int cell = 0; cell < kGridCells; ++cell) drawCell(picture, cell, cells[cell]);
  } else {
    for (int cell = 0; cell < kGridCells; ++cell) {
      if (!(cells[cell] == shows.cells[cell])) drawCell(picture, cell, cells[cell]);
    }
    if (shows.cursorDrawn) drawCell(picture, shows.cursorCell, cells[shows.cursorCell]);
  }
  if (content.cursorDrawn) drawCursor(picture, content.cursorCell, cells[content.cursorCell]);
  buffer.drawn = true;
  shows = content;

  made.any = true;
  made.content = content;
  made.blinkOn = blinkOn;

  // A stop that began while this one was drawn: the window keeps what it has.
  if (stopping.load() != 0) {
    buffer.state.store(kFree);
    return;
  }
  picture.number = ++lastNumber;
  buffer.state.store(stateOf(kFinished, picture.number));
}

const Picture* takeNewestPicture() {
  for (;;) {
    Buffer* newest = nullptr;
    uint64_t newestState = 0;
    for (Buffer& buffer : buffers) {
      const uint64_t state = buffer.state.load();
      if (kindOf(state) == kFinished && (newest == nullptr || state > newestState)) {
        newest = &buffer;
        newestState = state;
      }
    }
    if (newest == nullptr) return nullptr;
    const uint64_t number = newestState >> 2;
    // Fails only when the housekeeping thread took it back for reuse.
    if (!newest->state.compare_exchange_strong(newestState, stateOf(kShown, number))) continue;

    if (onShow != nullptr) onShow->state.store(kFree);
    onShow = newest;
    for (Buffer& buffer : buffers) {
      uint64_t state = buffer.state.load();
      if (&buffer != newest && kindOf(state) == kFinished && state < newestState) {
        buffer.state.compare_exchange_strong(state, kFree);
      }
    }
    return &newest->picture;
  }
}

const Picture* shownPicture() { return onShow != nullptr ? &onShow->picture : nullptr; }

void resetPictures() {
  for (Buffer& buffer : buffers) {
    buffer.state.store(kFree);
    buffer.drawn = false;
  }
  made.any = false;
  blinkCounter = 0;
  lastNumber = 0;
  onShow = nullptr;
}
