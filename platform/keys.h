// Keys: the key queue between the window thread (the only writer) and the
// tool thread (the only reader), the key table, and the held-key record.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

// A key as the window reports it: a character byte 0..255, or one of these.
using KeyCode = uint16_t;
enum : KeyCode {
  kKeyF1 = 256, kKeyF2, kKeyF3, kKeyF4, kKeyF5, kKeyF6, kKeyF7, kKeyF8, kKeyF9, kKeyF10,
  kKeyF11, kKeyF12,
  kKeyHome, kKeyUp, kKeyPageUp, kKeyLeft, kKeyRight, kKeyEnd, kKeyDown, kKeyPageDown,
  kKeyInsert, kKeyDelete,
  kKeyShiftLeft, kKeyShiftRight, kKeyCtrlLeft, kKeyCtrlRight, kKeyAltLeft, kKeyAltRight,
  kKeyCapsLock, kKeyNumLock, kKeyScrollLock,
  kKeyPause, kKeyCtrlBreak,
  kKeyCount
};

// 16 slots of (first byte, second byte); at most 15 entries.
struct KeyQueue {
  uint8_t slots[16][2];
  std::atomic<uint8_t> readIndex;   // moved by the reader only
  std::atomic<uint8_t> writeIndex;  // moved by the writer only, after the slot is filled
};
extern KeyQueue keyQueue;

// One row of the key table: a scan code (0: no key row) and the results for
// no modifier, Shift, Ctrl and Alt. A result is 0 (nothing), a byte below
// 256, or a two-byte code c stored as c * 256.
struct KeyRow {
  uint8_t scanCode;
  uint16_t plain, shift, ctrl, alt;
};
// Rows 0..255: character bytes; rows 256..511: second bytes of two-byte codes.
extern const std::array<KeyRow, 512> keyTable;

// The next queued key: "" (none), one byte (a character), or byte 0 and a
// code byte (a key without a character). Never waits.
std::string takeKey();

// Tool thread: returns once a key is queued or the stop has begun (or after
// a while), without polling.
void waitForKey();

// A key went down or up. keyDown first offers the key to run control
// (requestStop, requestPause, endPause), then queues its result.
void keyDown(KeyCode key);
void keyUp(KeyCode key);
bool keyHeld(KeyCode key);
// Brings the held-key record in step without a press: a lock key switched on
// while the tool's window had no focus (the X11 watch).
void recordHeld(KeyCode key, bool held);

// Alt+Enter never reaches the queue: keyDown hands it to the window, which
// installs its cyclePresentation here.
extern void (*altEnterHandler)();

// The window's character event, with the Ctrl adjustments applied.
void reportCharacter(uint8_t character, bool pressed);

// What the system says of the keyboard when the process starts.
struct KeyboardAtStart {
  bool shiftLeft, shiftRight, ctrlLeft, ctrlRight, altLeft, altRight;
  bool capsLockOn, numLockOn, scrollLockOn;
};
// Start-up, before the other threads: held modifiers as key-downs, then the
// lock keys that are on, then an empty queue.
void initKeyboard(const KeyboardAtStart& state);

// Empties the queue and forgets held keys (tests).
void resetKeyboard();
