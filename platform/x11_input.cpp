// Xlib names its key numbers KeyCode, as keys.h names the tool's keys; the
// X headers get theirs renamed for this file.
#define KeyCode XKeyCode
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#undef KeyCode

#include "platform/x11_input.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Written by readKeyboardAtStart before the other threads start.
std::string displayName;
bool displayNamed = false;

std::atomic<unsigned long> watchedWindow{0};

Display* openDisplay() { return XOpenDisplay(displayNamed ? displayName.c_str() : nullptr); }

struct LockStates {
  bool caps = false, num = false, scroll = false;
};

// Caps Lock and Num Lock are locked modifiers; Scroll Lock is none in the
// usual keymaps, so its indicator tells. False when the server has no XKB.
bool readLockStates(Display* display, LockStates& states) {
  int opcode, event, error, major = XkbMajorVersion, minor = XkbMinorVersion;
  if (!XkbQueryExtension(display, &opcode, &event, &error, &major, &minor)) return false;
  XkbStateRec state;
  if (XkbGetState(display, XkbUseCoreKbd, &state) != Success) return false;
  const unsigned numMask = XkbKeysymToModifiers(display, XK_Num_Lock);
  states.caps = (state.locked_mods & LockMask) != 0;
  states.num = numMask != 0 && (state.locked_mods & numMask) != 0;
  Bool scrollOn = False;
  const Atom scrollName = XInternAtom(display, "Scroll Lock", False);
  states.scroll = XkbGetNamedIndicator(display, scrollName, nullptr, &scrollOn, nullptr, nullptr) &&
                  scrollOn;
  return true;
}

// The watch's connection belongs to the housekeeping thread alone.
struct Watch {
  Display* display = nullptr;
  bool failed = false;  // no second try: a display that refused stays refused
  Window window = 0;
  bool focused = false;
  // The lock states follow XKB's notifications, so an idle pass makes no
  // round trip to the server.
  int xkbEventBase = -1;  // -1: no XKB, the locks are never watched
  unsigned numLockMask = 0;
  int scrollIndicator = -1;
  LockStates locks;
};
Watch watch;

std::atomic<Display*> watchDisplay{nullptr};
// Xlib's error handler is one for the whole process. Installed, and this
// set, once by readKeyboardAtStart before the other threads start; only
// read after that.
int (*otherErrorHandler)(Display*, XErrorEvent*) = nullptr;

// A window that went away under the watch must not end the process through
// Xlib's default handler; errors of other connections go where they went.
int ignoreWatchErrors(Display* display, XErrorEvent* error) {
  if (display == watchDisplay.load()) return 0;
  return otherErrorHandler != nullptr ? otherErrorHandler(display, error) : 0;
}

bool insideWindow(Display* display, Window candidate, Window window) {
  while (candidate != None && candidate != PointerRoot) {
    if (candidate == window) return true;
    Window root, parent;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, candidate, &root, &parent, &children, &count)) return false;
    if (children != nullptr) XFree(children);
    if (parent == root) return false;
    candidate = parent;
  }
  return false;
}

bool openWatch() {
  if (watch.failed) return false;
  const unsigned long window = watchedWindow.load();
  if (window == 0) return false;
  Display* display = openDisplay();
  if (display == nullptr) {
    watch.failed = true;
    return false;
  }
  watchDisplay.store(display);
  watch.display = display;
  watch.window = window;
  XSelectInput(display, window, FocusChangeMask);
  int opcode, error, major = XkbMajorVersion, minor = XkbMinorVersion;
  if (XkbQueryExtension(display, &opcode, &watch.xkbEventBase, &error, &major, &minor)) {
    XkbSelectEventDetails(display, XkbUseCoreKbd, XkbStateNotify, XkbModifierLockMask,
                          XkbModifierLockMask);
    XkbSelectEventDetails(display, XkbUseCoreKbd, XkbIndicatorStateNotify, XkbAllIndicatorsMask,
                          XkbAllIndicatorsMask);
    watch.numLockMask = XkbKeysymToModifiers(display, XK_Num_Lock);
    int index = -1;
    if (XkbGetNamedIndicator(display, XInternAtom(display, "Scroll Lock", False), &index, nullptr,
                             nullptr, nullptr)) {
      watch.scrollIndicator = index;
    }
    // Selected first, read second: no switch falls between the two.
    if (!readLockStates(display, watch.locks)) watch.xkbEventBase = -1;
  } else {
    watch.xkbEventBase = -1;
  }
  // Focus changes from here on arrive as events; this is where they start.
  Window focus;
  int revert;
  XGetInputFocus(display, &focus, &revert);
  watch.focused = insideWindow(display, focus, window);
  return true;
}

// The modifier keys, as the held-key record knows them.
struct Modifier {
  KeySym symbol;
  KeyCode key;
};
constexpr Modifier kModifiers[] = {
    {XK_Shift_L, kKeyShiftLeft}, {XK_Shift_R, kKeyShiftRight}, {XK_Control_L, kKeyCtrlLeft},
    {XK_Control_R, kKeyCtrlRight}, {XK_Alt_L, kKeyAltLeft},     {XK_Alt_R, kKeyAltRight},
};

bool keyIsDown(Display* display, const char keys[32], KeySym symbol) {
  const XKeyCode code = XKeysymToKeycode(display, symbol);
  return code != 0 && ((keys[code / 8] >> (code % 8)) & 1) != 0;
}

// A modifier released in another window would otherwise stay held, and the
// keys typed on return would take its column. Focus coming back brings the
// record in step with the keyboard without counting as a press.
void focusChanged(bool focused) {
  watch.focused = focused;
  if (!focused) {
    for (const Modifier& modifier : kModifiers) {
      if (keyHeld(modifier.key)) keyUp(modifier.key);
    }
    return;
  }
  char keys[32];
  XQueryKeymap(watch.display, keys);
  for (const Modifier& modifier : kModifiers) {
    recordHeld(modifier.key, keyIsDown(watch.display, keys, modifier.symbol));
  }
}

void lockNotified(const XkbEvent& event) {
  if (event.any.xkb_type == XkbStateNotify) {
    const unsigned locked = event.state.locked_mods;
    watch.locks.caps = (locked & LockMask) != 0;
    watch.locks.num = watch.numLockMask != 0 && (locked & watch.numLockMask) != 0;
  } else if (event.any.xkb_type == XkbIndicatorStateNotify && watch.scrollIndicator >= 0) {
    watch.locks.scroll = ((event.indicators.state >> watch.scrollIndicator) & 1) != 0;
  }
}

void drainEvents() {
  while (XPending(watch.display) > 0) {  // never blocks: only what is queued
    XEvent event;
    XNextEvent(watch.display, &event);
    switch (event.type) {
      case FocusIn:
        if (event.xfocus.detail != NotifyPointer && !watch.focused) focusChanged(true);
        break;
      case FocusOut:
        if (event.xfocus.detail != NotifyPointer && event.xfocus.detail != NotifyInferior &&
            watch.focused) {
          focusChanged(false);
        }
        break;
      default:
        if (watch.xkbEventBase >= 0 && event.type == watch.xkbEventBase) {
          lockNotified(reinterpret_cast<const XkbEvent&>(event));
        }
        break;
    }
  }
}

// A switch made in another window is no press of the tool's: the record
// follows it silently.
void followLock(KeyCode key, bool on) {
  const bool held = keyHeld(key);
  if (on && !held) {
    if (watch.focused) {
      keyDown(key);
    } else {
      recordHeld(key, true);
    }
  } else if (!on && held) {
    keyUp(key);
  }
}

}  // namespace

KeyboardAtStart readKeyboardAtStart(int argc, char** argv) {
  // Before any other Xlib call: the watch and the message boxes use Xlib on
  // threads of their own.
  XInitThreads();
  otherErrorHandler = XSetErrorHandler(ignoreWatchErrors);
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "-display") == 0) {
      displayName = argv[i + 1];
      displayNamed = true;
      // The message boxes open their own connection from DISPLAY: they
      // must come up on the display the window is on.
      setenv("DISPLAY", displayName.c_str(), 1);
      break;
    }
  }
  KeyboardAtStart keyboard{};
  Display* display = openDisplay();
  if (display == nullptr) return keyboard;
  char keys[32];
  XQueryKeymap(display, keys);
  const auto down = [&](KeySym symbol) { return keyIsDown(display, keys, symbol); };
  keyboard.shiftLeft = down(XK_Shift_L);
  keyboard.shiftRight = down(XK_Shift_R);
  keyboard.ctrlLeft = down(XK_Control_L);
  keyboard.ctrlRight = down(XK_Control_R);
  keyboard.altLeft = down(XK_Alt_L);
  keyboard.altRight = down(XK_Alt_R);
  LockStates locks;
  if (readLockStates(display, locks)) {
    keyboard.capsLockOn = locks.caps;
    keyboard.numLockOn = locks.num;
    keyboard.scrollLockOn = locks.scroll;
  }
  XCloseDisplay(display);
  return keyboard;
}

void watchWindowKeys(unsigned long windowId) { watchedWindow.store(windowId); }

void watchLockKeys() {
  if (watch.display == nullptr && !openWatch()) return;
  drainEvents();
  if (watch.xkbEventBase < 0) return;
  const LockStates& locks = watch.locks;
  followLock(kKeyCapsLock, locks.caps);
  followLock(kKeyNumLock, locks.num);
  if (locks.scroll && !keyHeld(kKeyScrollLock)) {
    recordHeld(kKeyScrollLock, true);
  } else if (!locks.scroll && keyHeld(kKeyScrollLock)) {
    keyUp(kKeyScrollLock);
  }
}
