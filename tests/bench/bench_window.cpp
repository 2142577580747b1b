// A conversion through the window against cp, for scripts/benchmark.sh:
//   bench_window INPUT EXPECTED RUNS
// (EXPECTED: what converting INPUT must give, to check the window's output)
// Each round runs the tool on INPUT and on a tiny file, timing each from the
// Return after the output name to "Press any key to continue", and copies
// INPUT with cp; the rounds interleave. Prints the medians, the window's
// conversion time less the tiny file's (the dialogue's own steps and the
// wait for the screen) against cp, and the tool's peak memory.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "e2e/harness/app.h"
#include "e2e/harness/ply_run.h"
#include "support/strip_file.h"

using namespace e2e;
using Clock = std::chrono::steady_clock;

namespace {

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "bench_window: %s\n", what.c_str());
  std::exit(1);
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The peak resident memory of a process, in KiB.
long peakKib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

struct WindowRun {
  double seconds;
  long peakKib;
};

// One run of the tool from its start to its end, timed from the Return
// after the output name to the end-of-run message.
WindowRun convertThroughWindow(const std::string& input, const std::string& output) {
  std::remove(output.c_str());
  App app;
  app.start();
  if (!app.waitForRow(9, kInputPrompt, Millis(20000))) fail("no input prompt");
  app.type(input + "\n");
  if (!app.waitForRow(11, kOutputPrompt, Millis(20000))) fail("no output prompt");
  app.type(output);
  if (!app.waitForRow(12, "? " + output, Millis(20000))) fail("the output name did not show");
  app.focus();
  // From the moment xdotool has sent the Return, with no delay after it,
  // and ended: timed from its start, its own start-up would hide that much
  // of a conversion.
  pressKeys({"Return"}, Millis(0));
  const auto start = Clock::now();
  while (trimRight(app.screenText()[24]) != kEndMessage) {
    if (!app.running()) fail("the tool ended before its end of run:\n" + app.stderrText());
    if (Clock::now() - start > std::chrono::minutes(10)) fail("no end of run within 10 minutes");
  }
  const std::chrono::duration<double> took = Clock::now() - start;
  const WindowRun result{took.count(), peakKib(app.pid())};
  if (!shownBoxes(app).empty()) fail("a failure was reported:\n" + app.stderrText());
  app.key({"space"});
  if (app.waitExit(Millis(10000)) != 0) fail("the tool did not end with status 0");
  return result;
}

double timedCopy(const std::string& from, const std::string& to) {
  std::remove(to.c_str());
  const auto start = Clock::now();
  const pid_t child = fork();
  if (child == 0) {
    execlp("cp", "cp", from.c_str(), to.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  const std::chrono::duration<double> took = Clock::now() - start;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fail("cp failed");
  return took.count();
}

std::string readAll(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s INPUT EXPECTED RUNS\n", argv[0]);
    return 2;
  }
  const std::string input = argv[1], expected = argv[2];
  const int runs = std::max(1, std::atoi(argv[3]));
  const std::string folder = input.substr(0, input.rfind('/') + 1);
  const std::string output = folder + "window-out.ply", tiny = folder + "tiny.ply",
                    tinyOutput = folder + "tiny-out.ply", copy = folder + "copy.ply";
  plytest::StripFilePlan tinyPlan;
  tinyPlan.vertices = 2;
  tinyPlan.entries = 3;
  if (!plytest::writeStripFile(tiny, tinyPlan)) fail("cannot write " + tiny);

  std::vector<double> large, small, copies;
  long peak = 0;
  for (int i = 0; i < runs; ++i) {
    const WindowRun run = convertThroughWindow(input, output);
    large.push_back(run.seconds);
    peak = std::max(peak, run.peakKib);
    small.push_back(convertThroughWindow(tiny, tinyOutput).seconds);
    copies.push_back(timedCopy(input, copy));
    if (i == 0 && readAll(output) != readAll(expected)) fail("the window's output is not the expected one");
  }
  for (const std::string& path : {output, tiny, tinyOutput, copy}) std::remove(path.c_str());

  const double conversion = median(large) - median(small);
  std::printf("through the window against cp, %d runs each, interleaved (medians):\n", runs);
  std::printf("  large file:   %.3f s from the Return to the end-of-run message\n", median(large));
  std::printf("  tiny file:    %.3f s the same steps\n", median(small));
  std::printf("  conversion:   %.3f s (the difference)\n", conversion);
  std::printf("  cp:           %.3f s\n", median(copies));
  std::printf("  ratio:        %.2f\n", conversion / median(copies));
  std::printf("  peak memory:  %.1f MiB (the tool's process)\n", static_cast<double>(peak) / 1024);
  return 0;
}
