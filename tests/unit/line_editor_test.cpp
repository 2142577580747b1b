// The typed-line editor, fed from a second thread as the window feeds it,
// while a third thread copies the screen under its lock as pictures do.
#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/keys.h"
#include "platform/line_editor.h"
#include "platform/message_box.h"
#include "platform/run_control.h"
#include "platform/text_grid.h"
#include "unit/support/key_feeder.h"

// Grid copies come from the nothrow allocation; a test can make the n-th
// one of a given size fail.
namespace {
// Number of TextGrid-sized nothrow allocations left before one fails; zero or less means none
// fail. Only the death test sets it.
std::atomic<int> gridAllocationsBeforeFailure{0};
}  // namespace

// Replaces the global nothrow operator new for the whole test binary. Only requests of exactly
// sizeof(TextGrid) are counted, and the one that takes the count from 1 to 0 gets nullptr. For
// example, storing 2 lets the first grid allocation through (2 to 1) and fails the second (1 to
// 0).
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  // The load check comes first so that, once the count is zero, later grid allocations do not
  // decrement it below zero.
  if (size == sizeof(TextGrid) && gridAllocationsBeforeFailure.load() > 0 &&
      gridAllocationsBeforeFailure.fetch_sub(1) == 1) {
    return nullptr;
  }
  // Every other request, and every grid request not picked to fail, goes through the throwing
  // form; its failure is turned into nullptr, as the nothrow form must never throw.
  try {
    return ::operator new(size);
  } catch (...) {
    return nullptr;
  }
}

namespace {

std::string rep(int n, char c) { return std::string(static_cast<size_t>(n), c); }

// Reads one row into a buffer one row wide and trims trailing blanks so that expectations can
// leave them out. For an all-blank row, find_last_not_of gives npos, npos + 1 wraps to 0, and the
// result is "".
std::string row(int r) {
  char buffer[kGridColumns];
  std::string text(rowText(screen, r, buffer));
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

// Puts the cursor at column 1 of row r with holding cleared before printing, so nothing left from
// an earlier print moves the text.
void printAt(int r, const std::string& text) {
  setCursorPlace(screen, CursorPlace{1, static_cast<int16_t>(r), false});
  printText(text);
}

// Copies the screen under its lock until told to stop, as the picture
// maker does; with the thread sanitizer this finds any unlocked change.
class PictureTaker {
 public:
  // The copying thread starts in the constructor and runs until the destructor. It holds
  // screenLock only for the assignment and yields between copies, so the editor thread keeps
  // getting the lock.
  PictureTaker()
      : thread_([this] {
          auto copy = std::make_unique<TextGrid>();
          while (!done_.load()) {
            {
              std::lock_guard<std::mutex> guard(screenLock);
              *copy = screen;
            }
            std::this_thread::yield();
          }
        }) {}
  // Setting done_ before the join ends the loop. The test closes this object's scope before its
  // checks, so no copying overlaps them.
  ~PictureTaker() {
    done_.store(true);
    thread_.join();
  }

 private:
  // Declared before thread_, so it is initialised before the thread's lambda can read it.
  std::atomic<bool> done_{false};
  std::thread thread_;
};

struct LineCase {
  const char* name;
  std::vector<std::pair<int, std::string>> before;  // rows printed first
  int promptRow;                                    // "? " starts this row
  std::string keys;
  std::string value;
  std::vector<std::pair<int, std::string>> rows;  // trailing blanks ignored
  int column, cursorRow;
  // The cursor place and holding flag expected after the line ends.
  bool holding;
  int bells;  // 250 ms pauses
};

// Makes gtest print only the case name when a parameter is shown.
void PrintTo(const LineCase& c, std::ostream* out) { *out << c.name; }

class Editor : public ::testing::Test {
 protected:
  // Keyboard, pending errors and screen are reset on both sides so that no queued key, failure or
  // screen content leaks between cases.
  void SetUp() override {
    resetRunControl();
    resetKeyboard();
    initScreen();
  }
  void TearDown() override {
    resetKeyboard();
    resetRunControl();
    initScreen();
  }
  FastSleep sleep_;
};

class TypedLine : public Editor, public ::testing::WithParamInterface<LineCase> {};

// The value starts as "stale", so every case proves the editor wrote its result. Keys come from a
// second thread while PictureTaker copies the screen under the lock.
TEST_P(TypedLine, KeysGiveValueAndScreen) {
  const LineCase& c = GetParam();
  for (const auto& [r, text] : c.before) printAt(r, text);
  printAt(c.promptRow, "? ");

  std::string value = "stale";
  {
    PictureTaker pictures;
    KeyFeeder feeder(c.keys);
    readTypedLine(value);
    feeder.join();
  }

  EXPECT_EQ(value, c.value);
  for (const auto& [r, text] : c.rows) EXPECT_EQ(row(r), text) << "row " << r;
  const CursorPlace place = cursorPlace(screen);
  EXPECT_EQ(place.column, c.column);
  EXPECT_EQ(place.row, c.cursorRow);
  EXPECT_EQ(place.holding, c.holding);
  // Each Ctrl+G shows up as one 250 ms pause, and no other key in the table causes one.
  EXPECT_EQ(FastSleep::count(250), c.bells);
  EXPECT_EQ(printTarget(), &screen);
  // Hidden again after Enter; a stop leaves everything as it was.
  EXPECT_EQ(screen.cursorVisible, c.keys.find("{Stop}") != std::string::npos);
  EXPECT_EQ(keysQueued(), 0);
}

// After the two-column prompt "? ", 78 bytes end exactly at column 80.
const std::string kX78 = rep(78, 'x');

// Worked example, TabAfter250StoresOnlyFive: 250 x's leave room for 5 more bytes, so the Tab
// stores 5 blanks and refuses the "|". Row 4 holds 250 - 78 - 80 - 80 = 12 x's, and its blanks are
// trimmed.
const LineCase kLineCases[] = {
    {"EnterAtOnce", {}, 1, "{Enter}", "", {{1, "?"}, {2, ""}}, 1, 2, false, 0},
    {"BlanksAndCaseKept", {}, 1, "  aB  {Enter}", "  aB  ", {{1, "?   aB"}}, 1, 2, false, 0},
    {"LongestLine", {}, 1, "{255*x}yz{Enter}", rep(255, 'x'),
     {{1, "? " + kX78}, {2, rep(80, 'x')}, {3, rep(80, 'x')}, {4, rep(17, 'x')}, {5, ""}},
     1, 5, false, 0},
    {"BackspaceMakesRoomAtTheLimit", {}, 1, "{255*x}y{BS}z{Enter}", rep(254, 'x') + "z",
     {{4, rep(16, 'x') + "z"}}, 1, 5, false, 0},
    {"TabOnEmptyLine", {}, 1, "{Tab}|{Enter}", rep(8, ' ') + "|", {{1, "? " + rep(8, ' ') + "|"}},
     1, 2, false, 0},
    {"TabAfterFive", {}, 1, "abcde{Tab}|{Enter}", "abcde   |", {{1, "? abcde   |"}}, 1, 2, false, 0},
    {"TabAfterEight", {}, 1, "abcdefgh{Tab}|{Enter}", "abcdefgh        |",
     {{1, "? abcdefgh        |"}}, 1, 2, false, 0},
    {"TabAfter250StoresOnlyFive", {}, 1, "{250*x}{Tab}|{Enter}", rep(250, 'x') + rep(5, ' '),
     {{4, rep(12, 'x')}}, 1, 5, false, 0},
    {"CommaRefused", {}, 1, "a,b{Enter}", "ab", {{1, "? ab"}}, 1, 2, false, 0},
    {"QuotedComma", {}, 1, "\"a,b\"{Enter}", "a,b", {{1, "? \"a,b\""}}, 1, 2, false, 0},
    {"QuotedCommaLeftOpen", {}, 1, "\"a,b{Enter}", "a,b", {{1, "? \"a,b"}}, 1, 2, false, 0},
    {"QuoteNotFirstIsOrdinary", {}, 1, "a\"b{Enter}", "a\"b", {{1, "? a\"b"}}, 1, 2, false, 0},
    {"BlankBeforeQuotes", {}, 1, " \"x\"{Enter}", " \"x\"", {{1, "?  \"x\""}}, 1, 2, false, 0},
    {"NothingAfterClosingQuote", {}, 1, "\"ab\"c,d{Enter}", "ab", {{1, "? \"ab\""}}, 1, 2, false, 0},
    {"LoneQuote", {}, 1, "\"{Enter}", "", {{1, "? \""}}, 1, 2, false, 0},
    {"BackspaceRemovesOpeningQuote", {}, 1, "\"{BS},a{Enter}", "a", {{1, "? a"}}, 1, 2, false, 0},
    {"BackspaceOnEmptyKeepsPrompt", {}, 1, "{BS}{BS}ok{Enter}", "ok", {{1, "? ok"}}, 1, 2, false, 0},
    {"EndingAtColumn80ThenEnterIsOneRow", {{2, "next row"}}, 1, "{78*x}{Enter}", kX78,
     {{1, "? " + kX78}, {2, "next row"}}, 1, 2, false, 0},
    {"BackspacesAcrossWrap", {}, 1, "{78*x}yw{BS}{BS}{Stop}", kX78, {{1, "? " + kX78}, {2, ""}},
     80, 1, true, 0},
    {"BackspacesInARow", {}, 1, "abc{BS}{BS}{Enter}", "a", {{1, "? a"}}, 1, 2, false, 0},
    {"AfterBackspaceToColumn80NextByteWraps", {}, 1, "{78*x}y{BS}z{Enter}", kX78 + "z",
     {{1, "? " + kX78}, {2, "z"}}, 1, 3, false, 0},
    {"AfterBackspaceToColumn79NextByteStays", {}, 1, "{77*x}yw{BS}{BS}z{Enter}",
     rep(77, 'x') + "z", {{1, "? " + rep(77, 'x') + "z"}, {2, ""}}, 1, 2, false, 0},
    {"BackspacesUndoScroll", {{1, "row one"}, {2, "row two"}}, 24, "{78*x}yz{BS}{BS}{Stop}", kX78,
     {{1, "row one"}, {2, "row two"}, {23, ""}, {24, "? " + kX78}, {25, ""}}, 80, 24, true, 0},
    {"ScrollByEcho", {{1, "row one"}, {2, "row two"}}, 24, "{78*x}yz{Stop}", kX78 + "yz",
     {{1, "row two"}, {23, "? " + kX78}, {24, "yz"}}, 3, 24, false, 0},
    {"CtrlGPausesAndChangesNothing", {}, 1, "ab{Ctrl+g}c{Enter}", "abc", {{1, "? abc"}},
     1, 2, false, 1},
    {"EscapeStoredAndShown", {}, 1, "a{Esc}b{Enter}", "a\x1b" "b", {{1, "? a\x1b" "b"}},
     1, 2, false, 0},
    {"HighBytesStored", {}, 1, "{#200}{#255}{#1}{Enter}", "\xc8\xff\x01", {{1, "? \xc8\xff\x01"}},
     1, 2, false, 0},
    {"SpecialKeysDropped", {}, 1,
     "a{Left}{F1}{F12}{Home}{End}{PgUp}{PgDn}{Up}{Down}{Ins}{Del}{#127}{Shift+Tab}{Alt+x}b{Enter}",
     "ab", {{1, "? ab"}}, 1, 2, false, 0},
    {"CtrlKeysIgnored", {}, 1,
     "a{Ctrl+j}{Ctrl+Enter}{Ctrl+k}{Ctrl+l}{Ctrl+\\}{Ctrl+]}{Ctrl+6}{Ctrl+-}{Ctrl+Alt+\\}b{Enter}",
     "ab", {{1, "? ab"}}, 1, 2, false, 0},
    {"CtrlKeysThatEdit", {}, 1, "ab{Ctrl+h}{Ctrl+i}c{Ctrl+c}{Ctrl+m}", "a" + rep(7, ' ') + "c\x03",
     {{1, "? a" + rep(7, ' ') + "c\x03"}}, 1, 2, false, 0},
    {"KeyAfterPauseIsLost", {}, 1, "{Pause}{Pause}ab{Enter}", "b", {{1, "? b"}}, 1, 2, false, 0},
    {"StopEndsWithoutLineEnd", {}, 1, "ab{Stop}", "ab", {{1, "? ab"}}, 5, 1, false, 0},
};

// Uses each case's name field as its test name.
INSTANTIATE_TEST_SUITE_P(Table, TypedLine, ::testing::ValuesIn(kLineCases),
                         [](const auto& info) { return std::string(info.param.name); });

// With a failure already pending, readTypedLine returns at once. The value stays "kept", all four
// queued keys (a, b, c, Enter) remain, and the cursor neither moves nor shows.
TEST_F(Editor, PendingFailureReturnsAtOnceAndLeavesTheKeys) {
  pressKeys("abc{Enter}");
  raiseError(kPathNotFound);
  std::string value = "kept";
  readTypedLine(value);
  EXPECT_EQ(value, "kept");
  EXPECT_EQ(keysQueued(), 4);
  const CursorPlace place = cursorPlace(screen);
  EXPECT_EQ(place.column, 1);
  EXPECT_EQ(place.row, 1);
  EXPECT_FALSE(screen.cursorVisible);
}

// Starting visible must end visible; the table cases cover starting hidden.
TEST_F(Editor, CursorShowsWhileTypingAndIsRestored) {
  // The flag the line began with comes back, whatever it was.
  setCursorVisible(screen, true);
  pressKeys("q{Enter}");
  std::string value;
  readTypedLine(value);
  EXPECT_EQ(value, "q");
  EXPECT_TRUE(screen.cursorVisible);
}

// The opening quote of the first line lets its comma through, but the second line starts unquoted
// and drops its comma. No prompt was printed, so each row shows only the echoed text.
TEST_F(Editor, EachLineStartsAfresh) {
  pressKeys("\"a,{Enter}b,c{Enter}");
  std::string first, second;
  readTypedLine(first);
  readTypedLine(second);
  EXPECT_EQ(first, "a,");
  EXPECT_EQ(second, "bc");
  EXPECT_EQ(row(1), "\"a,");
  EXPECT_EQ(row(2), "bc");
}

// The threadsafe style runs the body in a freshly started child. The box function answers Ok so
// the critical error ends the child without waiting. Failing the first or the second grid copy
// yields error 16 or 17 respectively, each exiting with code 0.
TEST(EditorDeathTest, NoMemoryForTheScreenCopiesIsCritical) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto typeWithFailingCopy = [](int which) {
    setBoxFunction([](BoxButtons, const char*, const char*) { return BoxAnswer::Ok; });
    gridAllocationsBeforeFailure.store(which);
    std::string value;
    readTypedLine(value);
  };
  EXPECT_EXIT(typeWithFailingCopy(1), ::testing::ExitedWithCode(0),
              "Critical Error #16\\] Out of memory");
  EXPECT_EXIT(typeWithFailingCopy(2), ::testing::ExitedWithCode(0),
              "Critical Error #17\\] Out of memory");
}

}  // namespace
