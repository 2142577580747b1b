// One run of the tool (or any X program) under test: its own folder, its
// process, its window, its screen and its message boxes.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "e2e/harness/screen_decoder.h"
#include "e2e/harness/x_display.h"

namespace e2e {

struct AppOptions {
  std::string binary = PLYSWAP_BINARY;
  std::string title = "Untitled";
  std::vector<std::string> args;
  // Where the process starts; empty: the App's folder. The tool moves to its
  // executable's folder itself, so names typed into it resolve in folder().
  std::string workingDir;
  // False: the program starts without DISPLAY, so only a -display among the
  // args tells it where to go.
  bool displayVariable = true;
};

using Screen = std::vector<std::string>;  // 25 rows of 80 bytes

class App {
 public:
  // Makes a fresh temporary folder and copies the binary into it; the
  // process starts with start().
  explicit App(AppOptions options = {});
  ~App();  // kills the process if it still runs and removes the folder
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  void start();
  pid_t pid() const { return pid_; }

  // The executable's folder, where the test puts and finds its files.
  const std::string& folder() const { return folder_; }
  std::string path(const std::string& name) const { return folder_ + "/" + name; }
  void writeFile(const std::string& name, const std::string& bytes) const;
  std::optional<std::string> readFile(const std::string& name) const;
  // The names in folder(), sorted; the copied binary is one of them.
  std::vector<std::string> files() const;

  // The exit status (128 + signal number when killed by one), or nothing
  // when the process still runs after the timeout.
  std::optional<int> waitExit(Millis timeout);
  bool running();
  void kill();

  std::string stderrText() const;
  std::string stdoutText() const;
  bool waitForStderr(const std::string& text, Millis timeout) const;
  bool waitForStdout(const std::string& text, Millis timeout) const;

  // The main window, found by title (and pid where the window names one);
  // throws when it does not show within the timeout.
  WindowId window(Millis timeout = Millis(15000));
  void focus() { focusWindow(window()); }
  void type(const std::string& text) { focus(); typeText(text); }
  void key(const std::vector<std::string>& keys) { focus(); pressKeys(keys); }
  void close() { closeWindow(window()); }
  Size clientSize() { return e2e::clientSize(window()); }
  Image screenshot() { return e2e::screenshot(window()); }
  Screen screenText() { return decodeScreen(screenshot()); }

  // Poll screenshots until the row (from 1), trimmed of trailing blanks,
  // equals text so trimmed, or until the predicate holds. On failure the
  // message shows the last screen, and a copy goes to the folder above the
  // App's folder as screen-<n>.ppm. A program that has ended fails the
  // wait at once.
  ::testing::AssertionResult waitForRow(int row, const std::string& text,
                                        Millis timeout = Millis(10000));
  ::testing::AssertionResult waitForScreen(const std::function<bool(const Screen&)>& done,
                                           Millis timeout = Millis(10000));

  // The same for tests of the pixels themselves (colours, scaling).
  ::testing::AssertionResult waitForPicture(const std::function<bool(const Image&)>& done,
                                            Millis timeout = Millis(10000));

  // Message boxes are windows of their own, titled by their caption.
  std::optional<WindowId> findBox(const std::string& caption, Millis timeout);
  // Focuses the box and presses Return (Yes, the default) or Escape (No),
  // then waits for the box to go.
  ::testing::AssertionResult answerBox(const std::string& caption, bool yes,
                                       Millis timeout = Millis(10000));
  // What the last box with this caption said, from the "[caption] text"
  // record on stderr; the text runs to the next record.
  std::optional<std::string> boxText(const std::string& caption) const;

  // User plus system CPU time the process has used so far; with a thread id,
  // that thread's alone (the process's first thread has the process's id).
  double cpuSeconds() const;
  double cpuSeconds(pid_t thread) const;

 private:
  ::testing::AssertionResult screenFailure(const std::string& what, const Screen& last,
                                           const Image* image);

  AppOptions options_;
  std::string base_;    // the temporary folder: logs and screenshots
  std::string folder_;  // base_/app: the copied binary
  std::string executable_;
  pid_t pid_ = -1;
  std::optional<int> status_;
  WindowId window_ = 0;
  int shots_ = 0;
};

// Prints the screen rows with their numbers, for failure messages.
std::string describe(const Screen& screen);

}  // namespace e2e
