// Pictures of the screen: glyph pixels, the cursor line, when a new picture
// is made, the hand-over of the three buffers, the redraw of only what
// changed (checked against a full drawing of the same screen), and the area
// the window has to redraw between two pictures.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/font.h"
#include "platform/picture.h"
#include "platform/run_control.h"
#include "platform/text_grid.h"

namespace {

class PictureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    resetRunControl();
    resetPictures();
    initScreen();
  }
  void TearDown() override {
    resetRunControl();
    resetPictures();
    initScreen();
  }
};

void putCell(int column, int row, uint8_t character, uint8_t attribute = kDefaultAttribute) {
  std::lock_guard<std::mutex> guard(screenLock);
  screen.cells[(row - 1) * kGridColumns + (column - 1)] = Cell{character, attribute};
}

void placeCursor(int column, int row) {
  setCursorPlace(screen, CursorPlace{static_cast<int16_t>(column), static_cast<int16_t>(row), false});
}

// Builds once and takes what came of it (nullptr: no new picture).
const Picture* buildAndTake() {
  buildPicture();
  return takeNewestPicture();
}

// The pixels of one cell as 16 rows of 8 colour indices.
std::string cellPixels(const Picture& picture, int column, int row) {
  std::string out;
  for (int line = 0; line < 16; ++line) {
    for (int i = 0; i < 8; ++i) {
      out += static_cast<char>('0' + picture.pixels[(row - 1) * 16 + line][(column - 1) * 8 + i]);
    }
    out += '\n';
  }
  return out;
}

// The same from the font: 7 where the glyph is set, 0 elsewhere.
std::string glyphPixels(uint8_t character, int cursorLine = -1) {
  std::string out;
  for (int line = 0; line < 16; ++line) {
    for (int i = 0; i < 8; ++i) {
      const bool set = line == cursorLine || (kFont[character][line] & (0x80 >> i)) != 0;
      out += set ? '7' : '0';
    }
    out += '\n';
  }
  return out;
}

std::unique_ptr<Picture> referenceOf(bool cursorOn) {
  auto reference = std::make_unique<Picture>();
  std::lock_guard<std::mutex> guard(screenLock);
  drawGrid(screen, cursorOn, *reference);
  return reference;
}

bool samePixels(const Picture& a, const Picture& b) {
  return std::memcmp(a.pixels, b.pixels, sizeof a.pixels) == 0;
}

TEST(PictureColours, BlackAndLightGrey) {
  const Rgb black = colourOf(0);
  const Rgb grey = colourOf(7);
  EXPECT_EQ((std::array<int, 3>{black.red, black.green, black.blue}), (std::array<int, 3>{0, 0, 0}));
  EXPECT_EQ((std::array<int, 3>{grey.red, grey.green, grey.blue}), (std::array<int, 3>{170, 170, 170}));
}

TEST_F(PictureTest, GlyphsAreDrawnFromTheFontInTheirCells) {
  struct Case {
    uint8_t character;
    int column, row;
    bool blank;
  };
  const Case cases[] = {
      {'A', 1, 1, false},   {1, 80, 1, false},     // smiley, in the last column
      {0xDA, 40, 13, false}, {0xB1, 1, 25, false},  // box corner; a shade on the last row
      {0, 2, 2, true},      {32, 3, 2, true},      {255, 79, 25, true},
  };
  for (const Case& c : cases) putCell(c.column, c.row, c.character);
  const Picture* picture = buildAndTake();
  ASSERT_NE(picture, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE("character " + std::to_string(c.character));
    const std::string pixels = cellPixels(*picture, c.column, c.row);
    EXPECT_EQ(pixels, glyphPixels(c.character));
    EXPECT_EQ(pixels.find('7') == std::string::npos, c.blank);
  }
}

TEST_F(PictureTest, CursorCoversPixelRow14OfItsCellWhileBlinkIsOn) {
  putCell(10, 5, 'A');
  placeCursor(10, 5);
  setCursorVisible(screen, true);
  // Calls 0-7 are the off phase, 8-15 the on phase.
  for (int call = 0; call < 16; ++call) {
    buildPicture();
    const Picture* picture = takeNewestPicture();
    const bool on = call >= 8;
    if (call != 0 && call != 8) {
      EXPECT_EQ(picture, nullptr) << "call " << call;
      continue;
    }
    ASSERT_NE(picture, nullptr) << "call " << call;
    EXPECT_EQ(cellPixels(*picture, 10, 5), glyphPixels('A', on ? 14 : -1)) << "call " << call;
    EXPECT_EQ(cellPixels(*picture, 11, 5), glyphPixels(32));
    EXPECT_EQ(cellPixels(*picture, 10, 6), glyphPixels(32));
  }
}

// The editor switches the cursor on and off without touching a cell; in the
// blink's on phase that must show in the very next picture.
TEST_F(PictureTest, CursorSwitchedOnOrOffAloneShowsInTheNextPicture) {
  putCell(10, 5, 'A');
  placeCursor(10, 5);
  for (int call = 0; call <= 8; ++call) buildPicture();  // call 8 starts the on phase
  ASSERT_NE(takeNewestPicture(), nullptr);

  setCursorVisible(screen, true);
  const Picture* on = buildAndTake();
  ASSERT_NE(on, nullptr) << "switched on";
  EXPECT_EQ(cellPixels(*on, 10, 5), glyphPixels('A', 14));

  setCursorVisible(screen, false);
  const Picture* off = buildAndTake();
  ASSERT_NE(off, nullptr) << "switched off";
  EXPECT_EQ(cellPixels(*off, 10, 5), glyphPixels('A'));
}

TEST_F(PictureTest, HeldRowShowsTheCursorAtColumn80OverTheLastCharacter) {
  setCursorPlace(screen, CursorPlace{1, 3, false});
  printText(std::string(80, 'x'));
  ASSERT_TRUE(screen.holding);
  setCursorVisible(screen, true);
  // Calls 0-7 are the blink's off phase; call 8 turns it on.
  for (int call = 0; call <= 8; ++call) buildPicture();
  const Picture* picture = takeNewestPicture();
  ASSERT_NE(picture, nullptr);
  EXPECT_EQ(cellPixels(*picture, 80, 3), glyphPixels('x', 14));
  EXPECT_EQ(cellPixels(*picture, 79, 3), glyphPixels('x'));
  EXPECT_EQ(cellPixels(*picture, 1, 4), glyphPixels(32));
}

TEST_F(PictureTest, NewPictureOnlyWhenSomethingVisibleChanged) {
  struct Case {
    const char* change;
    void (*apply)();
    bool expectPicture;
  };
  const Case cases[] = {
      {"nothing", [] {}, false},
      {"a cell", [] { putCell(30, 20, 'Q'); }, true},
      {"a cell's attribute", [] {
         std::lock_guard<std::mutex> guard(screenLock);
         screen.cells[0].attribute = 0x70;
       }, true},
      {"the cursor cell", [] { placeCursor(2, 1); }, true},
      // Calls 1 to 7 are the blink's off phase: the cursor would not show.
      {"the cursor flag alone", [] { setCursorVisible(screen, true); }, false},
      {"a cell changed and changed back", [] {
         putCell(5, 5, 'z');
         putCell(5, 5, ' ');
       }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    resetPictures();
    initScreen();
    ASSERT_NE(buildAndTake(), nullptr) << "the first call always makes one";
    c.apply();
    // Calls 1 to 7 share the first call's blink phase.
    EXPECT_EQ(buildAndTake() != nullptr, c.expectPicture);
    for (int call = 2; call < 8; ++call) EXPECT_EQ(buildAndTake(), nullptr) << "call " << call;
  }
}

// What the window redraws between two pictures: whole cells, pixel
// coordinates, just the cells that differ or where the cursor line came or went.
TEST(PictureChangedArea, CoversTheChangedCellsAndTheCursorLine) {
  auto cellIndex = [](int column, int row) { return (row - 1) * kGridColumns + (column - 1); };
  struct Case {
    const char* change;
    std::vector<int> changedCells;  // their character changes
    int cursorBefore, cursorAfter;  // cursor cells, -1 when not drawn
    PixelArea expected;
    bool coloursOnly = false;  // the changed cells' attribute changes instead
  };
  const int c3r10 = cellIndex(3, 10), c4r10 = cellIndex(4, 10);
  const Case cases[] = {
      {"nothing", {}, c3r10, c3r10, {}},
      {"nothing, no cursor", {}, -1, -1, {}},
      {"one cell", {cellIndex(10, 5)}, -1, -1, {72, 64, 8, 16}},
      {"one cell's colours", {cellIndex(10, 5)}, -1, -1, {72, 64, 8, 16}, true},
      {"two cells apart", {cellIndex(2, 3), cellIndex(5, 7)}, -1, -1, {8, 32, 32, 80}},
      {"opposite corners", {cellIndex(1, 1), cellIndex(80, 25)}, -1, -1, {0, 0, 640, 400}},
      {"the blink goes off", {}, c3r10, -1, {16, 144, 8, 16}},
      {"the blink comes on", {}, -1, c3r10, {16, 144, 8, 16}},
      {"a typed byte moves the shown cursor", {c3r10}, c3r10, c4r10, {16, 144, 16, 16}},
      {"the hidden cursor moves", {}, -1, -1, {}},
      {"the cursor appears elsewhere", {}, -1, cellIndex(80, 25), {632, 384, 8, 16}},
      {"a cell and the cursor", {cellIndex(1, 1)}, c3r10, c3r10, {0, 0, 8, 16}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    PictureContent before, after;
    for (int cell : c.changedCells) {
      if (c.coloursOnly) {
        after.cells[cell].attribute = 0x70;
      } else {
        after.cells[cell].character = 'x';
      }
    }
    before.cursorDrawn = c.cursorBefore >= 0;
    before.cursorCell = c.cursorBefore >= 0 ? c.cursorBefore : c3r10;
    after.cursorDrawn = c.cursorAfter >= 0;
    after.cursorCell = c.cursorAfter >= 0 ? c.cursorAfter : c4r10;
    const PixelArea area = changedArea(before, after);
    EXPECT_EQ(area.empty(), c.expected.empty());
    if (!c.expected.empty()) {
      EXPECT_EQ((std::array<int, 4>{area.left, area.top, area.width, area.height}),
                (std::array<int, 4>{c.expected.left, c.expected.top, c.expected.width,
                                    c.expected.height}));
    }
    // Either way round, the same area.
    const PixelArea back = changedArea(after, before);
    EXPECT_EQ((std::array<int, 4>{back.left, back.top, back.width, back.height}),
              (std::array<int, 4>{area.left, area.top, area.width, area.height}));
  }
}

TEST_F(PictureTest, BlinkPhaseChangeMakesOnePictureEvenWithTheCursorHidden) {
  int made = 0;
  for (int call = 0; call < 32; ++call) {
    if (buildAndTake() != nullptr) {
      ++made;
      EXPECT_EQ(call % 8, 0) << "call " << call;
    }
  }
  EXPECT_EQ(made, 4);
}

TEST_F(PictureTest, NewestFinishedPictureIsTakenAndOlderOnesDropped) {
  // Four pictures, none taken: with three buffers the fourth reuses the oldest.
  for (char c = 'a'; c <= 'd'; ++c) {
    putCell(1, 1, static_cast<uint8_t>(c));
    buildPicture();
  }
  const Picture* newest = takeNewestPicture();
  ASSERT_NE(newest, nullptr);
  EXPECT_EQ(newest->number, 4u);
  EXPECT_EQ(cellPixels(*newest, 1, 1), glyphPixels('d'));
  EXPECT_EQ(shownPicture(), newest);
  EXPECT_EQ(takeNewestPicture(), nullptr) << "older pictures must be dropped unseen";
  EXPECT_EQ(shownPicture(), newest);

  // The picture on show is left alone however many are built meanwhile.
  const std::string shownCell = cellPixels(*newest, 1, 1);
  for (char c = 'e'; c <= 'k'; ++c) {
    putCell(1, 1, static_cast<uint8_t>(c));
    buildPicture();
  }
  EXPECT_EQ(cellPixels(*newest, 1, 1), shownCell);
  const Picture* next = takeNewestPicture();
  ASSERT_NE(next, nullptr);
  EXPECT_NE(next, newest);
  EXPECT_EQ(next->number, 11u);
  EXPECT_EQ(cellPixels(*next, 1, 1), glyphPixels('k'));
  EXPECT_EQ(takeNewestPicture(), nullptr);
}

// Buffers are reused and only changed cells redrawn, so each buffer must end
// up exactly like a full drawing of the screen it was built from. The window
// redraws only changedArea, so outside it a picture must match the one taken
// before.
TEST_F(PictureTest, PartialRedrawMatchesAFullDrawing) {
  setCursorVisible(screen, true);
  uint32_t seed = 12345;
  auto next = [&seed](uint32_t bound) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % bound;
  };
  auto previous = std::make_unique<Picture>();
  bool anyPrevious = false;
  int partial = 0;
  for (int call = 0; call < 400; ++call) {
    SCOPED_TRACE("call " + std::to_string(call));
    switch (next(5)) {
      case 0:
        putCell(static_cast<int>(next(80)) + 1, static_cast<int>(next(25)) + 1,
                static_cast<uint8_t>(next(256)), next(4) == 0 ? 0x70 : kDefaultAttribute);
        break;
      case 1:
        placeCursor(static_cast<int>(next(80)) + 1, static_cast<int>(next(25)) + 1);
        break;
      case 2:
        printPiece(std::string(next(120), static_cast<char>('A' + next(26))));
        break;
      case 3:
        setCursorVisible(screen, next(4) != 0);
        break;
      default:
        break;  // only the blink may change
    }
    const bool blinkOn = (call & 8) != 0;
    buildPicture();
    // Take only some, so finished buffers pile up and get reused.
    if (next(3) != 0) continue;
    const Picture* picture = takeNewestPicture();
    if (picture == nullptr) continue;
    // No other thread prints here, so the screen is still what was drawn.
    const bool cursorDrawn = blinkOn && screen.cursorVisible;
    if (!samePixels(*picture, *referenceOf(cursorDrawn))) {
      ADD_FAILURE() << "picture " << picture->number << " differs from a full drawing";
      return;
    }
    EXPECT_EQ(picture->shows.cursorDrawn, cursorDrawn);
    EXPECT_TRUE(std::equal(std::begin(screen.cells), std::end(screen.cells), picture->shows.cells));
    if (anyPrevious) {
      const PixelArea area = changedArea(previous->shows, picture->shows);
      if (!area.empty() && area.width * area.height < kPictureWidth * kPictureHeight) ++partial;
      for (int y = 0; y < kPictureHeight; ++y) {
        for (int x = 0; x < kPictureWidth; ++x) {
          const bool inside = x >= area.left && x < area.left + area.width && y >= area.top &&
                              y < area.top + area.height;
          if (!inside && picture->pixels[y][x] != previous->pixels[y][x]) {
            ADD_FAILURE() << "picture " << picture->number << " changed pixel " << x << "," << y
                          << " outside its changed area";
            return;
          }
        }
      }
    }
    *previous = *picture;
    anyPrevious = true;
  }
  EXPECT_GT(partial, 10) << "the sequence should exercise areas smaller than the picture";
}

TEST_F(PictureTest, NoPictureOnceTheStopHasBegun) {
  ASSERT_NE(buildAndTake(), nullptr);
  stopping.store(1);
  putCell(1, 1, 'X');
  placeCursor(9, 9);
  for (int call = 0; call < 20; ++call) EXPECT_EQ(buildAndTake(), nullptr) << "call " << call;
}

// The housekeeping thread builds while the window thread takes: every
// picture taken shows one whole screen (never a mix of two), and the
// numbers only grow.
TEST_F(PictureTest, PicturesPassBetweenThreadsWhole) {
  std::atomic<bool> done{false};
  std::thread builder([&done] {
    for (int round = 0; round < 600; ++round) {
      {
        std::lock_guard<std::mutex> guard(screenLock);
        const uint8_t character = static_cast<uint8_t>('A' + round % 26);
        for (Cell& cell : screen.cells) cell.character = character;
      }
      buildPicture();
    }
    done.store(true);
  });
  uint64_t lastNumber = 0;
  int taken = 0;
  bool stop = false;
  while (!stop) {
    stop = done.load();  // one more look after the builder finished
    const Picture* picture = takeNewestPicture();
    if (picture == nullptr) {
      std::this_thread::yield();
      continue;
    }
    ++taken;
    EXPECT_GT(picture->number, lastNumber);
    lastNumber = picture->number;
    // Every cell must be the same glyph as the first.
    const std::string first = cellPixels(*picture, 1, 1);
    for (int row = 1; row <= kGridRows; row += 4) {
      for (int column = 1; column <= kGridColumns; column += 13) {
        ASSERT_EQ(cellPixels(*picture, column, row), first)
            << "picture " << picture->number << " cell " << column << "," << row;
      }
    }
  }
  builder.join();
  EXPECT_GT(taken, 0);
  EXPECT_EQ(lastNumber, 600u) << "the last picture built must reach the window";
}

}  // namespace
