/*
 * Drives the run-control keyboard and sleeps from tests. parseKeys turns a script into KeyAction
 * steps: plain bytes type themselves, and braces hold a named key, {#N}, {N*c} or a modifier+key
 * chord. pressKeys performs the steps at once, while KeyFeeder performs them on its own thread and
 * waits whenever keysQueued counts 15. FastSleep swaps runControlSystem.sleep and waitForWake for
 * a counting yield. Once a {Stop} has been performed, the first 10 ms sleep that finds the queue
 * drained sets stopping and checkDue.
 */
#include "unit/support/key_feeder.h"

#include <gtest/gtest.h>

#include <cctype>
#include <map>

#include "platform/run_control.h"

namespace {

// Set by a performed {Stop}, read by fastSleep.
std::atomic<bool> stopWhenDrained{false};
// Call counts per millisecond value below 1024; longer sleeps are not counted.
std::atomic<int> sleepCounts[1024];
void (*savedSleep)(unsigned) = nullptr;

void fastSleep(unsigned milliseconds) {
  if (milliseconds < 1024) sleepCounts[milliseconds].fetch_add(1);
  // Only a 10 ms sleep ends the run, and only after a Stop with every queued key already read, so
  // the tool sees all the keys first.
  if (milliseconds == 10 && stopWhenDrained.load() && keysQueued() == 0) {
    stopping.store(1);
    checkDue.store(1);
  }
  // Yields instead of sleeping, so tests run at full speed while the counts still record each
  // wait.
  std::this_thread::yield();
}

// The editor's wait for a key stands where it used to sleep 10 ms.
void (*savedWait)(uint32_t, unsigned) = nullptr;
// Counted as a 10 ms sleep, so a drained queue after Stop also ends the run from the editor's
// wait.
void fastWait(uint32_t, unsigned) { fastSleep(10); }

const std::map<std::string, KeyAction, std::less<>>& namedKeys() {
  using K = KeyAction::Kind;
  // Character entries go through reportCharacter, Key entries through keyDown and keyUp, and Stop
  // only sets stopWhenDrained.
  static const std::map<std::string, KeyAction, std::less<>> names = {
      {"Enter", {K::Character, 13}}, {"BS", {K::Character, 8}},  {"Tab", {K::Character, 9}},
      {"Esc", {K::Character, 27}},   {"Space", {K::Character, 32}},
      {"F1", {K::Key, kKeyF1}},      {"F2", {K::Key, kKeyF2}},    {"F3", {K::Key, kKeyF3}},
      {"F4", {K::Key, kKeyF4}},      {"F5", {K::Key, kKeyF5}},    {"F6", {K::Key, kKeyF6}},
      {"F7", {K::Key, kKeyF7}},      {"F8", {K::Key, kKeyF8}},    {"F9", {K::Key, kKeyF9}},
      {"F10", {K::Key, kKeyF10}},    {"F11", {K::Key, kKeyF11}},  {"F12", {K::Key, kKeyF12}},
      {"Home", {K::Key, kKeyHome}},  {"End", {K::Key, kKeyEnd}},  {"PgUp", {K::Key, kKeyPageUp}},
      {"PgDn", {K::Key, kKeyPageDown}}, {"Up", {K::Key, kKeyUp}}, {"Down", {K::Key, kKeyDown}},
      {"Left", {K::Key, kKeyLeft}},  {"Right", {K::Key, kKeyRight}},
      {"Ins", {K::Key, kKeyInsert}}, {"Del", {K::Key, kKeyDelete}},
      {"Pause", {K::Key, kKeyPause}}, {"Break", {K::Key, kKeyCtrlBreak}},
      {"ShiftL", {K::Key, kKeyShiftLeft}}, {"ShiftR", {K::Key, kKeyShiftRight}},
      {"CtrlL", {K::Key, kKeyCtrlLeft}},   {"CtrlR", {K::Key, kKeyCtrlRight}},
      {"AltL", {K::Key, kKeyAltLeft}},     {"AltR", {K::Key, kKeyAltRight}},
      {"Caps", {K::Key, kKeyCapsLock}},    {"Num", {K::Key, kKeyNumLock}},
      {"Scroll", {K::Key, kKeyScrollLock}},
      {"Stop", {K::Stop, 0}},
  };
  return names;
}

const std::map<std::string, KeyCode, std::less<>>& modifierNames() {
  // The bare names mean the left-hand key.
  static const std::map<std::string, KeyCode, std::less<>> names = {
      {"Ctrl", kKeyCtrlLeft},   {"RCtrl", kKeyCtrlRight}, {"Alt", kKeyAltLeft},
      {"RAlt", kKeyAltRight},   {"Shift", kKeyShiftLeft}, {"RShift", kKeyShiftRight},
  };
  return names;
}

// One key inside braces, after its modifiers: a name, {#N}, or one byte.
bool parseOneKey(std::string_view text, KeyAction& action) {
  const auto& names = namedKeys();
  if (auto found = names.find(text); found != names.end()) {
    action = found->second;
    return true;
  }
  // {#N} types byte N, e.g. {#65} gives 65; values outside 0..255 make the script bad.
  if (text.size() > 1 && text[0] == '#') {
    const int value = std::stoi(std::string(text.substr(1)));
    if (value < 0 || value > 255) return false;
    action = {KeyAction::Kind::Character, static_cast<KeyCode>(value)};
    return true;
  }
  // Any other single byte types itself, which is how "{+}" and "{{}" type '+' and '{'.
  if (text.size() == 1) {
    action = {KeyAction::Kind::Character, static_cast<uint8_t>(text[0])};
    return true;
  }
  return false;
}

bool parseBraces(std::string_view inside, std::vector<KeyAction>& out) {
  // {N*c}
  if (const size_t star = inside.find('*');
      star != std::string_view::npos && star > 0 && star + 2 == inside.size() &&
      std::isdigit(static_cast<unsigned char>(inside[0]))) {
    const int times = std::stoi(std::string(inside.substr(0, star)));
    for (int i = 0; i < times; ++i) {
      out.push_back({KeyAction::Kind::Character, static_cast<uint8_t>(inside[star + 1])});
    }
    return true;
  }
  std::vector<KeyCode> held;
  bool ctrl = false;
  // Strips "Name+" prefixes, so {Ctrl+Shift+F1} holds CtrlL and ShiftL and then presses F1; an
  // unknown modifier makes the script bad.
  for (;;) {
    const size_t plus = inside.find('+');
    // "+" alone, or a trailing "+" key, is the character itself.
    if (plus == std::string_view::npos || plus == 0 || plus + 1 == inside.size()) break;
    const auto found = modifierNames().find(inside.substr(0, plus));
    if (found == modifierNames().end()) return false;
    held.push_back(found->second);
    ctrl = ctrl || found->second == kKeyCtrlLeft || found->second == kKeyCtrlRight;
    inside.remove_prefix(plus + 1);
  }
  KeyAction key{};
  if (!parseOneKey(inside, key)) return false;
  // With Ctrl held, Enter becomes 10 and a letter keeps its low five bits, e.g. {Ctrl+c} types 99
  // & 0x1f = 3.
  if (ctrl && key.kind == KeyAction::Kind::Character) {
    if (inside == "Enter") {
      key.key = 10;
    } else if (inside.size() == 1 && std::isalpha(static_cast<unsigned char>(inside[0]))) {
      key.key = static_cast<KeyCode>(key.key & 0x1f);
    }
  }
  // Modifiers are held in order around the key and released in reverse order.
  for (KeyCode modifier : held) out.push_back({KeyAction::Kind::Hold, modifier});
  out.push_back(key);
  for (auto m = held.rbegin(); m != held.rend(); ++m) {
    out.push_back({KeyAction::Kind::Release, *m});
  }
  return true;
}

void perform(const KeyAction& action) {
  switch (action.kind) {
    case KeyAction::Kind::Character:
      reportCharacter(static_cast<uint8_t>(action.key), true);
      reportCharacter(static_cast<uint8_t>(action.key), false);
      break;
    case KeyAction::Kind::Key:
      keyDown(action.key);
      keyUp(action.key);
      break;
    case KeyAction::Kind::Hold:
      keyDown(action.key);
      break;
    case KeyAction::Kind::Release:
      keyUp(action.key);
      break;
    case KeyAction::Kind::Stop:
      stopWhenDrained.store(true);
      break;
  }
}

}  // namespace

std::vector<KeyAction> parseKeys(std::string_view script) {
  std::vector<KeyAction> actions;
  while (!script.empty()) {
    if (script[0] == '{') {
      // The search starts at index 2, so the first '}' after "{" can be the typed character: "{}}"
      // gives the inside "}".
      const size_t close = script.find('}', 2);  // "{}}" types "}"
      if (close == std::string_view::npos ||
          !parseBraces(script.substr(1, close - 1), actions)) {
        // The test is marked failed, and the actions parsed so far are returned.
        ADD_FAILURE() << "bad key script at: " << script;
        return actions;
      }
      script.remove_prefix(close + 1);
    } else {
      actions.push_back({KeyAction::Kind::Character, static_cast<uint8_t>(script[0])});
      script.remove_prefix(1);
    }
  }
  return actions;
}

void pressKeys(std::string_view script) {
  for (const KeyAction& action : parseKeys(script)) perform(action);
}

int keysQueued() {
  const int write = keyQueue.writeIndex.load();
  const int read = keyQueue.readIndex.load();
  // The indices wrap at 16, and adding 16 keeps the difference non-negative, e.g. write 2 and read
  // 14 give 4.
  return (write - read + 16) % 16;
}

KeyFeeder::KeyFeeder(std::string_view script) : actions_(parseKeys(script)) {
  // The thread waits while 15 keys are queued and checks cancelled_ only during that wait.
  thread_ = std::thread([this] {
    for (const KeyAction& action : actions_) {
      while (keysQueued() == 15) {
        if (cancelled_.load()) return;
        std::this_thread::yield();
      }
      perform(action);
    }
  });
}

KeyFeeder::~KeyFeeder() {
  // Cancelling before the join lets a feeder stuck on a full queue return instead of blocking the
  // destructor.
  cancelled_.store(true);
  join();
}

void KeyFeeder::join() {
  if (thread_.joinable()) thread_.join();
}

FastSleep::FastSleep() {
  // Counts and the Stop flag are reset, so nothing left from earlier use affects this test.
  for (auto& c : sleepCounts) c.store(0);
  stopWhenDrained.store(false);
  // Saved so the destructor can restore the functions in place before the swap.
  savedSleep = runControlSystem.sleep;
  savedWait = runControlSystem.waitForWake;
  runControlSystem.sleep = fastSleep;
  runControlSystem.waitForWake = fastWait;
}

FastSleep::~FastSleep() {
  runControlSystem.sleep = savedSleep;
  runControlSystem.waitForWake = savedWait;
  stopWhenDrained.store(false);
}

// Values of 1024 and above are never counted, so they read as 0.
int FastSleep::count(unsigned milliseconds) {
  return milliseconds < 1024 ? sleepCounts[milliseconds].load() : 0;
}
