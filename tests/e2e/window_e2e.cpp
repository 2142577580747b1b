// The real program's window under X: what it shows at start, its fixed
// 640x400 client area, Alt+Enter's presentations and the close box.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

#include "e2e/harness/app.h"
#include "e2e/harness/ply_run.h"

using namespace e2e;
using namespace std::chrono_literals;

namespace {

// Rows 1 to 10 as the run driver leaves them while it waits for the input name.
const std::vector<std::string> kBanner = [] {
  std::vector<std::string> rows = bannerRows();
  rows.push_back("? ");
  return rows;
}();

bool showsBanner(const Screen& screen) {
  for (size_t i = 0; i < kBanner.size(); ++i) {
    if (trimRight(screen[i]) != trimRight(kBanner[i])) return false;
  }
  for (size_t i = kBanner.size(); i < screen.size(); ++i) {
    if (!trimRight(screen[i]).empty()) return false;
  }
  return true;
}

bool isGrey(const uint8_t* p, uint8_t level) {
  return p[0] == level && p[1] == level && p[2] == level;
}

// Every pixel black or the foreground's light grey: nothing smoothed.
bool twoLevelsOnly(const Image& image) {
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const uint8_t* p = image.at(x, y);
      if (!isGrey(p, 0) && !isGrey(p, 170)) return false;
    }
  }
  return true;
}

bool anyLit(const Image& image, int top, int bottom) {
  for (int y = top; y < bottom; ++y) {
    for (int x = 0; x < image.width; ++x) {
      if (image.lit(x, y)) return true;
    }
  }
  return false;
}

struct Rect {
  int left, top, width, height;
};

// Where the picture lies when its 8:5 proportions are kept: as large as
// fits, centred.
Rect keptArea(Size screen) {
  if (screen.width * 5 > screen.height * 8) {
    const int width = screen.height * 8 / 5;
    return {(screen.width - width) / 2, 0, width, screen.height};
  }
  const int height = screen.width * 5 / 8;
  return {0, (screen.height - height) / 2, screen.width, height};
}

bool blackOutside(const Image& image, Rect area) {
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const bool inside = x >= area.left && x < area.left + area.width && y >= area.top &&
                          y < area.top + area.height;
      if (!inside && image.lit(x, y)) return false;
    }
  }
  return true;
}

}  // namespace

TEST(Window, ShowsTheBannerAndThePromptInLightGreyOnBlack) {
  App app;
  app.start();
  app.window();
  EXPECT_EQ(app.clientSize(), (Size{640, 400}));
  ASSERT_TRUE(app.waitForScreen(showsBanner));

  const Image shot = app.screenshot();
  ASSERT_EQ(shot.width, 640);
  ASSERT_EQ(shot.height, 400);
  EXPECT_TRUE(twoLevelsOnly(shot));

  // The cursor blinks after "? " while the name is awaited.
  EXPECT_TRUE(app.waitForPicture(
      [](const Image& image) {
        for (int x = 16; x < 24; ++x) {
          if (!isGrey(image.at(x, 9 * 16 + 14), 170)) return false;
        }
        return true;
      },
      3s))
      << "no cursor at column 3 of row 10";

  const double before = app.cpuSeconds();
  std::this_thread::sleep_for(5s);
  const double spent = app.cpuSeconds() - before;
  std::cout << "idle CPU at the banner: " << spent << " s in 5 s (" << spent / 5 * 100 << "%)\n";
  RecordProperty("idle_cpu_percent", std::to_string(spent / 5 * 100));
}

TEST(Window, AResizedWindowComesBackTo640x400) {
  App app;
  app.start();
  const WindowId window = app.window();
  ASSERT_TRUE(app.waitForRow(9, kBanner[8]));

  SizeWatch watch(window);
  resizeWindow(window, {800, 600});
  ASSERT_TRUE(watch.waitFor({800, 600}, 3s)) << "the resize never took effect";
  EXPECT_TRUE(watch.waitFor({640, 400}, 5s));
  EXPECT_EQ(app.clientSize(), (Size{640, 400}));
  EXPECT_TRUE(app.waitForScreen(showsBanner));
}

TEST(Window, StartsNoRasteriserThreads) {
  // Mesa's software rasteriser starts its threads, named llvmpipe-<n>, with
  // the first picture unless told otherwise before the window opens.
  App app;
  app.start();
  ASSERT_TRUE(app.waitForScreen(showsBanner));
  std::vector<std::string> rasterisers;
  const std::string tasks = "/proc/" + std::to_string(app.pid()) + "/task";
  for (const auto& task : std::filesystem::directory_iterator(tasks)) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name.rfind("llvmpipe", 0) == 0) rasterisers.push_back(name);
  }
  EXPECT_EQ(rasterisers, std::vector<std::string>{});
}

TEST(Window, AltEnterStepsThroughFourFullScreenPresentationsAndBack) {
  App app;
  app.start();
  const WindowId window = app.window();
  ASSERT_TRUE(app.waitForScreen(showsBanner));
  const Size screen = screenSize();
  const Rect kept = keptArea(screen);
  const int rowHeight = screen.height / 25;  // one text row when stretched

  struct Presentation {
    const char* name;
    bool keepsProportions;
    bool smoothed;
  };
  const Presentation cycle[] = {
      {"stretched", false, false},
      {"stretched, smoothed", false, true},
      {"proportions kept", true, false},
      {"proportions kept, smoothed", true, true},
  };
  for (const Presentation& p : cycle) {
    app.key({"alt+Return"});
    EXPECT_TRUE(app.waitForPicture(
        [&](const Image& image) {
          if (image.width != screen.width || image.height != screen.height) return false;
          if (twoLevelsOnly(image) == p.smoothed) return false;
          if (!p.keepsProportions) return anyLit(image, 0, rowHeight);
          return blackOutside(image, kept) &&
                 anyLit(image, kept.top, kept.top + kept.height / 25);
        },
        5s))
        << "after the Alt+Enter to: " << p.name;
  }

  app.key({"alt+Return"});
  EXPECT_TRUE(app.waitForPicture(
      [](const Image& image) { return image.width == 640 && image.height == 400; }, 5s))
      << "the fifth Alt+Enter did not bring the window back";
  EXPECT_EQ(clientSize(window), (Size{640, 400}));
  EXPECT_TRUE(app.waitForScreen(showsBanner));
}

TEST(Window, ClosingTheWindowEndsTheProcessWithStatus0) {
  App app;
  app.start();
  ASSERT_TRUE(app.waitForScreen(showsBanner));
  app.close();
  EXPECT_EQ(app.waitExit(5s), 0) << app.stderrText();
  // Stopped while the name was awaited: nothing was opened, so nothing created.
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(app.folder())) {
    files.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(files, std::vector<std::string>{"plyswap"});
}
