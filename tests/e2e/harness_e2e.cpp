// Checks of the end-to-end harness itself: the screen decoder against
// pictures drawn from the font table, and the process, window and keyboard
// handling against small X programs of x11-apps and x11-utils.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <filesystem>
#include <regex>
#include <thread>

#include "e2e/harness/app.h"
#include "platform/font.h"

using namespace e2e;
using namespace std::chrono_literals;

namespace {

// Draws a cell the way the tool does: light grey glyph pixels on black, and
// the cursor over pixel row 14.
void drawCell(Image& image, int column, int row, uint8_t code, bool cursor = false) {
  // Each pixel row of the cell takes one byte of the font row, bit 7 (0x80 >> 0) being the
  // leftmost pixel; columns and rows are 1-based, so cell (11, 4) starts at x = 10 * kCellWidth, y
  // = 3 * kCellHeight.
  for (int y = 0; y < kCellHeight; ++y) {
    uint8_t bits = kFont[code][y];
    // The cursor sets every bit of row 14, replacing the glyph's own bits there, so a glyph that
    // already fills that row looks the same with or without it.
    if (cursor && y == 14) bits = 0xff;
    for (int x = 0; x < kCellWidth; ++x) {
      uint8_t* p = image.at((column - 1) * kCellWidth + x, (row - 1) * kCellHeight + y);
      // Unlit pixels are written as 0 too, so drawing a cell also clears whatever was in it
      // before.
      const uint8_t level = (bits & (0x80 >> x)) != 0 ? 170 : 0;
      p[0] = p[1] = p[2] = level;
    }
  }
}

// The smallest image decodeScreen takes: one pixel less in either direction throws, as the size
// test below checks.
Image blankScreen() { return Image(640, 400); }

std::string readLink(const std::string& path) {
  // readlink does not terminate the string; reading at most PATH_MAX - 1 bytes and keeping only n
  // > 0 gives an empty string when the call fails.
  char target[PATH_MAX] = {};
  const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
  return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
}

// An App for a program other than the tool; the title is what its window is found by.
AppOptions program(const std::string& binary, const std::string& title,
                   std::vector<std::string> args = {}) {
  AppOptions options;
  options.binary = binary;
  options.title = title;
  options.args = std::move(args);
  return options;
}

}  // namespace

TEST(ScreenDecoder, ReadsEveryByteBackFromAFullScreen) {
  Image image = blankScreen();
  // i walks the screen row by row, i % kColumns and i / kColumns shifted to drawCell's 1-based
  // numbering; the code wraps at 256, so every byte value appears.
  for (int i = 0; i < kColumns * kRows; ++i) {
    drawCell(image, i % kColumns + 1, i / kColumns + 1, static_cast<uint8_t>(i % 256));
  }
  const Screen screen = decodeScreen(image);
  ASSERT_EQ(screen.size(), 25u);
  for (int i = 0; i < kColumns * kRows; ++i) {
    const int code = i % 256;
    // 0 and 255 draw as blanks and cannot be told from one.
    const char expected = code == 0 || code == 255 ? ' ' : static_cast<char>(code);
    ASSERT_EQ(screen[i / kColumns].at(i % kColumns), expected) << "byte " << code;
  }
}

TEST(ScreenDecoder, SeesThroughTheCursorAndMarksUnknownCells) {
  struct Case {
    const char* what;
    uint8_t code;
    bool cursor;
    char expected;
  };
  // Each case draws into the bottom-right cell of a fresh image, so no other cell can affect the
  // result.
  const Case cases[] = {
      {"letter under the cursor", 'A', true, 'A'},
      {"blank under the cursor", ' ', true, ' '},
      {"underscore sits above the cursor row", '_', false, '_'},
      {"underscore under the cursor", '_', true, '_'},
      {"glyph that fills row 14 itself", 219, true, static_cast<char>(219)},
      {"descender under the cursor", 'g', true, 'g'},
  };
  for (const Case& c : cases) {
    Image image = blankScreen();
    drawCell(image, 80, 25, c.code, c.cursor);
    EXPECT_EQ(decodeCell(image, 80, 25), c.expected) << c.what;
  }

  Image image = blankScreen();
  // The lone pixel is in the red channel only, and cell (20, 4) gets a green-only one; screen
  // indexes are 0-based, so these cells are screen[3][10] and screen[3][19].
  image.at(8 * 10, 16 * 3)[0] = 170;  // one lonely pixel: top-left of cell (11, 4)
  drawCell(image, 20, 4, 'x', true);
  image.at(8 * 19 + 3, 16 * 3 + 2)[1] = 170;  // a stray pixel over a cursor cell
  const Screen screen = decodeScreen(image);
  EXPECT_EQ(screen[3][10], '?');
  EXPECT_EQ(screen[3][19], '?');
  // Columns 1 to 10 blank, 11 unknown, 12 to 19 blank, 20 unknown; trimRight drops the blanks
  // after it.
  EXPECT_EQ(trimRight(screen[3]), std::string(10, ' ') + "?" + std::string(8, ' ') + "?");
}

TEST(ScreenDecoder, TakesTheTopLeftOfALargerImageAndRefusesASmallerOne) {
  // Only the top-left 640x400 is decoded, so the pixel at (700, 500) has no cell.
  Image large(1280, 1024);
  drawCell(large, 1, 1, 'H');
  drawCell(large, 2, 1, 'i');
  large.at(700, 500)[0] = 255;  // outside the text area: ignored
  EXPECT_EQ(trimRight(decodeScreen(large)[0]), "Hi");
  EXPECT_THROW(decodeScreen(Image(640, 399)), std::invalid_argument);
  EXPECT_THROW(decodeScreen(Image(639, 400)), std::invalid_argument);
}

TEST(HarnessProcess, FindsTheWindowAndClosesItAsAWindowManagerWould) {
  App app(program("/usr/bin/xlogo", "xlogo"));
  app.start();
  const WindowId window = app.window();
  EXPECT_EQ(windowTitle(window), "xlogo");
  // Still running after 300 ms, so the exit checked later comes from the close and not from a
  // failed start.
  EXPECT_EQ(app.waitExit(300ms), std::nullopt);

  // A resize that the program accepts is seen, and the screenshot follows it.
  SizeWatch watch(window);
  // The watch only sees sizes reported after it was made, so it has to exist before the resize is
  // sent.
  resizeWindow(window, {300, 200});
  EXPECT_TRUE(watch.waitFor({300, 200}, 3s));
  EXPECT_EQ(app.clientSize(), (Size{300, 200}));
  // The program repaints after the resize in its own time.
  bool dark = false;
  bool light = false;
  const auto deadline = std::chrono::steady_clock::now() + 3s;
  // Flags are reset for each shot, so one single screenshot has to hold both a lit and an unlit
  // pixel; earlier shots may predate the repaint.
  do {
    const Image shot = app.screenshot();
    EXPECT_EQ(shot.width, 300);
    EXPECT_EQ(shot.height, 200);
    dark = light = false;
    for (int y = 0; y < shot.height; ++y) {
      for (int x = 0; x < shot.width; ++x) (shot.lit(x, y) ? light : dark) = true;
    }
  } while (!(dark && light) && std::chrono::steady_clock::now() < deadline);
  EXPECT_TRUE(dark && light) << "the logo is dark on light";

  app.close();
  // close() sends WM_DELETE_WINDOW, and xlogo answers it by exiting with status 0.
  EXPECT_EQ(app.waitExit(5s), 0);
  EXPECT_FALSE(windowExists(window));
}

TEST(HarnessProcess, CapturesOutputAndTheExitStatusOfAFailedStart) {
  // No server answers on :987, so xlogo exits 1 before it maps any window.
  App noDisplay(program("/usr/bin/xlogo", "xlogo", {"-display", ":987"}));
  noDisplay.start();
  EXPECT_EQ(noDisplay.waitExit(5s), 1);
  EXPECT_NE(noDisplay.stderrText().find("Can't open display: :987"), std::string::npos)
      << noDisplay.stderrText();
  // No window ever appears, so waiting for one throws.
  EXPECT_THROW(noDisplay.window(1s), std::runtime_error);

  App badOption(program("/usr/bin/xlogo", "xlogo", {"-no-such-option"}));
  badOption.start();
  EXPECT_EQ(badOption.waitExit(5s), 1);
  // The usage line names argv[0]: the App's own copy.
  EXPECT_NE(badOption.stdoutText().find("Usage: " + badOption.folder() + "/xlogo"),
            std::string::npos)
      << badOption.stdoutText();
}

TEST(HarnessProcess, RunsItsOwnCopyFromTheGivenFolderAndKillsItOnTeardown) {
  // The working directory differs from app.folder(), so /proc tells apart where the binary came
  // from and where it runs.
  const std::string elsewhere = ::testing::TempDir();
  pid_t pid = -1;
  {
    AppOptions options = program("/usr/bin/xlogo", "xlogo");
    options.workingDir = elsewhere;
    App app(options);
    app.start();
    app.window();
    pid = app.pid();
    EXPECT_EQ(readLink("/proc/" + std::to_string(pid) + "/exe"), app.folder() + "/xlogo");
    // canonical() removes symlinks and trailing slashes that would make equal paths compare
    // unequal.
    EXPECT_EQ(std::filesystem::canonical(readLink("/proc/" + std::to_string(pid) + "/cwd")),
              std::filesystem::canonical(elsewhere));
  }
  // kill with signal 0 only probes; ESRCH means the process is gone and reaped, since a zombie
  // would still answer.
  EXPECT_EQ(kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

TEST(HarnessProcess, ReportsKilledProcessesAndCpuTime) {
  // An empty title, because the shell opens no window; a busy loop uses about one core, so 1.5 s
  // gives roughly 1.5 CPU seconds, checked with loose bounds.
  App busy(program("/bin/sh", "", {"-c", "while :; do :; done"}));
  busy.start();
  std::this_thread::sleep_for(1500ms);
  const double spent = busy.cpuSeconds();
  EXPECT_GT(spent, 0.7);
  EXPECT_LT(spent, 2.0);
  busy.kill();
  // 128 + SIGKILL is the status reported for a process ended by that signal; a zero timeout
  // expects it at once after kill().
  EXPECT_EQ(busy.waitExit(0ms), 128 + SIGKILL);

  App idle(program("/bin/sh", "", {"-c", "sleep 5"}));
  idle.start();
  std::this_thread::sleep_for(1000ms);
  // sleep spends nearly no CPU, so its second of wall time stays well under 0.2 s.
  EXPECT_LT(idle.cpuSeconds(), 0.2);
}

TEST(HarnessInput, TypesTextAndPressesKeysIntoTheFocusedWindow) {
  App app(program("/usr/bin/xev", "Event Tester"));
  app.start();
  app.type("aZ?");
  app.key({"Return", "shift+Tab", "ctrl+Pause", "Pause"});
  // xev prints each key event with its keysym; shift+Tab arrives as ISO_Left_Tab, not Tab.
  for (const char* keysym : {"(keysym 0x61, a)", "(keysym 0x5a, Z)", "(keysym 0x3f, question)",
                             "(keysym 0xff0d, Return)", "(keysym 0xfe20, ISO_Left_Tab)",
                             "(keysym 0xff13, Pause)"}) {
    EXPECT_TRUE(app.waitForStdout(keysym, 5s)) << keysym << " missing:\n" << app.stdoutText();
  }
  // Ctrl+Pause is the Pause key with Control held, which X names Break.
  EXPECT_TRUE(std::regex_search(app.stdoutText(),
                                std::regex("state 0x4, keycode [0-9]+ \\(keysym 0xff6b, Break\\)")))
      << app.stdoutText();
}

TEST(HarnessBoxes, AnswersABoxFoundByItsCaption) {
  // The buttons give exit statuses 0 for Yes and 1 for No.
  App app(program("/usr/bin/xmessage", "Unhandled Error #76",
                  {"-title", "Unhandled Error #76", "-buttons", "Yes:0,No:1", "-default", "Yes",
                   "Continue?"}));
  app.start();
  EXPECT_TRUE(app.findBox("Unhandled Error #76", 10s));
  // A different caption is not found, even after the box is up.
  EXPECT_FALSE(app.findBox("Unhandled Error #53", 100ms));
  EXPECT_TRUE(app.answerBox("Unhandled Error #76", true));
  EXPECT_EQ(app.waitExit(5s), 0) << "Return chooses the default, Yes";
}

TEST(HarnessBoxes, ReadsWhatEachBoxSaidFromStderr) {
  // A record starts with a [caption] at the start of a line and runs to the next one; the first
  // "[Alert]" is mid-line and ignored, and a repeated caption reports its last record, Line:96.
  App app(program("/bin/sh", "",
                  {"-c",
                   "printf 'noise [Alert] not a record\\n"
                   "[Unhandled Error #76] Line:95\\nPath not found\\nContinue?\\n"
                   "[Alert] GLEW failed\\n"
                   "[Unhandled Error #76] Line:96\\nPath not found\\nContinue?\\n' >&2"}));
  app.start();
  ASSERT_EQ(app.waitExit(5s), 0);
  EXPECT_EQ(app.boxText("Unhandled Error #76"), "Line:96\nPath not found\nContinue?");
  EXPECT_EQ(app.boxText("Alert"), "GLEW failed");
  // A caption never printed gives nullopt.
  EXPECT_EQ(app.boxText("Critical Error #8"), std::nullopt);
}

// The tool's own boxes come from SDL, another toolkit than xmessage's.
TEST(HarnessBoxes, AnswersTheProgramsOwnBoxesYesWithReturnAndNoWithEscape) {
  // Default options run the tool itself.
  App app;
  app.start();
  ASSERT_TRUE(app.waitForRow(9, " ENTER BINARY PLY (.PLY) file: "));
  app.type("no_such_folder/in.ply\n");
  ASSERT_TRUE(app.waitForRow(11, " Enter name of ouput 3D file (.PLY) "));
  app.type("no_such_folder/out.ply\n");

  // The input's folder does not exist, so its open fails with the Line:95 report.
  ASSERT_TRUE(app.findBox("Unhandled Error #76", 10s));
  EXPECT_EQ(app.boxText("Unhandled Error #76"), "Line:95\nPath not found\nContinue?");
  ASSERT_TRUE(app.answerBox("Unhandled Error #76", true));
  // Yes went on with the next step, whose open fails the same way.
  ASSERT_TRUE(app.waitForStderr("Line:96", 10s)) << app.stderrText();
  ASSERT_TRUE(app.findBox("Unhandled Error #76", 10s));
  EXPECT_EQ(app.boxText("Unhandled Error #76"), "Line:96\nPath not found\nContinue?");
  // No ends the run with status 0, without waiting for a key.
  ASSERT_TRUE(app.answerBox("Unhandled Error #76", false));
  EXPECT_EQ(app.waitExit(5s), 0);
}
