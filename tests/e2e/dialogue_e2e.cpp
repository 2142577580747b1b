// The dialogue as a user types it: the two names with the line editor's
// quotes, refused comma, Tab and Backspace, Ctrl and Shift combinations and
// modifiers let go in another window, the rows they leave on the window,
// the files they name, and the end-of-run wait for a key.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "e2e/harness/app.h"
#include "e2e/harness/ply_run.h"

using namespace e2e;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;


const std::vector<std::string>& kBanner = bannerRows();

// The banner, then these rows from row 10 on; every other row empty.
std::vector<std::string> screenOf(const std::vector<std::string>& fromRow10,
                                  const std::string& row25) {
  std::vector<std::string> rows = kBanner;
  rows.insert(rows.end(), fromRow10.begin(), fromRow10.end());
  rows.resize(24);
  rows.push_back(row25);
  return rows;
}

bool shows(const Screen& screen, const std::vector<std::string>& rows) {
  for (size_t i = 0; i < rows.size(); ++i) {
    if (trimRight(screen[i]) != trimRight(rows[i])) return false;
  }
  return true;
}

std::vector<std::string> sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

TEST(Dialogue, TypedNamesAreEchoedAndTheFilesLandUnderTheDeliveredNames) {
  App app;
  const Sample file = sample(4, 6, 7);
  app.writeFile("a,b.ply", file.input);
  app.start();

  // The quotes let a comma into the name and are not part of it; the
  // window shows them as typed.
  ASSERT_TRUE(app.waitForRow(9, kInputPrompt));
  app.type("\"a,b.ply\"");
  ASSERT_TRUE(app.waitForRow(10, "? \"a,b.ply\""));
  app.key({"Return"});
  ASSERT_TRUE(app.waitForRow(11, kOutputPrompt));

  // Without a leading quote the comma is refused and never shows.
  app.type("  o,ut");
  ASSERT_TRUE(app.waitForRow(12, "?   out"));
  // "  out" is 5 long: the Tab pads it to 8.
  app.key({"Tab"});
  app.type("put.plyx");
  ASSERT_TRUE(app.waitForRow(12, "?   out   put.plyx"));
  app.key({"BackSpace"});
  app.type("  ");
  ASSERT_TRUE(app.waitForRow(12, "?   out   put.ply"));
  app.key({"Return"});

  // The output name is trimmed for the echo; the rows above keep what was
  // typed, and the end of run leaves all of them in place.
  ASSERT_TRUE(app.waitForScreen(
      [](const Screen& screen) {
        return shows(screen, screenOf({"? \"a,b.ply\"", kOutputPrompt, "?   out   put.ply", "",
                                       " a,b.ply > out   put.ply", "FACE NOT FOUND!"},
                                      kEndMessage));
      },
      20s));

  EXPECT_EQ(app.files(), sorted({"a,b.ply", "out   put.ply", "plyswap"}));
  EXPECT_EQ(app.readFile("out   put.ply"), file.output);
  EXPECT_EQ(app.readFile("a,b.ply"), file.input);

  app.type("a");
  EXPECT_EQ(app.waitExit(5s), 0);
}

TEST(Dialogue, ANameWrapsPastColumn80AndBackspaceTakesTheWrapBack) {
  // 78 bytes after "? " fill row 10 to column 80 exactly.
  std::string name;
  while (name.size() < 74) name += "abcdefghijklmnopqrstuvwxyz"[name.size() % 26];
  name += ".ply";
  ASSERT_EQ(name.size(), 78u);

  App app;
  const Sample file = sample(2, 3, 21);
  app.writeFile(name, file.input);
  app.start();
  ASSERT_TRUE(app.waitForRow(9, kInputPrompt));

  const auto rows10and11 = [&](const std::string& row10, const std::string& row11) {
    return app.waitForScreen([&](const Screen& screen) {
      return shows(screen, screenOf({row10, row11}, ""));
    });
  };
  app.type(name + "tail");
  ASSERT_TRUE(rows10and11("? " + name, "tail"));

  // Back to a text that ends at column 80: the row below empties, and the
  // next byte still starts a row of its own.
  app.key({"BackSpace", "BackSpace", "BackSpace", "BackSpace"});
  ASSERT_TRUE(rows10and11("? " + name, ""));
  app.type("Z");
  ASSERT_TRUE(rows10and11("? " + name, "Z"));

  // Back to column 79: the next byte goes to column 80 of the same row.
  app.key({"BackSpace", "BackSpace"});
  ASSERT_TRUE(rows10and11("? " + name.substr(0, 77), ""));
  app.type(name.substr(77));
  ASSERT_TRUE(rows10and11("? " + name, ""));

  // A line held at column 80 ends with one new row, not two.
  app.key({"Return"});
  ASSERT_TRUE(app.waitForScreen([&](const Screen& screen) {
    return shows(screen, screenOf({"? " + name, kOutputPrompt, "?"}, ""));
  }));
  app.type("o.ply\n");

  // The echo's " > " no longer fits behind the name and starts a row.
  ASSERT_TRUE(app.waitForScreen(
      [&](const Screen& screen) {
        return shows(screen, screenOf({"? " + name, kOutputPrompt, "? o.ply", "", " " + name,
                                       " > o.ply", "FACE NOT FOUND!"},
                                      kEndMessage));
      },
      20s));
  EXPECT_EQ(app.files(), sorted({name, "o.ply", "plyswap"}));
  EXPECT_EQ(app.readFile("o.ply"), file.output);

  app.key({"space"});
  EXPECT_EQ(app.waitExit(5s), 0);
}

TEST(Dialogue, CtrlWithDigitsAndPunctuationAndShiftTabTypeWhatTheKeyTableSays) {
  App app;
  const Sample file = sample(3, 4, 23);
  app.writeFile("in.ply", file.input);
  app.start();
  ASSERT_TRUE(app.waitForRow(9, kInputPrompt));
  app.type("in.ply\n");
  ASSERT_TRUE(app.waitForRow(11, kOutputPrompt));

  // Each row is typed on the emptied output line: the letters around the
  // key under test show that the key itself has been dealt with. X would
  // make Ctrl+3 an Escape, Ctrl+2, Ctrl+` and Ctrl+Space a byte 0, and
  // Ctrl+Enter a carriage return that ends the line.
  struct Row {
    const char* what;
    std::vector<std::string> keys;
    std::string text;
  };
  const Row rows[] = {
      {"Ctrl+3 types nothing", {"a", "ctrl+3", "b"}, "ab"},
      {"Ctrl+2 types nothing", {"a", "ctrl+2", "b"}, "ab"},
      {"Ctrl+` types nothing", {"a", "ctrl+grave", "b"}, "ab"},
      {"Ctrl+Space types a blank", {"a", "ctrl+space", "b"}, "a b"},
      {"Ctrl+Enter is a line feed: the line goes on", {"a", "ctrl+Return", "b"}, "ab"},
      {"Shift+Tab types nothing", {"a", "shift+Tab", "b"}, "ab"},
      {"Ctrl+H deletes", {"a", "b", "ctrl+h", "c"}, "ac"},
      {"Ctrl+I pads to the next multiple of 8", {"a", "b", "ctrl+i", "c"}, "ab      c"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    app.key(row.keys);
    EXPECT_TRUE(app.waitForRow(12, "? " + row.text, 3s));
    // More than the row typed: Backspace on an empty line does nothing.
    pressKeys(std::vector<std::string>(12, "BackSpace"), 10ms);
    ASSERT_TRUE(app.waitForRow(12, "?"));
  }

  // The delivered name tells a blank from a byte 0, which shows as one but
  // makes no file name; and Ctrl+M ends the line.
  app.key({"o", "ctrl+space", "ctrl+2", "ctrl+grave", "ctrl+3", "p", "ctrl+m"});
  ASSERT_TRUE(waitForEndOfRun(app, 10,
                              {"? in.ply", kOutputPrompt, "? o p", "", " in.ply > o p",
                               "FACE NOT FOUND!"}));
  EXPECT_EQ(app.files(), sorted({"in.ply", "o p", "plyswap"}));
  EXPECT_EQ(app.readFile("o p"), file.output);
  EXPECT_TRUE(pressKeyToEnd(app));
}

TEST(Dialogue, AModifierReleasedInAnotherWindowIsLetGo) {
  AppOptions xlogo;
  xlogo.binary = "/usr/bin/xlogo";
  xlogo.title = "xlogo";
  App other(xlogo);
  other.start();
  const WindowId elsewhere = other.window();
  App app;
  app.start();
  ASSERT_TRUE(app.waitForRow(9, kInputPrompt));

  // The tool hears the press but not the release, which goes to the
  // window that has the focus by then. A modifier still taken as held
  // would turn the keys typed on return into nothing (Alt), control codes
  // (Ctrl) or a Shift+Tab.
  struct Row {
    const char* modifier;
    const char* probe;  // gives nothing while the modifier is held
  };
  const Row rows[] = {{"Alt_L", "x"}, {"Control_R", "j"}, {"Shift_L", "Tab"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.modifier);
    app.focus();
    holdKey(row.modifier);
    pressKeys({row.probe});
    // A user takes longer than this to reach another window.
    std::this_thread::sleep_for(200ms);
    focusWindow(elsewhere);
    std::this_thread::sleep_for(200ms);
    releaseKey(row.modifier);

    app.key({"a", "b", "Tab", "c"});
    ASSERT_TRUE(app.waitForRow(10, "? ab      c"));
    app.key(std::vector<std::string>(9, "BackSpace"));
    ASSERT_TRUE(app.waitForRow(10, "?"));
  }
  app.close();
  EXPECT_EQ(app.waitExit(5s), 0);
}

TEST(EndOfRun, KeysBeforeTheMessageAndModifiersAloneDoNotEndTheWait) {
  duringALargeConversion([](LargeConversion& conversion) {
    App& app = conversion.app;
    // Keys right behind the Return, and more while the file is converted.
    pressKeyGroups({{"Return", "x", "y", "z"}, {"F2", "Escape", "space", "q", "Return"}},
                   conversion.delay);
    // The keys reached the X server; twice the window's redraw period later
    // the tool has them queued, which must still be before the conversion
    // ends, or they prove nothing (and may well have ended the run).
    std::this_thread::sleep_for(30ms);
    if (!conversion.underWay(conversion.outputSize(), "the keys (with 30 ms to reach the tool)")) {
      return;
    }
    ASSERT_TRUE(app.running()) << "a key ended the run early";

    ASSERT_TRUE(app.waitForRow(25, kEndMessage, 120s));
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(app.running()) << "a key pressed before the message ended the wait";

    // Neither the modifiers nor the lock keys (switched twice, so the
    // display is left as it was) give a key.
    app.key({"Shift_L", "Control_L", "Alt_L", "Shift_R", "Control_R"});
    app.key({"Caps_Lock", "Caps_Lock", "Num_Lock", "Num_Lock"});
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(app.running()) << "a modifier or lock key alone ended the wait";

    EXPECT_TRUE(conversion.output(Extent::Whole));
    EXPECT_TRUE(shows(app.screenText(),
                      screenOf({"? big.ply", kOutputPrompt, "? out.ply", "",
                                " big.ply > out.ply", "FACE NOT FOUND!"},
                               kEndMessage)))
        << describe(app.screenText());

    app.key({"F5"});
    EXPECT_EQ(app.waitExit(5s), 0);
  });
}

TEST(EndOfRun, AnyKeyWithACodeEndsTheWaitAtOnce) {
  // A character, and keys that give only a two-byte code; Alt+F4 is a key
  // like any other here, not a close command.
  for (const char* key : {"x", "F5", "alt+F4", "Up", "shift+Tab"}) {
    SCOPED_TRACE(key);
    App app;
    app.writeFile("in.ply", sample(3, 4, 5).input);
    app.start();
    ASSERT_TRUE(enterNames(app, "in.ply", "out.ply"));
    ASSERT_TRUE(app.waitForRow(25, kEndMessage, 20s));
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(app.running());

    app.key({key});
    const auto pressed = Clock::now();
    ASSERT_EQ(app.waitExit(5s), 0);
    // The wait looks every 100 ms. A busy machine has been seen to take
    // well over a second to deliver the key and end the process.
    const auto took = std::chrono::duration_cast<Millis>(Clock::now() - pressed);
    EXPECT_LT(took, 2s) << took.count() << " ms";
  }
}
