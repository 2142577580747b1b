// The key queue and the key table, fed as the window feeds them.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "platform/keys.h"
#include "platform/run_control.h"
#include "unit/support/key_feeder.h"

namespace {

std::string code(int c) { return std::string{'\0', static_cast<char>(c)}; }
std::string byte(int b) { return std::string(1, static_cast<char>(b)); }

// Everything a run of keys left in the queue.
std::string drain() {
  std::string all;
  for (std::string key = takeKey(); !key.empty(); key = takeKey()) all += key;
  return all;
}

class Keys : public ::testing::Test {
 protected:
  void SetUp() override {
    resetRunControl();
    resetKeyboard();
  }
  void TearDown() override {
    altEnterHandler = nullptr;
    resetKeyboard();
    resetRunControl();
  }
  FastSleep sleep_;
};

struct KeyCase {
  const char* name;
  const char* keys;
  std::string queued;  // what takeKey hands out, keys run together
};

void PrintTo(const KeyCase& c, std::ostream* out) { *out << c.keys; }

class KeyResults : public Keys, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(KeyResults, PressGivesEntry) {
  pressKeys(GetParam().keys);
  EXPECT_EQ(drain(), GetParam().queued) << "keys " << GetParam().keys;
}

const KeyCase kKeyCases[] = {
    // No modifier and Shift give the character the window reports.
    {"PlainCharacters", "aZ5~ ", "aZ5~ "},
    {"ShiftAndNamedKeys", "{Shift+A}{RShift+?}{Enter}{Esc}{BS}{Tab}", "A?\r\x1b\b\t"},
    {"ShiftTab", "{Shift+Tab}", code(15)},
    // Ctrl: letters of either case give their control code.
    {"CtrlLetters", "{Ctrl+a}{Ctrl+z}{RCtrl+m}{Ctrl+Shift+q}", "\x01\x1a\r\x11"},
    {"CtrlCodesOfNamedKeys", "{Ctrl+h}{Ctrl+i}{Ctrl+[}{Ctrl+Esc}", "\b\t\x1b\x1b"},
    {"CtrlPunctuation",
     "{Ctrl+\\}{Ctrl+|}{Ctrl+]}{Ctrl+#125}{Ctrl+6}{Ctrl+^}{Ctrl+-}{Ctrl+_}",
     "\x1c\x1c\x1d\x1d\x1e\x1e\x1f\x1f"},
    {"CtrlTwo", "{Ctrl+2}", code(3)},
    {"CtrlAt", "{Ctrl+@}", code(3)},
    {"CtrlEnterJAndSpace", "{Ctrl+Enter}{Ctrl+j}{Ctrl+Space}", "\n\n "},
    {"CtrlWithoutCode", "{Ctrl+,}{Ctrl+1}{Ctrl+.}{Ctrl+=}{Ctrl+'}", ""},
    // Alt: the key's code, shifted or not.
    {"AltLetters", "{Alt+q}{Alt+p}{Alt+a}{Alt+l}{Alt+z}{Alt+m}",
     code(16) + code(25) + code(30) + code(38) + code(44) + code(50)},
    {"AltShiftedAndRight", "{Alt+Shift+Q}{RAlt+x}", code(16) + code(45)},
    {"AltDigitRow", "{Alt+1}{Alt+!}{Alt+0}{Alt+-}{Alt+=}{Alt++}",
     code(120) + code(120) + code(129) + code(130) + code(131) + code(131)},
    {"AltPunctuation",
     "{Alt+[}{Alt+]}{Alt+;}{Alt+'}{Alt+`}{Alt+\\}{Alt+,}{Alt+.}{Alt+/}",
     code(26) + code(27) + code(39) + code(40) + code(41) + code(43) + code(51) + code(52) +
         code(53)},
    {"AltBackspaceAndSpace", "{Alt+BS}{Alt+Space}", code(14) + " "},
    {"AltWithoutCode", "{Alt+Tab}{Alt+Esc}{Alt+Enter}", ""},
    // Alt over Ctrl over Shift.
    {"AltOverCtrlOverShift", "{Ctrl+Alt+\\}{Ctrl+Alt+a}{Ctrl+Shift+F1}{Alt+Shift+F1}",
     code(43) + code(30) + code(94) + code(104)},
    // Special keys, per column.
    {"FunctionKeys",
     "{F1}{F10}{Shift+F1}{Shift+F10}{Ctrl+F1}{Ctrl+F10}{Alt+F1}{Alt+F4}{Alt+F10}",
     code(59) + code(68) + code(84) + code(93) + code(94) + code(103) + code(104) + code(107) +
         code(113)},
    {"F11", "{F11}{Shift+F11}{Ctrl+F11}{Alt+F11}", code(133) + code(133) + code(137) + code(139)},
    {"F12", "{F12}{Shift+F12}{Ctrl+F12}{Alt+F12}", code(134) + code(134) + code(138) + code(140)},
    {"EditingKeys", "{Home}{Up}{PgUp}{Left}{Right}{End}{Down}{PgDn}{Ins}{Del}",
     code(71) + code(72) + code(73) + code(75) + code(77) + code(79) + code(80) + code(81) +
         code(82) + code(83)},
    {"CtrlEditingKeys",
     "{Ctrl+Home}{Ctrl+Up}{Ctrl+PgUp}{Ctrl+Left}{Ctrl+Right}{Ctrl+End}{Ctrl+Down}{Ctrl+PgDn}",
     code(119) + code(141) + code(132) + code(115) + code(116) + code(117) + code(145) +
         code(118)},
    {"AltEditingKeys",
     "{Alt+Home}{Alt+Up}{Alt+PgUp}{Alt+Left}{Alt+Right}{Alt+End}{Alt+Down}{Alt+PgDn}",
     code(151) + code(152) + code(153) + code(155) + code(157) + code(159) + code(160) +
         code(161)},
    {"InsertAndDeleteColumns", "{Shift+Ins}{Ctrl+Ins}{Alt+Ins}{Ctrl+Del}{Alt+Del}",
     code(82) + code(146) + code(162) + code(147) + code(163)},
    // The character 127 is the Delete key.
    {"Character127IsDelete", "{#127}{Ctrl+#127}{Alt+#127}", code(83) + code(147) + code(163)},
    // Bytes without a key row are themselves whatever the modifiers.
    {"BytesWithoutKeyRow", "{#200}{Ctrl+#200}{Alt+#255}{#128}",
     byte(200) + byte(200) + byte(255) + byte(128)},
    {"NulByte", "{#0}", byte(0)},
    {"ControlBytes", "{#1}{#28}{#31}", "\x01\x1c\x1f"},
    // Modifiers and lock keys alone give nothing.
    {"ModifiersAndLocksAlone", "{ShiftL}{ShiftR}{CtrlL}{CtrlR}{AltL}{AltR}{Caps}{Num}{Scroll}",
     ""},
};

INSTANTIATE_TEST_SUITE_P(Table, KeyResults, ::testing::ValuesIn(kKeyCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Keys, EntriesCarryTheScanCodeButTakeKeyHidesIt) {
  // Ctrl+Enter arrives as 10 and is taken as Enter's Ctrl column.
  pressKeys("a{Ctrl+a}{#200}{F1}{Ctrl+Enter}");
  const uint8_t expected[][2] = {{'a', 30}, {1, 30}, {200, 0}, {0, 59}, {10, 28}};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(keyQueue.slots[i][0], expected[i][0]) << "entry " << i;
    EXPECT_EQ(keyQueue.slots[i][1], expected[i][1]) << "entry " << i;
  }
  EXPECT_EQ(drain(), "a\x01" + byte(200) + code(59) + "\n");
}

TEST_F(Keys, QueueHoldsFifteenAndKeepsTheOldest) {
  EXPECT_EQ(takeKey(), "");
  pressKeys("abcdefghijklmnopqrst");
  EXPECT_EQ(keysQueued(), 15);
  EXPECT_EQ(drain(), "abcdefghijklmno");
  EXPECT_EQ(takeKey(), "");
  // Indices wrap past slot 16 without losing or repeating entries.
  pressKeys("123456789");
  EXPECT_EQ(drain(), "123456789");
}

TEST_F(Keys, PendingFailureHidesKeysUntilReported) {
  pressKeys("k");
  raiseError(kBadFileMode);
  EXPECT_EQ(takeKey(), "");
  pendingError.store(0);
  EXPECT_EQ(takeKey(), "k");
}

TEST_F(Keys, TakeKeyYieldsOnce) {
  takeKey();
  EXPECT_EQ(FastSleep::count(0), 1);
}

TEST_F(Keys, KeyAfterPauseIsConsumed) {
  pressKeys("{Pause}");
  EXPECT_EQ(pauseRequested.load(), 1);
  EXPECT_EQ(checkDue.load(), 1u);
  pressKeys("ab");
  EXPECT_EQ(pauseRequested.load(), 0);
  EXPECT_EQ(drain(), "b");
}

TEST_F(Keys, PauseEndingKeys) {
  // Pause does not toggle: one key ends any number of Pause presses. A
  // modifier or lock key ends it too; releases never do.
  const struct {
    const char* keys;
    std::string queued;
  } cases[] = {
      {"{Pause}{Pause}xy", "y"},
      {"{Pause}{ShiftL}x", "x"},
      {"{Pause}{Caps}x", "x"},
      {"{Pause}{F1}x", "x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    resetRunControl();
    pressKeys(c.keys);
    EXPECT_EQ(pauseRequested.load(), 0);
    EXPECT_EQ(drain(), c.queued);
  }
  resetRunControl();
  keyDown(kKeyShiftLeft);
  pressKeys("{Pause}");
  keyUp(kKeyShiftLeft);
  reportCharacter('q', false);
  EXPECT_EQ(pauseRequested.load(), 1);
}

TEST_F(Keys, CtrlBreakRequestsStopAndQueuesNothing) {
  pressKeys("{Break}");
  EXPECT_EQ(endRequested.load(), 1);
  EXPECT_EQ(pauseRequested.load(), 0);
  EXPECT_EQ(takeKey(), "");
}

TEST_F(Keys, NumLockWithCtrlHeldRequestsPause) {
  pressKeys("{Num}");
  EXPECT_EQ(pauseRequested.load(), 0);
  pressKeys("{RCtrl+Num}");
  EXPECT_EQ(pauseRequested.load(), 1);
  EXPECT_EQ(takeKey(), "");
}

TEST_F(Keys, AltEnterGoesToTheWindowOnly) {
  static int calls;
  calls = 0;
  altEnterHandler = [] { ++calls; };
  pressKeys("{Alt+Enter}{RAlt+Enter}{Ctrl+Alt+Enter}{Enter}");
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(drain(), "\r");
  altEnterHandler = nullptr;
  pressKeys("{Alt+Enter}");
  EXPECT_EQ(takeKey(), "");
}

TEST_F(Keys, ReleaseForgetsTheModifier) {
  keyDown(kKeyCtrlLeft);
  keyDown(kKeyCtrlRight);
  keyUp(kKeyCtrlLeft);
  reportCharacter(1, true);  // right Ctrl still held
  keyUp(kKeyCtrlRight);
  reportCharacter('a', true);
  EXPECT_EQ(drain(), "\x01" "a");
}

TEST_F(Keys, InitKeyboardReportsModifiersBeforeLockKeys) {
  // Caps Lock goes before Num Lock: the other way round, the Caps Lock press
  // would end the pause that Ctrl with Num Lock asked for.
  pressKeys("left over");
  KeyboardAtStart start{};
  start.ctrlRight = true;
  start.capsLockOn = true;
  start.numLockOn = true;
  start.scrollLockOn = true;
  initKeyboard(start);
  EXPECT_EQ(pauseRequested.load(), 1);
  EXPECT_TRUE(keyHeld(kKeyCtrlRight));
  EXPECT_TRUE(keyHeld(kKeyCapsLock));
  EXPECT_TRUE(keyHeld(kKeyNumLock));
  EXPECT_TRUE(keyHeld(kKeyScrollLock));
  EXPECT_EQ(takeKey(), "");
}

TEST_F(Keys, InitKeyboardWithoutCtrlMakesNoPause) {
  KeyboardAtStart start{};
  start.shiftLeft = true;
  start.altLeft = true;
  start.numLockOn = true;
  initKeyboard(start);
  EXPECT_EQ(pauseRequested.load(), 0);
  EXPECT_TRUE(keyHeld(kKeyShiftLeft));
  EXPECT_TRUE(keyHeld(kKeyAltLeft));
  EXPECT_FALSE(keyHeld(kKeyCtrlLeft));
  reportCharacter('x', true);  // Alt held from the start picks the Alt column
  EXPECT_EQ(drain(), code(45));
}

TEST_F(Keys, OneWriterOneReaderLoseNothing) {
  // Bytes 128-255 have no key row, so each press is one known entry.
  constexpr int kPresses = 20000;
  std::thread writer([] {
    for (int i = 0; i < kPresses; ++i) {
      while (keysQueued() == 15) std::this_thread::yield();
      reportCharacter(static_cast<uint8_t>(128 + i % 128), true);
    }
  });
  int received = 0;
  while (received < kPresses) {
    const std::string key = takeKey();
    if (key.empty()) continue;
    ASSERT_EQ(key, byte(128 + received % 128)) << "entry " << received;
    ++received;
  }
  writer.join();
  EXPECT_EQ(takeKey(), "");
}

}  // namespace
