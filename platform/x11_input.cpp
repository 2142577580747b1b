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
  KeyCode downAs[256] = {};  // what each X key's press was reported as, for its release
  // The lock states follow XKB's notifications, so an idle pass makes no
  // round trip to the server.
  int xkbEventBase = -1;  // -1: no XKB, the locks are never watched
  unsigned numLockMask = 0;
  int scrollIndicator = -1;
  LockStates locks;
};
Watch watch;

std::atomic<Display*> watchDisplay{nullptr};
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
  otherErrorHandler = XSetErrorHandler(ignoreWatchErrors);
  watch.display = display;
  watch.window = window;
  // Key events go to every client that selected them on the focus window.
  XSelectInput(display, window, KeyPressMask | KeyReleaseMask | FocusChangeMask);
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

void keyPressed(XKeyEvent& event) {
  const KeySym plain = XLookupKeysym(&event, 0);
  KeySym modified = NoSymbol;
  char text[8];
  XLookupString(&event, text, sizeof text, &modified, nullptr);
  const bool ctrlBreak = plain == XK_Break || modified == XK_Break ||
                         (plain == XK_Pause && (event.state & ControlMask) != 0);
  const bool pause = !ctrlBreak && (plain == XK_Pause || modified == XK_Pause);
  if (!ctrlBreak && !pause) return;
  const KeyCode key = ctrlBreak ? kKeyCtrlBreak : kKeyPause;
  watch.downAs[event.keycode & 0xff] = key;
  keyDown(key);
}

void keyReleased(const XKeyEvent& event) {
  // The release goes to what the press became: Ctrl may be up by now.
  KeyCode& key = watch.downAs[event.keycode & 0xff];
  if (key == 0) return;
  keyUp(key);
  key = 0;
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
      case KeyPress:
        keyPressed(event.xkey);
        break;
      case KeyRelease:
        keyReleased(event.xkey);
        break;
      case FocusIn:
        if (event.xfocus.detail != NotifyPointer) watch.focused = true;
        break;
      case FocusOut:
        if (event.xfocus.detail != NotifyPointer && event.xfocus.detail != NotifyInferior) {
          watch.focused = false;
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
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "-display") == 0) {
      displayName = argv[i + 1];
      displayNamed = true;
      break;
    }
  }
  KeyboardAtStart keyboard{};
  Display* display = openDisplay();
  if (display == nullptr) return keyboard;
  char keys[32];
  XQueryKeymap(display, keys);
  const auto down = [&](KeySym symbol) {
    const XKeyCode code = XKeysymToKeycode(display, symbol);
    return code != 0 && ((keys[code / 8] >> (code % 8)) & 1) != 0;
  };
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
