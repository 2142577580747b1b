/*
 * Turns the window's key events into queued keys for the tool thread. keyDown records each key as
 * held, lets run control claim the stop, pause and pause-ending presses, hands Alt+Enter to
 * altEnterHandler, and otherwise picks one result from the key's keyTable row, checking Alt first,
 * then Ctrl, then Shift. storeEntry puts that result in a 16-slot ring with one writer and one
 * reader; takeKey drains it. The writer fills a slot before a release store of writeIndex, and the
 * reader reads the slot after an acquire load, so a published slot is always complete.
 * reportCharacter undoes the window's Ctrl translations before keyDown sees the byte.
 */
#include "platform/keys.h"

#include <array>
#include <cstddef>
#include <utility>

#include "platform/run_control.h"

// Zero-initialised: both indices start at 0, and equal indices mean an empty queue.
KeyQueue keyQueue{};
// Stays null until the window installs its handler; keyDown checks for null before calling it, so
// Alt+Enter is dropped while none is set.
void (*altEnterHandler)() = nullptr;

namespace {

// A two-byte code c as a key-table result.
constexpr uint16_t code(uint16_t c) { return static_cast<uint16_t>(c * 256); }

// One row of kTableLines; buildKeyTable places it at keyTable[index].
struct TableLine {
  uint16_t index;  // character byte, or 256 + the key's plain two-byte code
  KeyRow row;
};

// The keys the window can report, as the PC keyboard's scan codes (set 1,
// US positions) and the four results: no modifier, Shift, Ctrl, Alt.
// Ctrl+Backspace and Ctrl+Tab are 0: with Ctrl held the window's 8 and 9
// arrive as the letters h and i. Bytes without a line here have no key row.
constexpr TableLine kTableLines[] = {
    //  byte        scan  plain      shift      ctrl      alt
    {8,            {14,   8,         8,         0,        code(14)}},   // Backspace
    {9,            {15,   9,         code(15),  0,        0}},          // Tab
    {13,           {28,   13,        13,        10,       0}},          // Enter
    {27,           {1,    27,        27,        27,       0}},          // Escape
    {' ',          {57,   ' ',       ' ',       ' ',      ' '}},
    {'!',          {2,    '!',       '!',       0,        code(120)}},
    {'"',          {40,   '"',       '"',       0,        code(40)}},
    {'#',          {4,    '#',       '#',       0,        code(122)}},
    {'$',          {5,    '$',       '$',       0,        code(123)}},
    {'%',          {6,    '%',       '%',       0,        code(124)}},
    {'&',          {8,    '&',       '&',       0,        code(126)}},
    {'\'',         {40,   '\'',      '\'',      0,        code(40)}},
    {'(',          {10,   '(',       '(',       0,        code(128)}},
    {')',          {11,   ')',       ')',       0,        code(129)}},
    {'*',          {9,    '*',       '*',       0,        code(127)}},
    {'+',          {13,   '+',       '+',       0,        code(131)}},
    {',',          {51,   ',',       ',',       0,        code(51)}},
    {'-',          {12,   '-',       '-',       31,       code(130)}},
    {'.',          {52,   '.',       '.',       0,        code(52)}},
    {'/',          {53,   '/',       '/',       0,        code(53)}},
    {'0',          {11,   '0',       '0',       0,        code(129)}},
    {'1',          {2,    '1',       '1',       0,        code(120)}},
    {'2',          {3,    '2',       '2',       code(3),  code(121)}},
    {'3',          {4,    '3',       '3',       0,        code(122)}},
    {'4',          {5,    '4',       '4',       0,        code(123)}},
    {'5',          {6,    '5',       '5',       0,        code(124)}},
    {'6',          {7,    '6',       '6',       30,       code(125)}},
    {'7',          {8,    '7',       '7',       0,        code(126)}},
    {'8',          {9,    '8',       '8',       0,        code(127)}},
    {'9',          {10,   '9',       '9',       0,        code(128)}},
    {':',          {39,   ':',       ':',       0,        code(39)}},
    {';',          {39,   ';',       ';',       0,        code(39)}},
    {'<',          {51,   '<',       '<',       0,        code(51)}},
    {'=',          {13,   '=',       '=',       0,        code(131)}},
    {'>',          {52,   '>',       '>',       0,        code(52)}},
    {'?',          {53,   '?',       '?',       0,        code(53)}},
    {'@',          {3,    '@',       '@',       code(3),  code(121)}},
    {'A',          {30,   'A',       'A',       1,        code(30)}},
    {'B',          {48,   'B',       'B',       2,        code(48)}},
    {'C',          {46,   'C',       'C',       3,        code(46)}},
    {'D',          {32,   'D',       'D',       4,        code(32)}},
    {'E',          {18,   'E',       'E',       5,        code(18)}},
    {'F',          {33,   'F',       'F',       6,        code(33)}},
    {'G',          {34,   'G',       'G',       7,        code(34)}},
    {'H',          {35,   'H',       'H',       8,        code(35)}},
    {'I',          {23,   'I',       'I',       9,        code(23)}},
    {'J',          {36,   'J',       'J',       10,       code(36)}},
    {'K',          {37,   'K',       'K',       11,       code(37)}},
    {'L',          {38,   'L',       'L',       12,       code(38)}},
    {'M',          {50,   'M',       'M',       13,       code(50)}},
    {'N',          {49,   'N',       'N',       14,       code(49)}},
    {'O',          {24,   'O',       'O',       15,       code(24)}},
    {'P',          {25,   'P',       'P',       16,       code(25)}},
    {'Q',          {16,   'Q',       'Q',       17,       code(16)}},
    {'R',          {19,   'R',       'R',       18,       code(19)}},
    {'S',          {31,   'S',       'S',       19,       code(31)}},
    {'T',          {20,   'T',       'T',       20,       code(20)}},
    {'U',          {22,   'U',       'U',       21,       code(22)}},
    {'V',          {47,   'V',       'V',       22,       code(47)}},
    {'W',          {17,   'W',       'W',       23,       code(17)}},
    {'X',          {45,   'X',       'X',       24,       code(45)}},
    {'Y',          {21,   'Y',       'Y',       25,       code(21)}},
    {'Z',          {44,   'Z',       'Z',       26,       code(44)}},
    {'[',          {26,   '[',       '[',       27,       code(26)}},
    {'\\',         {43,   '\\',      '\\',      28,       code(43)}},
    {']',          {27,   ']',       ']',       29,       code(27)}},
    {'^',          {7,    '^',       '^',       30,       code(125)}},
    {'_',          {12,   '_',       '_',       31,       code(130)}},
    {'`',          {41,   '`',       '`',       0,        code(41)}},
    {'a',          {30,   'a',       'a',       1,        code(30)}},
    {'b',          {48,   'b',       'b',       2,        code(48)}},
    {'c',          {46,   'c',       'c',       3,        code(46)}},
    {'d',          {32,   'd',       'd',       4,        code(32)}},
    {'e',          {18,   'e',       'e',       5,        code(18)}},
    {'f',          {33,   'f',       'f',       6,        code(33)}},
    {'g',          {34,   'g',       'g',       7,        code(34)}},
    {'h',          {35,   'h',       'h',       8,        code(35)}},
    {'i',          {23,   'i',       'i',       9,        code(23)}},
    {'j',          {36,   'j',       'j',       10,       code(36)}},
    {'k',          {37,   'k',       'k',       11,       code(37)}},
    {'l',          {38,   'l',       'l',       12,       code(38)}},
    {'m',          {50,   'm',       'm',       13,       code(50)}},
    {'n',          {49,   'n',       'n',       14,       code(49)}},
    {'o',          {24,   'o',       'o',       15,       code(24)}},
    {'p',          {25,   'p',       'p',       16,       code(25)}},
    {'q',          {16,   'q',       'q',       17,       code(16)}},
    {'r',          {19,   'r',       'r',       18,       code(19)}},
    {'s',          {31,   's',       's',       19,       code(31)}},
    {'t',          {20,   't',       't',       20,       code(20)}},
    {'u',          {22,   'u',       'u',       21,       code(22)}},
    {'v',          {47,   'v',       'v',       22,       code(47)}},
    {'w',          {17,   'w',       'w',       23,       code(17)}},
    {'x',          {45,   'x',       'x',       24,       code(45)}},
    {'y',          {21,   'y',       'y',       25,       code(21)}},
    {'z',          {44,   'z',       'z',       26,       code(44)}},
    {'{',          {26,   '{',       '{',       27,       code(26)}},
    {'|',          {43,   '|',       '|',       28,       code(43)}},
    {'}',          {27,   '}',       '}',       29,       code(27)}},
    {'~',          {41,   '~',       '~',       0,        code(41)}},

    //  256 + plain code  scan  plain      shift      ctrl       alt
    {256 + 59,     {59,   code(59),  code(84),  code(94),  code(104)}},  // F1
    {256 + 60,     {60,   code(60),  code(85),  code(95),  code(105)}},  // F2
    {256 + 61,     {61,   code(61),  code(86),  code(96),  code(106)}},  // F3
    {256 + 62,     {62,   code(62),  code(87),  code(97),  code(107)}},  // F4
    {256 + 63,     {63,   code(63),  code(88),  code(98),  code(108)}},  // F5
    {256 + 64,     {64,   code(64),  code(89),  code(99),  code(109)}},  // F6
    {256 + 65,     {65,   code(65),  code(90),  code(100), code(110)}},  // F7
    {256 + 66,     {66,   code(66),  code(91),  code(101), code(111)}},  // F8
    {256 + 67,     {67,   code(67),  code(92),  code(102), code(112)}},  // F9
    {256 + 68,     {68,   code(68),  code(93),  code(103), code(113)}},  // F10
    {256 + 133,    {87,   code(133), code(133), code(137), code(139)}},  // F11
    {256 + 134,    {88,   code(134), code(134), code(138), code(140)}},  // F12
    {256 + 71,     {71,   code(71),  code(71),  code(119), code(151)}},  // Home
    {256 + 72,     {72,   code(72),  code(72),  code(141), code(152)}},  // Up
    {256 + 73,     {73,   code(73),  code(73),  code(132), code(153)}},  // Page Up
    {256 + 75,     {75,   code(75),  code(75),  code(115), code(155)}},  // Left
    {256 + 77,     {77,   code(77),  code(77),  code(116), code(157)}},  // Right
    {256 + 79,     {79,   code(79),  code(79),  code(117), code(159)}},  // End
    {256 + 80,     {80,   code(80),  code(80),  code(145), code(160)}},  // Down
    {256 + 81,     {81,   code(81),  code(81),  code(118), code(161)}},  // Page Down
    {256 + 82,     {82,   code(82),  code(82),  code(146), code(162)}},  // Insert
    {256 + 83,     {83,   code(83),  code(83),  code(147), code(163)}},  // Delete
};

// Each special key's row, by its plain two-byte code, in KeyCode order.
constexpr uint8_t kSpecialPlainCode[kKeyDelete - kKeyF1 + 1] = {
    59, 60, 61, 62, 63, 64, 65, 66, 67, 68, 133, 134,  // F1..F12
    71, 72, 73, 75, 77, 79, 80, 81,                    // Home Up PgUp Left Right End Down PgDn
    82, 83,                                            // Insert Delete
};

// Places each line at its index and leaves every other row all zero, so a scan code of 0 marks a
// byte with no key row. For example, the F11 line has index 256 + 133 and lands in row 389.
constexpr std::array<KeyRow, 512> buildKeyTable() {
  std::array<KeyRow, 512> rows{};
  for (const TableLine& line : kTableLines) rows[line.index] = line.row;
  return rows;
}

}  // namespace

// Built at compile time from kTableLines.
const std::array<KeyRow, 512> keyTable = buildKeyTable();

namespace {

// Held keys. keyDown and keyUp run on the window thread and, for the lock
// keys and a focus change, on the housekeeping thread; each key's flag is
// its own atomic, so the two never tear each other's record.
std::atomic<uint8_t> held[kKeyCount];

// A modifier counts as held when either its left or its right key is down.
bool eitherHeld(KeyCode left, KeyCode right) { return keyHeld(left) || keyHeld(right); }
bool shiftHeld() { return eitherHeld(kKeyShiftLeft, kKeyShiftRight); }
bool ctrlHeld() { return eitherHeld(kKeyCtrlLeft, kKeyCtrlRight); }
bool altHeld() { return eitherHeld(kKeyAltLeft, kKeyAltRight); }

// Relies on the enum order: ShiftLeft through ScrollLock is one contiguous run that takes in all
// six modifiers and the three lock keys.
bool modifierOrLock(KeyCode key) { return key >= kKeyShiftLeft && key <= kKeyScrollLock; }

// Wraps 15 back to 0; one slot is always left empty, so a full ring can be told apart from an
// empty one.
uint8_t nextSlot(uint8_t index) { return static_cast<uint8_t>((index + 1) % 16); }

// Window thread only: the queue's single writer.
void storeEntry(uint8_t first, uint8_t second) {
  // Relaxed is enough for this load because only this thread ever stores writeIndex.
  const uint8_t write = keyQueue.writeIndex.load(std::memory_order_relaxed);
  const uint8_t next = nextSlot(write);
  // When the slot after the write index is the reader's, the ring holds 15 entries; the new key is
  // dropped, nothing is overwritten and no one is told.
  if (next == keyQueue.readIndex.load(std::memory_order_acquire)) return;  // full: lost
  keyQueue.slots[write][0] = first;
  keyQueue.slots[write][1] = second;
  // The release store publishes both slot bytes before the reader can see the new index.
  keyQueue.writeIndex.store(next, std::memory_order_release);
  wakeTool();
}

}  // namespace

// Codes at or beyond kKeyCount are never held.
bool keyHeld(KeyCode key) { return key < kKeyCount && held[key].load() != 0; }

std::string takeKey() {
  // A pending failure makes this report no key and leaves the queue untouched.
  if (failurePending()) return {};
  sleepMilliseconds(0);
  const uint8_t read = keyQueue.readIndex.load(std::memory_order_relaxed);
  // Equal indices mean an empty queue.
  if (read == keyQueue.writeIndex.load(std::memory_order_acquire)) return {};
  const uint8_t first = keyQueue.slots[read][0];
  const uint8_t second = keyQueue.slots[read][1];
  // Advancing readIndex frees the slot for the writer, so both bytes must be copied out first.
  keyQueue.readIndex.store(nextSlot(read), std::memory_order_release);
  // A character entry (byte, scan code) gives just the byte, and its scan code is dropped. An
  // entry (0, 0), which is queued for key code 0, gives a single NUL byte.
  if (first != 0 || second == 0) return std::string(1, static_cast<char>(first));
  // A two-byte code: F1 is stored as (0, 59) and comes back as "\0" followed by byte 59.
  return std::string{'\0', static_cast<char>(second)};
}

// The held flag is set before any check, so even keys that are consumed below, such as Ctrl+Break,
// show as held until keyUp.
void keyDown(KeyCode key) {
  if (key >= kKeyCount) return;
  held[key].store(1);

  if (key == kKeyCtrlBreak) {
    requestStop();
    return;
  }
  // Num Lock asks for a pause only while Ctrl is held; otherwise it falls through to the lock-key
  // return below.
  if (key == kKeyPause || (key == kKeyNumLock && ctrlHeld())) {
    requestPause();
    return;
  }
  // Scroll Lock is only ever recorded: it is no key press of its own.
  if (key == kKeyScrollLock) return;
  // Modifiers and lock keys also reach endPause before they are filtered out. When endPause
  // reports true, the press goes no further and is not queued.
  if (endPause()) return;

  // Key 13 is Enter. Alt+Enter goes to the handler and is never queued.
  if (key == 13 && altHeld()) {
    if (altEnterHandler != nullptr) altEnterHandler();
    return;
  }
  // Modifiers and lock keys are only recorded as held; they queue nothing.
  if (modifierOrLock(key)) return;

  // For example, a byte of 200 has no row and is queued as (200, 0) whatever the modifiers.
  if (key < 256 && keyTable[key].scanCode == 0) {
    storeEntry(static_cast<uint8_t>(key), 0);  // no key row: the byte itself, whatever the modifiers
    return;
  }
  // A special key's row is found through its plain two-byte code: kKeyF11 is 266,
  // kSpecialPlainCode[10] is 133, so its row is 389.
  const KeyRow& row = keyTable[key < 256 ? key : 256 + kSpecialPlainCode[key - kKeyF1]];
  // Alt wins over Ctrl, and Ctrl over Shift. Ctrl+Shift+A therefore uses the ctrl result, 1.
  const uint16_t result = altHeld()     ? row.alt
                          : ctrlHeld()  ? row.ctrl
                          : shiftHeld() ? row.shift
                                        : row.plain;
  // A result of 0 (Ctrl+Tab, Alt+Enter on its row, and so on) queues nothing.
  if (result == 0) return;
  if (result < 256) {
    // A character result carries the row's scan code: Ctrl+A queues (1, 30).
    storeEntry(static_cast<uint8_t>(result), row.scanCode);
  } else {
    // A two-byte result c * 256 is queued as (0, c): Alt+A, code(30), queues (0, 30).
    storeEntry(0, static_cast<uint8_t>(result / 256));
  }
}

// Unlike keyDown, this never queues anything and never calls run control.
void recordHeld(KeyCode key, bool down) {
  if (key < kKeyCount) held[key].store(down ? 1 : 0);
}

void keyUp(KeyCode key) { recordHeld(key, false); }

void reportCharacter(uint8_t character, bool pressed) {
  // With Ctrl held the window sends control bytes, so they are mapped back to the key that made
  // them.
  KeyCode key = character;
  if (ctrlHeld()) {
    if (character == 10) {
      // Ctrl+Enter arrives as 10 and becomes Enter, whose ctrl result is 10.
      key = 13;
    } else if (character >= 1 && character <= 26) {
      // Shift picks the capital: Ctrl+Shift+C arrives as 3 and becomes 67 ('C'), while Ctrl+C
      // becomes 99 ('c'); both rows give 3 under Ctrl.
      key = static_cast<KeyCode>(character + (shiftHeld() ? 64 : 96));
    }
  }
  // Byte 127 is taken as the Delete key, with or without Ctrl.
  if (key == 127) key = kKeyDelete;
  if (pressed) {
    keyDown(key);
  } else {
    keyUp(key);
  }
}

void initKeyboard(const KeyboardAtStart& state) {
  const std::pair<bool, KeyCode> modifiers[] = {
      {state.shiftLeft, kKeyShiftLeft}, {state.shiftRight, kKeyShiftRight},
      {state.ctrlLeft, kKeyCtrlLeft},   {state.ctrlRight, kKeyCtrlRight},
      {state.altLeft, kKeyAltLeft},     {state.altRight, kKeyAltRight},
  };
  // Modifiers that are down at start-up are replayed as key-downs so that keyHeld reports them.
  for (const auto& [down, key] : modifiers) {
    if (down) keyDown(key);
  }
  // After the modifiers, so Ctrl held with Num Lock on asks for a pause.
  if (state.capsLockOn) keyDown(kKeyCapsLock);
  if (state.numLockOn) keyDown(kKeyNumLock);
  // recordHeld marks Scroll Lock as on without going through keyDown's checks.
  if (state.scrollLockOn) recordHeld(kKeyScrollLock, true);
  // Moving the read index up to the write index drops anything the replayed key-downs may have
  // queued, so the tool starts with an empty queue.
  keyQueue.readIndex.store(keyQueue.writeIndex.load());
}

void waitForKey() {
  // The wake count is read before the queue is checked, so waitForWake compares against a count
  // from before that check.
  const uint32_t seen = toolWakeups.load();
  const bool empty = keyQueue.readIndex.load(std::memory_order_relaxed) ==
                     keyQueue.writeIndex.load(std::memory_order_acquire);
  // The limit only bounds the cost of a wake-up that never comes.
  if (empty && stopping.load() == 0) runControlSystem.waitForWake(seen, 100);
}

void resetKeyboard() {
  // Clears every held flag, lock keys included.
  for (auto& flag : held) flag.store(0);
  // Setting both indices to 0 empties the queue; whatever bytes are left in the slots are ignored,
  // because only the indices decide what is queued.
  keyQueue.readIndex.store(0);
  keyQueue.writeIndex.store(0);
}
