// Typing for tests: keys pressed the way the window thread presses them
// (reportCharacter for characters, keyDown / keyUp for the other keys), and a
// run-control sleep that does not wait.
//
// A key script is typed byte by byte, except for the names in braces:
//   {Enter} {BS} {Tab} {Esc} {Space}      the character keys 13, 8, 9, 27, 32
//   {F1}..{F12} {Home} {End} {PgUp} {PgDn} {Up} {Down} {Left} {Right} {Ins} {Del}
//   {Pause} {Break}                       Pause, Ctrl+Break
//   {ShiftL} {ShiftR} {CtrlL} {CtrlR} {AltL} {AltR} {Caps} {Num} {Scroll}
//                                         a modifier or lock key pressed alone
//   {#N}                                  the character byte N (decimal)
//   {N*c}                                 the byte c, N times
//   {Ctrl+k} {Alt+k} {Shift+k} {RCtrl+k} {RAlt+k} {RShift+k}, and chains such
//   as {Ctrl+Alt+k}: k (one byte or a name above) with the modifiers held.
//   As the window does, Ctrl reports a letter as its control code (1 to 26)
//   and Enter as 10; other characters come as they are.
//   {Stop}                                once every key before it has been
//                                         taken, the reader's next wait for a
//                                         key sets `stopping`
#pragma once

#include <atomic>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/keys.h"

struct KeyAction {
  enum class Kind { Character, Key, Hold, Release, Stop } kind;
  KeyCode key;
};

// Fails the current test (and returns what it parsed) on a bad script.
std::vector<KeyAction> parseKeys(std::string_view script);

// Presses the keys on the calling thread; keys past a full queue are lost,
// as they would be at the window.
void pressKeys(std::string_view script);

// Entries waiting in the queue.
int keysQueued();

// Presses the keys on a thread of its own, waiting for room in the queue
// before each press, so a reader can be handed any number of keys.
class KeyFeeder {
 public:
  explicit KeyFeeder(std::string_view script);
  ~KeyFeeder();
  KeyFeeder(const KeyFeeder&) = delete;
  KeyFeeder& operator=(const KeyFeeder&) = delete;
  void join();

 private:
  std::vector<KeyAction> actions_;
  std::atomic<bool> cancelled_{false};
  std::thread thread_;
};

// While alive, run-control sleeps only yield and are counted by length; a
// wait for a key counts as a 10 ms sleep.
class FastSleep {
 public:
  FastSleep();
  ~FastSleep();
  FastSleep(const FastSleep&) = delete;
  FastSleep& operator=(const FastSleep&) = delete;
  static int count(unsigned milliseconds);
};
