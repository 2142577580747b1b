// The real program's window under X: what it shows at start, its fixed
// 640x400 client area, Alt+Enter's presentations and the close box.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>
#include <vector>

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

// The cursor's line under column 3 of row 10, after "? ", unscaled.
bool cursorShown(const Image& image) {
  for (int x = 16; x < 24; ++x) {
    if (!isGrey(image.at(x, 9 * 16 + 14), 170)) return false;
  }
  return true;
}

// While the name is awaited only the cursor changes, and a blink redraws
// only around it: over a few blinks the window shows exactly two pictures,
// as the picture lies in `place`: one with column 3 of row 10 blank, one with
// the cursor's line across it, and nothing else differs. A redraw of the
// wrong part shows as no change, a third picture, remains of the cursor or a
// change elsewhere.
::testing::AssertionResult blinksOnlyTheCursor(App& app, Rect place) {
  std::vector<Image> seen;
  const auto end = std::chrono::steady_clock::now() + 1300ms;  // two and a half blinks
  while (std::chrono::steady_clock::now() < end) {
    Image shot = app.screenshot();
    const bool known = std::any_of(seen.begin(), seen.end(),
                                   [&](const Image& image) { return image.rgb == shot.rgb; });
    if (!known) seen.push_back(std::move(shot));
    std::this_thread::sleep_for(20ms);
  }
  if (seen.size() != 2) {
    return ::testing::AssertionFailure() << seen.size() << " different pictures, not 2";
  }
  // The cell scaled as the picture is. Its neighbours are blank but for the
  // banner's row above, which smoothing brings a scaled pixel into it; with
  // the cursor off, the cell and the scaled pixel around it that smoothing
  // spreads the cursor's line into are black.
  auto scaleX = [&](int x) { return place.left + x * place.width / 640; };
  auto scaleY = [&](int y) { return place.top + y * place.height / 400; };
  const int stepX = place.width / 640 + 1;
  const int stepY = place.height / 400 + 1;
  const int left = scaleX(16), right = scaleX(24), top = scaleY(144), bottom = scaleY(160);
  auto blankCell = [&](const Image& image) {
    for (int y = top + stepY; y < bottom + stepY; ++y) {
      for (int x = left - stepX; x < right + stepX; ++x) {
        if (!isGrey(image.at(x, y), 0)) return false;
      }
    }
    return true;
  };
  const bool firstBlank = blankCell(seen[0]);
  if (firstBlank == blankCell(seen[1])) {
    return ::testing::AssertionFailure() << "not one picture with the cell blank and one without";
  }
  const Image& on = seen[firstBlank ? 1 : 0];
  const int line = (scaleY(158) + scaleY(159)) / 2;
  for (int x = left + stepX; x < right - stepX; ++x) {  // smoothing dims the line's ends
    if (!on.lit(x, line)) {
      return ::testing::AssertionFailure() << "the cursor's line misses x " << x;
    }
  }
  for (int y = 0; y < on.height; ++y) {
    for (int x = 0; x < on.width; ++x) {
      const bool near = x >= left - 2 * stepX && x < right + 2 * stepX && y >= top - 2 * stepY &&
                        y < bottom + 2 * stepY;
      if (!near && !std::equal(seen[0].at(x, y), seen[0].at(x, y) + 3, seen[1].at(x, y))) {
        return ::testing::AssertionFailure()
               << "pixel " << x << "," << y << " changed, away from the cursor";
      }
    }
  }
  return ::testing::AssertionSuccess();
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
  EXPECT_TRUE(app.waitForPicture(cursorShown, 3s)) << "no cursor at column 3 of row 10";
}

// Idle at the prompt only the cursor blinks. The cost is a figure to read,
// not a limit: the machine is shared. Three 10 s windows once the window has
// settled, each the share of one core the process took, with the window
// thread's part.
TEST(Window, IdleAtThePromptOnlyTheCursorBlinks) {
  App app;
  app.start();
  app.window();
  ASSERT_TRUE(app.waitForScreen(showsBanner));
  ASSERT_TRUE(app.waitForPicture(cursorShown, 3s)) << "no cursor at column 3 of row 10";
  std::this_thread::sleep_for(2s);

  std::vector<double> percents;
  for (int window = 1; window <= 3; ++window) {
    const double before = app.cpuSeconds();
    const double windowBefore = app.cpuSeconds(app.pid());
    std::this_thread::sleep_for(10s);
    const double spent = app.cpuSeconds() - before;
    const double windowSpent = app.cpuSeconds(app.pid()) - windowBefore;
    percents.push_back(spent / 10 * 100);
    std::cout << "idle CPU at the prompt, window " << window << ": " << percents.back()
              << "% of one core (window thread " << windowSpent / 10 * 100 << "%)\n";
  }
  std::sort(percents.begin(), percents.end());
  std::cout << "idle CPU at the prompt: median " << percents[1] << "% of one core, range "
            << percents[0] << "% to " << percents[2] << "%\n";
  RecordProperty("idle_cpu_percent", std::to_string(percents[1]));

  EXPECT_TRUE(app.waitForScreen(showsBanner));
  EXPECT_TRUE(blinksOnlyTheCursor(app, {0, 0, 640, 400}));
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
    EXPECT_TRUE(blinksOnlyTheCursor(app, p.keepsProportions
                                             ? kept
                                             : Rect{0, 0, screen.width, screen.height}))
        << p.name;
  }

  app.key({"alt+Return"});
  EXPECT_TRUE(app.waitForPicture(
      [](const Image& image) { return image.width == 640 && image.height == 400; }, 5s))
      << "the fifth Alt+Enter did not bring the window back";
  EXPECT_EQ(clientSize(window), (Size{640, 400}));
  EXPECT_TRUE(app.waitForScreen(showsBanner));
  EXPECT_TRUE(blinksOnlyTheCursor(app, {0, 0, 640, 400}));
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
