// The X display the end-to-end tests share, and what they do to windows on
// it. Xlib stays inside the .cpp: its macros (None, Bool, Status) clash with
// GoogleTest.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "e2e/harness/screen_decoder.h"

namespace e2e {

using WindowId = unsigned long;
using Millis = std::chrono::milliseconds;

struct Size {
  int width = 0;
  int height = 0;
  bool operator==(const Size&) const = default;
};
std::string toString(Size size);

// Connects to $DISPLAY, or starts a private Xvfb (and sets DISPLAY for the
// programs the tests start) when it is unset; a private one does not repeat
// held keys. Throws when no display can be had.
void ensureDisplay();
// The display the tests use, as DISPLAY names it (":1").
std::string displayName();
Size screenSize();

// Mapped windows with this title. With a pid, windows that name another
// process in _NET_WM_PID are left out (windows without it are kept).
std::vector<WindowId> findWindows(const std::string& title, std::optional<pid_t> pid = {});
bool windowExists(WindowId window);
std::optional<pid_t> windowPid(WindowId window);
std::string windowTitle(WindowId window);
Size clientSize(WindowId window);

// There is no window manager under Xvfb, so these do its part directly.
void focusWindow(WindowId window);
void resizeWindow(WindowId window, Size size);
// The window manager's close: a WM_DELETE_WINDOW client message.
void closeWindow(WindowId window);

// The window's client area as it stands on the screen.
Image screenshot(WindowId window);

// Keyboard input to the focused window through the XTEST extension (xdotool).
// A '\n' in the text is the Return key.
// keys take xdotool's names: "Return", "BackSpace", "shift+Tab", "alt+Return".
void typeText(const std::string& text, Millis delay = Millis(30));
void pressKeys(const std::vector<std::string>& keys, Millis delay = Millis(50));
// Groups of keys from one xdotool process: the keys of a group at once, each
// group `apart` after the one before. xdotool times the gaps itself, to the
// millisecond; a process started per group would add its own start-up, tens
// of milliseconds on a busy machine.
void pressKeyGroups(const std::vector<std::vector<std::string>>& groups, Millis apart);
// A key held down until released, whichever window has the focus by then.
void holdKey(const std::string& key);
void releaseKey(const std::string& key);

// The sizes a window is given from now on, as the X server reports them.
class SizeWatch {
 public:
  explicit SizeWatch(WindowId window);
  // True once a size equal to wanted has been reported since the last call
  // that returned true (sizes before it are skipped).
  bool waitFor(Size wanted, Millis timeout);
  const std::vector<Size>& seen() const { return seen_; }

 private:
  void drain();
  WindowId window_;
  std::vector<Size> seen_;
  size_t next_ = 0;
};

// Notices a window being unmapped or destroyed, even when a new window
// takes its id afterwards (boxes shown one after another may).
class GoneWatch {
 public:
  explicit GoneWatch(WindowId window);
  bool waitGone(Millis timeout);

 private:
  WindowId window_;
  bool gone_ = false;
};

}  // namespace e2e
