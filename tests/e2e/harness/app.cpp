/*
 * Runs the program under test as a child process in a throwaway folder and lets tests drive it and
 * watch it. The constructor copies the binary into a fresh /tmp folder. start forks and execs that
 * copy with stdin from /dev/null and with stdout and stderr captured to files beside the folder.
 * waitExit, running and kill poll waitpid and cache the exit status. The screen and box helpers
 * poll every 50 ms until a predicate holds, a deadline passes or the process ends, keeping a PPM
 * screenshot of failures, while boxText reads box records back from the captured stderr.
 */
#include "e2e/harness/app.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace e2e {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// Gives nullopt only when the file cannot be opened; an empty file gives an empty string, so
// callers can tell a missing file from an empty one.
std::optional<std::string> slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Re-reads the whole file every 20 ms; a file not yet created counts as empty, so the wait runs on
// to the deadline instead of failing at once.
bool waitForText(const std::string& file, const std::string& text, Millis timeout) {
  const auto deadline = Clock::now() + timeout;
  while (slurp(file).value_or("").find(text) == std::string::npos) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(Millis(20));
  }
  return true;
}

}  // namespace

// Rows are numbered from 1, as waitForRow counts them; "%2zu|" makes the first row read " 1|".
std::string describe(const Screen& screen) {
  std::string text;
  for (size_t i = 0; i < screen.size(); ++i) {
    char number[24];
    std::snprintf(number, sizeof number, "%2zu|", i + 1);
    text += number + trimRight(screen[i]) + "\n";
  }
  return text;
}

// The copy sits alone in folder_, while the stdout and stderr logs go to base_ above it, so
// files() lists only the executable and what the run creates.
App::App(AppOptions options) : options_(std::move(options)) {
  ensureDisplay();
  char pattern[] = "/tmp/plyswap-e2e-XXXXXX";
  if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
  base_ = pattern;
  folder_ = base_ + "/app";
  fs::create_directory(folder_);
  executable_ = folder_ + "/" + fs::path(options_.binary).filename().string();
  fs::copy_file(options_.binary, executable_);
  fs::permissions(executable_, fs::perms::owner_all, fs::perm_options::add);
}

// The process is ended before the folder goes, so nothing is still writing into it during removal.
App::~App() {
  try {
    kill();
  } catch (const std::exception& e) {
    std::cerr << "cannot end the process " << pid_ << ": " << e.what() << "\n";
  }
  // A failed test keeps its folder (logs, files, screenshots) to look at.
  if (::testing::Test::HasFailure()) {
    std::cerr << "kept for inspection: " << base_ << "\n";
    return;
  }
  std::error_code ignored;
  fs::remove_all(base_, ignored);
}

void App::start() {
  if (pid_ > 0) throw std::logic_error("App started twice");
  const std::string err = base_ + "/stderr.txt";
  const std::string out = base_ + "/stdout.txt";
  // An empty workingDir means the child starts in the folder holding its executable.
  const std::string dir = options_.workingDir.empty() ? folder_ : options_.workingDir;
  std::vector<std::string> args{executable_};
  args.insert(args.end(), options_.args.begin(), options_.args.end());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Built before the fork: the child only calls what is safe after one.
  std::vector<char*> envp;
  // With displayVariable false, DISPLAY is left out of the child's environment; every other
  // variable is passed as it is.
  for (char** variable = environ; *variable != nullptr; ++variable) {
    if (!options_.displayVariable && std::strncmp(*variable, "DISPLAY=", 8) == 0) continue;
    envp.push_back(*variable);
  }
  envp.push_back(nullptr);

  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // Its own process group, and gone with the test if the test dies first.
    setpgid(0, 0);
    // setpgid makes -pid_ name this child's group for kill(); the death signal stops an orphaned
    // child from outliving a crashed test run.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    const int in = open("/dev/null", O_RDONLY);
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // 126 for a setup failure and 127 for a failed execve reach the test as exit statuses through
    // waitExit.
    if (in < 0 || o < 0 || e < 0) _exit(126);
    dup2(in, 0);
    dup2(o, 1);
    dup2(e, 2);
    if (chdir(dir.c_str()) != 0) {
      dprintf(2, "cannot enter %s\n", dir.c_str());
      _exit(126);
    }
    execve(argv[0], argv.data(), envp.data());
    dprintf(2, "cannot start %s: %s\n", argv[0], strerror(errno));
    _exit(127);
  }
}

// Truncates any existing file and throws if any byte could not be written.
void App::writeFile(const std::string& name, const std::string& bytes) const {
  std::ofstream file(path(name), std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!file) throw std::runtime_error("cannot write " + path(name));
}

std::optional<std::string> App::readFile(const std::string& name) const {
  return slurp(path(name));
}

// Sorted so tests can compare the list with a sorted expected list.
std::vector<std::string> App::files() const {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder_)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::optional<int> App::waitExit(Millis timeout) {
  // Once reaped, the status is cached: waitpid cannot be asked about the same child twice.
  if (status_) return status_;
  if (pid_ <= 0) throw std::logic_error("App not started");
  const auto deadline = Clock::now() + timeout;
  while (true) {
    int status = 0;
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      // A signal death maps above 128, e.g. SIGKILL (9) gives 137.
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return status_;
    }
    if (done < 0 && errno != EINTR) throw std::runtime_error("waitpid failed");
    // A zero timeout makes this a single non-blocking check, which is how running() uses it.
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(Millis(10));
  }
}

// False before start() and after the child has been reaped.
bool App::running() { return pid_ > 0 && !waitExit(Millis(0)); }

void App::kill() {
  if (!running()) return;
  ::kill(-pid_, SIGKILL);
  ::kill(pid_, SIGKILL);
  // Reaps the child so status_ is set and no zombie remains.
  waitExit(Millis(10000));
}

std::string App::stderrText() const { return slurp(base_ + "/stderr.txt").value_or(""); }
std::string App::stdoutText() const { return slurp(base_ + "/stdout.txt").value_or(""); }

bool App::waitForStderr(const std::string& text, Millis timeout) const {
  return waitForText(base_ + "/stderr.txt", text, timeout);
}

bool App::waitForStdout(const std::string& text, Millis timeout) const {
  return waitForText(base_ + "/stdout.txt", text, timeout);
}
WindowId App::window(Millis timeout) {
  // A cached window is reused only while it still exists; otherwise the title and pid are searched
  // again every 50 ms.
  if (window_ != 0 && windowExists(window_)) return window_;
  const auto deadline = Clock::now() + timeout;
  while (true) {
    const std::vector<WindowId> found = findWindows(options_.title, pid_);
    if (!found.empty()) return window_ = found.front();
    if (!running()) {
      // running() returning false has just filled status_ through waitExit.
      throw std::runtime_error("the program ended (status " + std::to_string(*status_) +
                               ") without a window \"" + options_.title +
                               "\"; stderr:\n" + stderrText());
    }
    if (Clock::now() >= deadline) {
      throw std::runtime_error("no window \"" + options_.title + "\" appeared");
    }
    std::this_thread::sleep_for(Millis(50));
  }
}

::testing::AssertionResult App::screenFailure(const std::string& what, const Screen& last,
                                              const Image* image) {
  std::string message = what + "\nlast screen:\n" + describe(last);
  if (image != nullptr) {
    // The counter gives each saved screenshot of one test its own file name.
    const std::string file = base_ + "/screen-" + std::to_string(++shots_) + ".ppm";
    if (writePpm(*image, file)) message += "screenshot: " + file + "\n";
  }
  return ::testing::AssertionFailure() << message;
}

::testing::AssertionResult App::waitForScreen(const std::function<bool(const Screen&)>& done,
                                              Millis timeout) {
  const auto deadline = Clock::now() + timeout;
  Screen last;
  Image image;
  std::string problem;
  while (true) {
    try {
      image = screenshot();
      last = decodeScreen(image);
      if (done(last)) return ::testing::AssertionSuccess();
      // Only an error from the last attempt is reported; earlier ones while the window was
      // settling are forgotten.
      problem.clear();
    } catch (const std::exception& e) {
      problem = e.what();  // the window may be changing size or going away
    }
    // A program that has ended shows nothing more: no use waiting it out.
    if (!running()) {
      return screenFailure("the program ended (status " + std::to_string(*status_) +
                               ") before the screen came as expected",
                           last, image.width > 0 ? &image : nullptr);
    }
    if (Clock::now() >= deadline) {
      return screenFailure("the screen did not come as expected" +
                               (problem.empty() ? "" : " (" + problem + ")"),
                           last, image.width > 0 ? &image : nullptr);
    }
    std::this_thread::sleep_for(Millis(50));
  }
}

::testing::AssertionResult App::waitForPicture(const std::function<bool(const Image&)>& done,
                                               Millis timeout) {
  const auto deadline = Clock::now() + timeout;
  Image image;
  std::string problem;
  while (true) {
    try {
      image = screenshot();
      if (done(image)) return ::testing::AssertionSuccess();
      problem.clear();
    } catch (const std::exception& e) {
      problem = e.what();
    }
    if (Clock::now() >= deadline) {
      std::string message = "the picture did not come as expected";
      if (!problem.empty()) message += " (" + problem + ")";
      if (image.width > 0) {
        const std::string file = base_ + "/screen-" + std::to_string(++shots_) + ".ppm";
        message += "; last picture " + std::to_string(image.width) + "x" +
                   std::to_string(image.height);
        if (writePpm(image, file)) message += ": " + file;
      }
      return ::testing::AssertionFailure() << message;
    }
    std::this_thread::sleep_for(Millis(50));
  }
}

::testing::AssertionResult App::waitForRow(int row, const std::string& text, Millis timeout) {
  // Rows are 1-based, and both sides are trimmed on the right so trailing blanks never matter; a
  // row beyond the screen makes at() throw, which waitForScreen treats as a retryable problem.
  const std::string wanted = trimRight(text);
  auto result = waitForScreen(
      [&](const Screen& screen) { return trimRight(screen.at(row - 1)) == wanted; }, timeout);
  if (!result) return ::testing::AssertionFailure()
                      << "row " << row << " never read \"" << wanted << "\"\n" << result.message();
  return result;
}

std::optional<WindowId> App::findBox(const std::string& caption, Millis timeout) {
  const auto deadline = Clock::now() + timeout;
  while (true) {
    const std::vector<WindowId> found = findWindows(caption, pid_);
    if (!found.empty()) return found.front();
    // Gives up early once the process has ended, since it can open no more boxes.
    if (Clock::now() >= deadline || !running()) return std::nullopt;
    std::this_thread::sleep_for(Millis(50));
  }
}

::testing::AssertionResult App::answerBox(const std::string& caption, bool yes, Millis timeout) {
  const std::optional<WindowId> box = findBox(caption, timeout);
  if (!box) {
    return ::testing::AssertionFailure() << "no box \"" << caption << "\"; stderr:\n"
                                         << stderrText();
  }
  // The watch is set up before the key is pressed, so a box that closes at once is still seen to
  // go.
  GoneWatch watch(*box);
  focusWindow(*box);
  pressKeys({yes ? "Return" : "Escape"});
  if (!watch.waitGone(timeout)) {
    return ::testing::AssertionFailure() << "box \"" << caption << "\" stays after "
                                         << (yes ? "Return" : "Escape");
  }
  return ::testing::AssertionSuccess();
}

std::optional<std::string> App::boxText(const std::string& caption) const {
  const std::string log = stderrText();
  const std::string mark = "[" + caption + "] ";
  // Takes the last record for this caption. For a log holding "[Unhandled Error #76] Line:95\nPath
  // not found\nContinue?\n[..." the result is "Line:95\nPath not found\nContinue?".
  size_t at = log.rfind(mark);
  // A record starts a line.
  while (at != std::string::npos && at != 0 && log[at - 1] != '\n') {
    at = log.rfind(mark, at - 1);
  }
  if (at == std::string::npos) return std::nullopt;
  const size_t start = at + mark.size();
  // A record runs until the next line that starts with '['.
  size_t end = log.find("\n[", start);
  if (end == std::string::npos) end = log.size();
  std::string text = log.substr(start, end - start);
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

namespace {

// Fields 14 and 15 of a /proc stat file, in seconds.
double statCpuSeconds(const std::string& statPath) {
  const std::optional<std::string> stat = slurp(statPath);
  if (!stat) throw std::runtime_error("no " + statPath);
  // The command name may hold blanks and parentheses; the fields follow the last ')'.
  std::istringstream fields(stat->substr(stat->rfind(')') + 2));
  std::string field;
  unsigned long long user = 0;
  unsigned long long system = 0;
  for (int number = 3; number <= 15 && fields >> field; ++number) {
    if (number == 14) user = std::stoull(field);
    if (number == 15) system = std::stoull(field);
  }
  // Ticks are turned into seconds, e.g. 250 ticks at 100 ticks per second gives 2.5.
  return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

}  // namespace

double App::cpuSeconds() const {
  return statCpuSeconds("/proc/" + std::to_string(pid_) + "/stat");
}

// Reads the same two fields for one thread of the process from its task entry.
double App::cpuSeconds(pid_t thread) const {
  return statCpuSeconds("/proc/" + std::to_string(pid_) + "/task/" + std::to_string(thread) +
                        "/stat");
}

}  // namespace e2e
