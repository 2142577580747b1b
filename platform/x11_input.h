// What freeglut cannot tell about the keyboard, from a display connection of
// our own: the keys held when the process starts, and the Pause, Break and
// lock keys while the tool's window has the focus.
#pragma once

#include "platform/keys.h"

// Opens the connection (honouring a -display option in argv, else DISPLAY)
// and reads the keyboard as the process starts. All false without a display.
KeyboardAtStart readKeyboardAtStart(int argc, char** argv);

// Window thread, once the window exists: watch it for Pause, Ctrl+Break and
// the lock keys. windowId is the X window of the tool's window.
void watchWindowKeys(unsigned long windowId);

// Housekeeping thread, every second pass: hands Pause and Ctrl+Break presses
// to keyDown and the Caps Lock / Num Lock switches to keyDown / keyUp.
void watchLockKeys();
