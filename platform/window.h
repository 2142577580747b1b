// The window: freeglut and GLEW on X11. Runs on the process's first thread.
#pragma once

// Start-up, before any other thread: the settings the window's libraries
// read from the environment (setenv is not safe while other threads run).
void prepareWindowSystem();

// Opens the window titled "Untitled" (640x400 client area, no sizing border)
// and runs its event loop until the process ends. Exit status 1, with no
// message, when the display mode is not possible.
[[noreturn]] void openWindow(int argc, char** argv);

// Window thread: the redraw, and Alt+Enter's step through the window and the
// four full-screen presentations.
void presentPicture();
void cyclePresentation();
