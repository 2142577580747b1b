// What freeglut cannot tell about the keyboard, from a display connection of
// our own: the keys held when the process starts, the lock keys, and the
// focus of the tool's window. (Pause and Ctrl+Break are caught on the
// window's own connection, in window.cpp, so they keep their place among the
// other keys.)
#pragma once

#include "platform/keys.h"

// Start-up, before the other threads: readies Xlib for threads and installs
// the process's X error handler, then opens the connection (honouring a
// -display option in argv, else DISPLAY) and reads the keyboard. All false
// without a display.
KeyboardAtStart readKeyboardAtStart(int argc, char** argv);

// Window thread, once the window exists: watch it for its focus and the
// lock keys. windowId is the X window of the tool's window.
void watchWindowKeys(unsigned long windowId);

// Housekeeping thread, every second pass: hands the Caps Lock / Num Lock
// switches to keyDown / keyUp, and lets go of the modifiers when the window
// loses the focus.
void watchLockKeys();
