// Pictures of the screen: glyph pixels, the cursor line, when a new picture
// is made, the hand-over of the three buffers, and the redraw of only what
// changed (checked against a full drawing of the same screen).
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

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

void putCell(int column, int row, uint8_t character) {
  std::lock_guard<std::mutex> guard(screenLock);
  screen.cells[(row - 1) * kGridColumns + (column - 1)] = Cell{character, kDefaultAttribute};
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
// up exactly like a full drawing of the screen it was built from.
TEST_F(PictureTest, PartialRedrawMatchesAFullDrawing) {
  setCursorVisible(screen, true);
  uint32_t seed = 12345;
  auto next = [&seed](uint32_t bound) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % bound;
  };
  for (int call = 0; call < 200; ++call) {
    SCOPED_TRACE("call " + std::to_string(call));
    switch (next(4)) {
      case 0:
        putCell(static_cast<int>(next(80)) + 1, static_cast<int>(next(25)) + 1,
                static_cast<uint8_t>(next(256)));
        break;
      case 1:
        placeCursor(static_cast<int>(next(80)) + 1, static_cast<int>(next(25)) + 1);
        break;
      case 2:
        printPiece(std::string(next(120), static_cast<char>('A' + next(26))));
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
  }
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
