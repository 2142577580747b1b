// The print rules, as short scripts: print this, expect these rows and this
// cursor. One command a line:
//   at C R            put the cursor at column C, row R (holding cleared)
//   piece TEXT        printPiece of TEXT (the rest of the line, blanks kept)
//   text TEXT         printText of TEXT
//   pieceN N CH       printPiece of N copies of CH;  textN N CH  likewise
//   end               endLine
//   area T B          setPrintArea(T, B)
//   rowfill R CH      print row R full of CH (for scroll tests)
//   row R TEXT        expect row R to read TEXT, trailing blanks ignored
//   rowat R C TEXT    expect row R blank before column C, then TEXT
//   rowN R N CH       expect row R to hold N copies of CH, then blanks
//   cursor C R [held] expect the cursor (and holding when "held" is given)
//   failure N         expect pending failure N (0: none)
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>

#include "platform/run_control.h"
#include "platform/text_grid.h"

namespace {

std::string row(int r) {
  char buffer[kGridColumns];
  std::string text(rowText(screen, r, buffer));
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

std::string restOf(std::istringstream& in) {
  std::string text;
  std::getline(in, text);
  if (!text.empty() && text[0] == ' ') text.erase(0, 1);
  return text;
}

void runScript(const std::string& script) {
  std::istringstream lines(script);
  std::string line;
  int number = 0;
  while (std::getline(lines, line)) {
    ++number;
    SCOPED_TRACE("script line " + std::to_string(number) + ": " + line);
    std::istringstream in(line);
    std::string command;
    if (!(in >> command)) continue;
    if (command == "at") {
      int c, r;
      in >> c >> r;
      setCursorPlace(screen, CursorPlace{static_cast<int16_t>(c), static_cast<int16_t>(r), false});
    } else if (command == "piece") {
      printPiece(restOf(in));
    } else if (command == "text") {
      printText(restOf(in));
    } else if (command == "pieceN" || command == "textN") {
      int n;
      char ch;
      in >> n >> ch;
      const std::string piece(n, ch);
      if (command == "pieceN") printPiece(piece); else printText(piece);
    } else if (command == "end") {
      endLine();
    } else if (command == "area") {
      int top, bottom;
      in >> top >> bottom;
      setPrintArea(top, bottom);
    } else if (command == "rowfill") {
      int r;
      char ch;
      in >> r >> ch;
      setCursorPlace(screen, CursorPlace{1, static_cast<int16_t>(r), false});
      printText(std::string(kGridColumns - 1, ch));  // 79, so no wrap or hold
      printText(std::string(1, ch));                  // the 80th holds the row
      setCursorPlace(screen, CursorPlace{1, static_cast<int16_t>(r), false});
    } else if (command == "row") {
      int r;
      in >> r;
      EXPECT_EQ(row(r), restOf(in));
    } else if (command == "rowat") {
      int r, c;
      in >> r >> c;
      EXPECT_EQ(row(r), std::string(c - 1, ' ') + restOf(in));
    } else if (command == "rowN") {
      int r, n;
      char ch;
      in >> r >> n >> ch;
      EXPECT_EQ(row(r), std::string(n, ch));
    } else if (command == "cursor") {
      int c, r;
      std::string held;
      in >> c >> r >> held;
      const CursorPlace place = cursorPlace(screen);
      EXPECT_EQ(place.column, c);
      EXPECT_EQ(place.row, r);
      EXPECT_EQ(place.holding, held == "held");
    } else if (command == "failure") {
      int n;
      in >> n;
      EXPECT_EQ(pendingError.load(), n);
    } else {
      FAIL() << "unknown command " << command;
    }
  }
}

struct ScriptCase {
  const char* name;
  const char* script;
};

class PrintRules : public ::testing::TestWithParam<ScriptCase> {
 protected:
  void SetUp() override {
    resetRunControl();
    initScreen();
  }
  void TearDown() override { resetRunControl(); }
};

TEST_P(PrintRules, Script) { runScript(GetParam().script); }

const ScriptCase kScripts[] = {
    {"LineOf80ThenEndLineLeavesNoBlankRow",
     "textN 80 a\n"
     "cursor 80 1 held\n"
     "end\n"
     "cursor 1 2\n"
     "piece next\n"
     "rowN 1 80 a\n"
     "row 2 next\n"},
    {"PieceThatFitsStaysOnRowAndHolds",
     "at 50 1\n"
     "pieceN 31 b\n"
     "cursor 80 1 held\n"
     "rowat 1 50 bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb\n"},
    {"PieceOneTooLongStartsNextRow",
     "at 50 1\n"
     "pieceN 32 b\n"
     "row 1\n"
     "rowN 2 32 b\n"
     "cursor 33 2\n"},
    {"Piece81FromColumn1Wraps",
     "pieceN 81 c\n"
     "rowN 1 80 c\n"
     "row 2 c\n"
     "cursor 2 2\n"},
    {"Piece160FromColumn1HoldsSecondRow",
     "pieceN 160 d\n"
     "rowN 1 80 d\n"
     "rowN 2 80 d\n"
     "cursor 80 2 held\n"},
    {"HeldRowThenOneBytePiece",
     "textN 80 e\n"
     "piece Z\n"
     "row 2 Z\n"
     "cursor 2 2\n"},
    {"HeldRowThenEmptyPieceThenEndLineIsOneRow",
     "textN 80 e\n"
     "piece \n"
     "cursor 80 1 held\n"
     "end\n"
     "cursor 1 2\n"},
    {"EmptyPiecesChangeNothing",
     "at 7 3\n"
     "piece \n"
     "text \n"
     "cursor 7 3\n"
     "row 3\n"},
    {"PieceAtColumnOneNeverStartsNewRow",
     "piece hello\n"
     "cursor 6 1\n"
     "row 1 hello\n"},
    {"TextIgnoresTheFitRule",
     "at 79 1\n"
     "text xyz\n"
     "rowat 1 79 xy\n"
     "row 2 z\n"
     "cursor 2 2\n"},
    {"ScrollFromRow24LeavesRow25Alone",
     "rowfill 1 A\n"
     "rowfill 2 B\n"
     "rowfill 24 X\n"
     "rowfill 25 Y\n"
     "at 1 24\n"
     "end\n"
     "rowN 1 80 B\n"
     "rowN 23 80 X\n"
     "row 24\n"
     "rowN 25 80 Y\n"
     "cursor 1 24\n"},
    {"WrapOnRow24Scrolls",
     "rowfill 1 A\n"
     "at 1 24\n"
     "pieceN 85 w\n"
     "row 1\n"
     "rowN 23 80 w\n"
     "rowN 24 5 w\n"
     "cursor 6 24\n"},
    {"BadPrintAreasRaiseFailure5AndChangeNothing",
     "at 10 3\n"
     "area 0 5\n"
     "failure 5\n"
     "cursor 10 3\n"},
    {"BottomBelowTop",
     "area 5 4\n"
     "failure 5\n"
     "cursor 1 1\n"},
    {"BottomPastRow25",
     "area 1 26\n"
     "failure 5\n"},
    {"PendingFailureSilencesPrinting",
     "area 1 26\n"
     "piece quiet\n"
     "text quiet\n"
     "end\n"
     "area 25 25\n"
     "row 1\n"
     "cursor 1 1\n"},
    {"EndOfRunSequenceOnRow25",
     "rowfill 24 Q\n"
     "rowfill 25 R\n"
     "at 12 24\n"
     "area 25 25\n"
     "cursor 1 25\n"
     "end\n"
     "row 25\n"
     "cursor 1 25\n"
     "rowN 24 80 Q\n"
     "text Press any key to continue\n"
     "row 25 Press any key to continue\n"
     "cursor 26 25\n"
     "failure 0\n"},
};

INSTANTIATE_TEST_SUITE_P(Scripts, PrintRules, ::testing::ValuesIn(kScripts),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PrintBytes, EveryPrintableByteIsOneCellAndBell7PausesWithoutDrawing) {
  resetRunControl();
  initScreen();
  std::string all;
  for (int b = 0; b < 256; ++b) {
    if (b == 7 || (b >= 9 && b <= 13) || (b >= 28 && b <= 31)) continue;
    all.push_back(static_cast<char>(b));
  }
  printText(all);
  for (size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(screen.cells[i].character, static_cast<uint8_t>(all[i])) << "byte index " << i;
    EXPECT_EQ(screen.cells[i].attribute, 7);
  }
  const CursorPlace before = cursorPlace(screen);
  const auto start = std::chrono::steady_clock::now();
  printText("\a");
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(240));
  const CursorPlace after = cursorPlace(screen);
  EXPECT_EQ(after.column, before.column);
  EXPECT_EQ(after.row, before.row);
}

TEST(PrintBytes, BellAfterHeldRowStartsTheNewRowFirst) {
  resetRunControl();
  initScreen();
  printText(std::string(80, 'h'));
  printText("\a");
  const CursorPlace place = cursorPlace(screen);
  EXPECT_EQ(place.row, 2);
  EXPECT_EQ(place.column, 1);
  EXPECT_FALSE(place.holding);
}

TEST(GridCopies, PrintTargetCopyLeavesScreenAloneUntilCopiedBack) {
  resetRunControl();
  initScreen();
  printPiece("screen text");
  TextGrid* copy = copyGrid(screen);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->column, 12);
  setPrintTarget(copy);
  EXPECT_EQ(printTarget(), copy);
  printText(" more");
  EXPECT_EQ(row(1), "screen text");
  setPrintTarget(&screen);
  copyCells(*copy, screen);
  EXPECT_EQ(row(1), "screen text more");
  EXPECT_EQ(cursorPlace(screen).column, 12);  // cells only, not the cursor
  setPrintTarget(copy);
  freeGrid(copy);
  EXPECT_EQ(printTarget(), &screen);
}

}  // namespace
