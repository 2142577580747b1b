/*
 * Holds one process-wide Xlib connection, opened on first use against DISPLAY or, when DISPLAY is
 * unset or empty, against an Xvfb started here and published through DISPLAY for every program
 * started later. Window lookup walks the whole tree from the root, matching viewable windows by
 * title and, where the window gives one, by _NET_WM_PID. Screenshots read a window with XGetImage
 * and rescale each colour channel to 0..255. Keys go through xdotool child processes that run to
 * completion, while SizeWatch and GoneWatch select StructureNotify events on a window and poll the
 * queue for its ConfigureNotify, UnmapNotify or DestroyNotify events.
 */
#include "e2e/harness/x_display.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <thread>

namespace e2e {

namespace {

using Clock = std::chrono::steady_clock;

// Windows come and go between a query and the next request; a BadWindow then
// must fail that request, not end the test program.
int keepGoing(Display*, XErrorEvent*) { return 0; }

// An Xvfb of our own, for a test program started without DISPLAY.
struct PrivateServer {
  // Stays -1 until start() forks, so the destructor only signals and reaps a real child.
  pid_t pid = -1;
  ~PrivateServer() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
  void start() {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
    pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
      // The child gets SIGTERM when its parent dies, so Xvfb does not outlive a test program that
      // crashes.
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      // The child keeps only the write end, whose number it hands to Xvfb through -displayfd.
      close(fds[0]);
      const std::string fd = std::to_string(fds[1]);
      // -r: no key repeat. On a busy machine xdotool can sit between a
      // key's press and its release past the repeat delay, typing it twice.
      // -noreset: no reset of the server each time its last client leaves,
      // which is between any two tests.
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24",
             "-nolisten", "tcp", "-r", "-noreset", static_cast<char*>(nullptr));
      _exit(127);
    }
    // With the parent's write end closed, read returns 0 once Xvfb exits or closes its end, which
    // ends the loop below.
    close(fds[1]);
    // Xvfb picks a free display itself and writes its number once it listens.
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    const auto deadline = Clock::now() + std::chrono::seconds(15);
    // Reads until a line feed arrives, for at most 15 seconds; each poll waits 100 ms so the
    // deadline is checked between tries.
    while (Clock::now() < deadline && number.find('\n') == std::string::npos) {
      if (poll(&p, 1, 100) <= 0) continue;
      char buffer[16];
      const ssize_t n = read(fds[0], buffer, sizeof buffer);
      if (n <= 0) break;
      number.append(buffer, static_cast<size_t>(n));
    }
    close(fds[0]);
    if (number.find('\n') == std::string::npos) throw std::runtime_error("Xvfb did not start");
    // "12\n" becomes ":12".
    number.resize(number.find('\n'));
    number.insert(0, 1, ':');
    // Overwrites DISPLAY, so the App's programs and the xdotool children started later find the
    // same server.
    setenv("DISPLAY", number.c_str(), 1);
  }
};

Display* display() {
  // Both are static locals: the server starts at most once, and if opening the connection throws,
  // the next call tries again.
  static PrivateServer server;
  static Display* connection = [] {
    const char* name = std::getenv("DISPLAY");
    // start() sets DISPLAY, which XOpenDisplay(nullptr) below reads.
    if (name == nullptr || *name == '\0') server.start();
    // A loaded server has been seen to turn a connection away for a moment.
    Display* d = XOpenDisplay(nullptr);
    // Up to 30 more tries, 100 ms apart: about three seconds.
    for (int retry = 0; d == nullptr && retry < 30; ++retry) {
      std::this_thread::sleep_for(Millis(100));
      d = XOpenDisplay(nullptr);
    }
    if (d == nullptr) {
      throw std::runtime_error(std::string("cannot open display ") + std::getenv("DISPLAY"));
    }
    // From here on, X errors on this connection are passed to keepGoing.
    XSetErrorHandler(keepGoing);
    return d;
  }();
  return connection;
}

// With only_if_exists False the server creates the atom when it has none yet.
Atom atom(const char* name) { return XInternAtom(display(), name, False); }

bool pollUntil(const std::function<bool()>& done, Millis timeout) {
  const auto deadline = Clock::now() + timeout;
  while (true) {
    // done is checked before the deadline, so a condition already true passes even with a zero
    // timeout.
    if (done()) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(Millis(10));
  }
}

void collect(Window window, const std::string& title, std::optional<pid_t> pid,
             std::vector<WindowId>& found) {
  XWindowAttributes attributes;
  // A window that is gone fails XGetAttributes quietly through keepGoing and is skipped here,
  // though its children are still queried.
  if (XGetWindowAttributes(display(), window, &attributes) != 0 &&
      attributes.map_state == IsViewable && windowTitle(window) == title) {
    const std::optional<pid_t> owner = windowPid(window);
    // A window without _NET_WM_PID matches any pid, as does every window when no pid is asked for.
    if (!pid || !owner || *owner == *pid) found.push_back(window);
  }
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  // Children are searched even under a window that did not match, so a titled window nested in an
  // untitled frame is still found.
  if (XQueryTree(display(), window, &root, &parent, &children, &count) == 0) return;
  for (unsigned int i = 0; i < count; ++i) collect(children[i], title, pid, found);
  // XQueryTree allocates the child list; it is freed only after the recursion has used it.
  if (children != nullptr) XFree(children);
}

int run(const std::vector<std::string>& args) {
  const pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    // Reached only when execvp failed, so run returns 127 for a program not found.
    _exit(127);
  }
  int status = 0;
  // waitpid is repeated when a signal interrupts it.
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // A child killed by SIGKILL (9) gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Spreads a channel given by its mask over 0..255.
uint8_t channel(unsigned long pixel, unsigned long mask) {
  if (mask == 0) return 0;
  int shift = 0;
  while (((mask >> shift) & 1) == 0) ++shift;
  const unsigned long top = mask >> shift;
  // A 5-bit mask 0xF800 has shift 11 and top 31: a field of 31 gives 255, one of 16 gives 16 * 255
  // / 31 = 131.
  return static_cast<uint8_t>(((pixel & mask) >> shift) * 255 / top);
}

}  // namespace

std::string toString(Size size) {
  return std::to_string(size.width) + "x" + std::to_string(size.height);
}

void ensureDisplay() { display(); }

std::string displayName() {
  ensureDisplay();
  // DISPLAY is set by now, from the environment or by the private server.
  return std::getenv("DISPLAY");
}

Size screenSize() {
  Display* d = display();
  return {DisplayWidth(d, DefaultScreen(d)), DisplayHeight(d, DefaultScreen(d))};
}

std::vector<WindowId> findWindows(const std::string& title, std::optional<pid_t> pid) {
  std::vector<WindowId> found;
  // Each call walks the whole tree from the root again.
  collect(DefaultRootWindow(display()), title, pid, found);
  return found;
}

bool windowExists(WindowId window) {
  XWindowAttributes attributes;
  return XGetWindowAttributes(display(), window, &attributes) != 0;
}

std::optional<pid_t> windowPid(WindowId window) {
  Atom type = 0;
  int format = 0;
  unsigned long items = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  std::optional<pid_t> pid;
  // Asks for one 32-bit item; Xlib hands format-32 data back as longs in memory, hence the
  // unsigned long read.
  if (XGetWindowProperty(display(), window, atom("_NET_WM_PID"), 0, 1, False, XA_CARDINAL, &type,
                         &format, &items, &after, &data) == Success &&
      data != nullptr && format == 32 && items == 1) {
    pid = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data));
  }
  if (data != nullptr) XFree(data);
  return pid;
}

std::string windowTitle(WindowId window) {
  std::string title;
  char* name = nullptr;
  // XFetchName reads WM_NAME; only when that is missing is _NET_WM_NAME tried.
  if (XFetchName(display(), window, &name) != 0 && name != nullptr) {
    title = name;
    XFree(name);
    return title;
  }
  // Some toolkits set only the UTF-8 name.
  Atom type = 0;
  int format = 0;
  unsigned long items = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  // The length is in 32-bit units, so up to 4096 bytes of name are read; with format 8, items
  // counts bytes.
  if (XGetWindowProperty(display(), window, atom("_NET_WM_NAME"), 0, 1024, False,
                         atom("UTF8_STRING"), &type, &format, &items, &after, &data) == Success &&
      data != nullptr && format == 8) {
    title.assign(reinterpret_cast<char*>(data), items);
  }
  if (data != nullptr) XFree(data);
  return title;
}

Size clientSize(WindowId window) {
  XWindowAttributes attributes;
  // A gone window gives 0x0, which screenshot takes as having no window.
  if (XGetWindowAttributes(display(), window, &attributes) == 0) return {};
  return {attributes.width, attributes.height};
}

void focusWindow(WindowId window) {
  Display* d = display();
  XRaiseWindow(d, window);
  XSetInputFocus(d, window, RevertToPointerRoot, CurrentTime);
  // Waits until the server has handled the raise and the focus request before polling the focus
  // for up to two seconds.
  XSync(d, False);
  const bool focused = pollUntil(
      [&] {
        Window current = 0;
        int revert = 0;
        XGetInputFocus(d, &current, &revert);
        return current == window;
      },
      Millis(2000));
  // Throws rather than returning, so a test cannot go on typing into the wrong window.
  if (!focused) throw std::runtime_error("window " + std::to_string(window) + " takes no focus");
}

void resizeWindow(WindowId window, Size size) {
  XResizeWindow(display(), window, static_cast<unsigned>(size.width),
                static_cast<unsigned>(size.height));
  // Returns once the server has handled the request; the size the window ends up with is for
  // SizeWatch or clientSize to see.
  XSync(display(), False);
}

void closeWindow(WindowId window) {
  // A WM_DELETE_WINDOW message asks the program to close as a user's close would, leaving the
  // program to decide, instead of destroying the window.
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = atom("WM_PROTOCOLS");
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(atom("WM_DELETE_WINDOW"));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display(), window, False, NoEventMask, &event);
  XSync(display(), False);
}

Image screenshot(WindowId window) {
  const Size size = clientSize(window);
  if (size.width == 0) throw std::runtime_error("no window to take a screenshot of");
  // Reads from the window's own origin over its full client size, in ZPixmap form with every
  // plane.
  XImage* shot = XGetImage(display(), window, 0, 0, static_cast<unsigned>(size.width),
                           static_cast<unsigned>(size.height), AllPlanes, ZPixmap);
  if (shot == nullptr) throw std::runtime_error("XGetImage failed (window not viewable?)");
  Image image(size.width, size.height);
  for (int y = 0; y < size.height; ++y) {
    for (int x = 0; x < size.width; ++x) {
      // Each pixel is split by the image's own masks, so any true-colour layout of the server
      // comes out as 8-bit RGB.
      const unsigned long pixel = XGetPixel(shot, x, y);
      uint8_t* p = image.at(x, y);
      p[0] = channel(pixel, shot->red_mask);
      p[1] = channel(pixel, shot->green_mask);
      p[2] = channel(pixel, shot->blue_mask);
    }
  }
  XDestroyImage(shot);
  return image;
}

void typeText(const std::string& text, Millis delay) {
  ensureDisplay();
  // xdotool types '\n' as Linefeed, which is not the Enter key.
  size_t start = 0;
  // "ab\ncd" types "ab", presses Return and types "cd"; a trailing '\n' ends with the Return, and
  // empty pieces are not typed.
  while (start <= text.size()) {
    const size_t end = std::min(text.find('\n', start), text.size());
    if (end > start &&
        run({"xdotool", "type", "--delay", std::to_string(delay.count()), "--",
             text.substr(start, end - start)}) != 0) {
      throw std::runtime_error("xdotool type failed");
    }
    if (end == text.size()) break;
    pressKeys({"Return"}, delay);
    start = end + 1;
  }
}

void pressKeys(const std::vector<std::string>& keys, Millis delay) {
  ensureDisplay();
  // The keys are pressed in order within one xdotool call, delay apart.
  std::vector<std::string> args{"xdotool", "key", "--delay", std::to_string(delay.count())};
  args.insert(args.end(), keys.begin(), keys.end());
  if (run(args) != 0) throw std::runtime_error("xdotool key failed");
}

void pressKeyGroups(const std::vector<std::vector<std::string>>& groups, Millis apart) {
  ensureDisplay();
  std::vector<std::string> args{"xdotool"};
  for (const std::vector<std::string>& group : groups) {
    // The sleep goes only between groups; 250 ms becomes "0.250000" seconds, and one process for
    // all groups keeps process start-up out of the gaps.
    if (args.size() > 1) {
      args.insert(args.end(), {"sleep", std::to_string(static_cast<double>(apart.count()) / 1000)});
    }
    args.insert(args.end(), {"key", "--delay", "0"});
    args.insert(args.end(), group.begin(), group.end());
  }
  if (run(args) != 0) throw std::runtime_error("xdotool key failed");
}

void holdKey(const std::string& key) {
  ensureDisplay();
  // The key stays down until releaseKey sends its keyup.
  if (run({"xdotool", "keydown", key}) != 0) throw std::runtime_error("xdotool keydown failed");
}

void releaseKey(const std::string& key) {
  ensureDisplay();
  if (run({"xdotool", "keyup", key}) != 0) throw std::runtime_error("xdotool keyup failed");
}

SizeWatch::SizeWatch(WindowId window) : window_(window) {
  // Only events after this selection are queued, so a size change before construction is never
  // seen.
  XSelectInput(display(), window, StructureNotifyMask);
  XSync(display(), False);
}

void SizeWatch::drain() {
  XEvent event;
  // Takes only this window's ConfigureNotify events off the queue, leaving every other event where
  // it is.
  while (XCheckTypedWindowEvent(display(), window_, ConfigureNotify, &event)) {
    seen_.push_back({event.xconfigure.width, event.xconfigure.height});
  }
}

bool SizeWatch::waitFor(Size wanted, Millis timeout) {
  return pollUntil(
      [&] {
        drain();
        // Starts after the last match, so waiting twice for one size needs two ConfigureNotify
        // events with it: after a match at index 2 the next search begins at 3.
        for (size_t i = next_; i < seen_.size(); ++i) {
          if (seen_[i] == wanted) {
            next_ = i + 1;
            return true;
          }
        }
        return false;
      },
      timeout);
}

GoneWatch::GoneWatch(WindowId window) : window_(window) {
  XSelectInput(display(), window, StructureNotifyMask);
  XSync(display(), False);
  // Gone already: the selection failed on a window that no longer exists.
  XWindowAttributes attributes;
  // A window that still exists but is not viewable counts as gone too.
  gone_ = XGetWindowAttributes(display(), window, &attributes) == 0 ||
          attributes.map_state != IsViewable;
}

bool GoneWatch::waitGone(Millis timeout) {
  return pollUntil(
      [&] {
        XEvent event;
        // Either event marks the window gone, and the loop stops at the first one found.
        while (!gone_ && (XCheckTypedWindowEvent(display(), window_, UnmapNotify, &event) ||
                          XCheckTypedWindowEvent(display(), window_, DestroyNotify, &event))) {
          gone_ = true;
        }
        return gone_;
      },
      timeout);
}

}  // namespace e2e
