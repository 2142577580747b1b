#include "platform/line_editor.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "platform/keys.h"
#include "platform/run_control.h"
#include "platform/text_grid.h"

namespace {

constexpr size_t kLongestLine = 255;

// Everything one call works on. The screen itself is only touched through
// the print and copy operations, each of which holds screenLock for itself.
struct Editor {
  std::string typed;  // exactly what the window shows after the prompt
  TextGrid* snapshot = nullptr;  // the screen as it was before typing began
  TextGrid* scratch = nullptr;   // where a redraw is composed
  CursorPlace start{};           // where typing began
};

// The line is read as one field: a comma would end it, unless the line began
// with a double quote that is still open. The quotes are not part of the
// value. Returns false when the text must be refused.
bool fieldCheck(const std::string& typed, std::string& value) {
  enum class Quotes { None, Open, Closed } quotes = Quotes::None;
  std::string built;
  for (size_t i = 0; i < typed.size(); ++i) {
    const char byte = typed[i];
    if (byte == ',' && quotes != Quotes::Open) return false;
    if (byte == '"' && i == 0) {
      quotes = Quotes::Open;
    } else if (quotes == Quotes::Closed) {
      return false;
    } else if (byte == '"' && quotes == Quotes::Open) {
      quotes = Quotes::Closed;
    } else {
      built.push_back(byte);
    }
  }
  value = std::move(built);
  return true;
}

void printByte(char byte) { printText(std::string_view(&byte, 1)); }

// Drops the last typed byte by reprinting the rest from where typing began on
// a fresh copy of the old screen, so any wrap or scroll that byte caused is
// undone and a row it pushed out of the print area comes back. The result
// reaches the screen in one copy.
void backspace(Editor& editor, std::string& value) {
  if (editor.typed.empty()) return;
  editor.typed.pop_back();
  copyCells(*editor.snapshot, *editor.scratch);
  setPrintTarget(editor.scratch);
  setCursorPlace(*editor.scratch, editor.start);
  for (const char byte : editor.typed) printByte(byte);  // wraps exactly as the echo did
  setPrintTarget(&screen);
  copyCells(*editor.scratch, screen);
  setCursorPlace(screen, cursorPlace(*editor.scratch));
  fieldCheck(editor.typed, value);
}

void append(Editor& editor, std::string& value, char byte) {
  if (editor.typed.size() >= kLongestLine) return;
  editor.typed.push_back(byte);
  printByte(byte);
  if (!fieldCheck(editor.typed, value)) backspace(editor, value);
}

void release(Editor& editor) {
  freeGrid(editor.snapshot);
  freeGrid(editor.scratch);
}

}  // namespace

void readTypedLine(std::string& value) {
  if (failurePending()) return;

  Editor editor;
  editor.snapshot = copyGrid(screen);
  if (editor.snapshot == nullptr) raiseCritical(kStoreSnapshot);
  editor.scratch = copyGrid(screen);
  if (editor.scratch == nullptr) raiseCritical(kStoreScratch);
  editor.start = cursorPlace(screen);
  // Only this thread writes the flag, so reading it unlocked is safe.
  const bool cursorWasVisible = screen.cursorVisible;
  setCursorVisible(screen, true);

  // Keys already queued are not discarded: they are typed into this line.
  fieldCheck(editor.typed, value);
  int blanksPending = 0;
  for (;;) {
    std::string key;
    if (blanksPending > 0) {
      --blanksPending;
      key.push_back(' ');
    } else {
      // Woken by the key or the stop rather than polling every 10 ms: an idle
      // prompt then costs nothing.
      waitForKey();
      key = takeKey();
    }
    if (stopping.load() != 0) {
      // The run stops here: the line stays as it is, only the copies go.
      release(editor);
      return;
    }
    if (key.size() != 1) continue;  // nothing, or a key without a character

    const auto byte = static_cast<uint8_t>(key[0]);
    switch (byte) {
      case 13:
        endLine();
        setCursorVisible(screen, cursorWasVisible);
        release(editor);
        return;
      case 8:
        backspace(editor, value);
        break;
      case 9:
        blanksPending = 8 - static_cast<int>(editor.typed.size() % 8);
        break;
      case 7:
        printText("\a");  // the bell: a pause, nothing drawn
        break;
      case 10: case 11: case 12: case 28: case 29: case 30: case 31:
        break;
      default:
        append(editor, value, static_cast<char>(byte));
        break;
    }
  }
}
