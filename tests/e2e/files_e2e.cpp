// Naming the two files through the window: a folder that does not exist,
// relative names when the tool is started from another folder, and one file
// named as both input and output.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <thread>

#include "e2e/harness/app.h"
#include "e2e/harness/ply_run.h"

using namespace e2e;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {


std::string smallStripFile(Order order) {
  return joinLines(stripHeader(order, 3)) + body(someVertices(3, 21), someEntries(4, 22), order);
}

// A folder of the test's own, gone when the test ends.
struct TempFolder {
  fs::path path;
  TempFolder() {
    char pattern[] = "/tmp/plyswap-e2e-cwd-XXXXXX";
    if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    path = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

}  // namespace

TEST(Files, AnInputInAMissingFolderIsReportedAndYesGoesOnToTheEndOfRun) {
  App app;
  app.start();
  ASSERT_TRUE(enterNames(app, "no_such_folder/in.ply", "out.ply"));

  ASSERT_TRUE(app.findBox("Unhandled Error #76", 10s)) << app.stderrText();
  EXPECT_EQ(app.boxText("Unhandled Error #76"), "Line:95\nPath not found\nContinue?");
  ASSERT_TRUE(app.answerBox("Unhandled Error #76", true));

  // Yes went on: step 96 opened the output, the echo line followed, and the
  // header pass's first read found no input file.
  ASSERT_TRUE(app.findBox("Unhandled Error #52", 10s)) << app.stderrText();
  EXPECT_EQ(app.boxText("Unhandled Error #52"), "Line:111\nBad file name or number\nContinue?");
  EXPECT_EQ(app.readFile("out.ply"), "");
  EXPECT_TRUE(app.waitForRow(14, " no_such_folder/in.ply > out.ply"));
  ASSERT_TRUE(app.answerBox("Unhandled Error #52", true));

  EXPECT_TRUE(waitForEndOfRun(app, 14,
                              {" no_such_folder/in.ply > out.ply",
                               "Can not read this type of file",
                               "Header has no 'end_header' line"}));
  EXPECT_EQ(shownBoxes(app),
            (std::vector<std::string>{"Unhandled Error #76", "Unhandled Error #52"}));
  EXPECT_FALSE(fs::exists(app.path("no_such_folder")));
  EXPECT_EQ(app.readFile("out.ply"), "");
  EXPECT_TRUE(pressKeyToEnd(app));
}

TEST(Files, NoInTheFirstBoxEndsTheProcessWithoutTheEndOfRun) {
  App app;
  app.start();
  ASSERT_TRUE(enterNames(app, "no_such_folder/in.ply", "out.ply"));
  ASSERT_TRUE(app.answerBox("Unhandled Error #76", false));

  // Watch the window until the process is gone: the end of run's message
  // must not show even for a moment.
  bool sawEndMessage = false;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (app.running() && std::chrono::steady_clock::now() < deadline) {
    try {
      if (trimRight(app.screenText().at(24)) == kEndMessage) sawEndMessage = true;
    } catch (const std::exception&) {
      // the window is going away
    }
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(app.waitExit(0ms), 0) << app.stderrText();
  EXPECT_FALSE(sawEndMessage);
  EXPECT_EQ(shownBoxes(app), std::vector<std::string>{"Unhandled Error #76"});
  // Step 96 never ran.
  EXPECT_FALSE(fs::exists(app.path("out.ply")));
}

TEST(Files, RelativeNamesResolveInTheExecutablesFolderWhenStartedElsewhere) {
  TempFolder elsewhere;
  AppOptions options;
  options.workingDir = elsewhere.path.string();
  App app(options);
  const std::vector<Vertex> vertices = someVertices(3, 31);
  const std::vector<uint32_t> entries = someEntries(4, 32);
  const std::vector<std::string> header = stripHeader(Order::Little, vertices.size());
  app.writeFile("in.ply", joinLines(header) + body(vertices, entries, Order::Little));
  app.start();
  ASSERT_TRUE(enterNames(app, "in.ply", "out.ply"));

  EXPECT_TRUE(waitForEndOfRun(app, 14, {" in.ply > out.ply", "FACE NOT FOUND!"}));
  const std::optional<std::string> output = app.readFile("out.ply");
  ASSERT_TRUE(output) << "no out.ply beside the executable";
  EXPECT_TRUE(sameBytes(*output, withFormatLine(header, "format binary_big_endian 1.0") +
                                     body(vertices, entries, Order::Big)));
  // Had the names resolved where the process started, an empty in.ply would
  // have been created there.
  EXPECT_TRUE(fs::is_empty(elsewhere.path));
  EXPECT_TRUE(pressKeyToEnd(app));
}

TEST(Files, OneFileNamedAsBothInputAndOutputIsRefusedAndLeftAsItWas) {
  struct Case {
    const char* what;
    const char* outputName;
    bool outputIsLink;  // a symbolic link to in.ply
  };
  const Case cases[] = {
      {"the same name twice", "in.ply", false},
      {"the same file spelt another way", "./in.ply", false},
      {"an output name that is a link to the input", "link.ply", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    App app;
    const std::string original = smallStripFile(Order::Little);
    app.writeFile("in.ply", original);
    if (c.outputIsLink) fs::create_symlink("in.ply", app.path("link.ply"));
    app.start();
    ASSERT_TRUE(enterNames(app, "in.ply", c.outputName));

    EXPECT_TRUE(waitForEndOfRun(
        app, 14,
        {std::string(" in.ply > ") + c.outputName, "Input and output are the same file"}));
    EXPECT_TRUE(sameBytes(app.readFile("in.ply").value_or("(missing)"), original));
    EXPECT_TRUE(shownBoxes(app).empty()) << app.stderrText();
    if (c.outputIsLink) {
      EXPECT_TRUE(fs::is_symlink(app.path("link.ply")));
    }
    EXPECT_TRUE(pressKeyToEnd(app));
  }
}
