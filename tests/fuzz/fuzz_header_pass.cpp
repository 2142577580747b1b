// Any bytes as the input file: both passes must end, without a sanitizer
// report, and the output may not outgrow the input by more than a format
// line replacing an empty line 2. The body pass's blocks (of a size the
// input picks) and its steps alone must leave the same output, messages and
// run state.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <vector>
#include <unistd.h>

#include "converter/converter.h"
#include "platform/message_box.h"
#include "support/pass_sequence.h"

namespace {

// Small inputs keep every run short: the passes stop at the input's end.
constexpr size_t kMaxInput = 4096;
// "format binary_big_endian 1.0" and its line feed in place of a bare line feed.
constexpr size_t kMostGrowth = 28;

BoxAnswer answerYes(BoxButtons, const std::string&, const std::string&) { return BoxAnswer::Yes; }

// Held in plain storage: the clean-up at exit runs after static strings die.
char folderPath[64];

const char* folder() {
  if (folderPath[0] == '\0') {
    std::snprintf(folderPath, sizeof folderPath, "/tmp/plyswap-fuzz-XXXXXX");
    if (mkdtemp(folderPath) == nullptr) std::abort();
    std::atexit([] {
      const std::string base = folderPath;
      ::unlink((base + "/in.ply").c_str());
      ::unlink((base + "/out.ply").c_str());
      ::rmdir(folderPath);
    });
  }
  return folderPath;
}

void replaceFile(const std::string& path, const uint8_t* data, size_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) std::abort();
  size_t done = 0;
  while (done < size) {
    const ssize_t put = ::write(fd, data + done, size - done);
    if (put <= 0) std::abort();
    done += static_cast<size_t>(put);
  }
  ::close(fd);
}

std::string readFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) std::abort();
  std::string bytes;
  char buffer[4096];
  for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) bytes.append(buffer, static_cast<size_t>(got));
  ::close(fd);
  return bytes;
}

// What a conversion leaves that anyone could see.
struct Outcome {
  plytest::PassesEnd end;
  std::string output;
  std::vector<std::string> lines;
  std::string state;  // described field by field
};

Outcome convert(const std::string& input, const std::string& output, size_t blockBytes) {
  replaceFile(output, nullptr, 0);
  bodyBlockBytes = blockBytes;
  Outcome outcome;
  outcome.end = plytest::runBothPasses(input, output);
  outcome.output = readFile(output);
  outcome.lines = plytest::screenLines();
  outcome.state = plytest::describeRunState(run);
  return outcome;
}

void expectSame(bool same, const char* what, size_t blockBytes) {
  if (same) return;
  std::fprintf(stderr, "blocks of %zu bytes and the steps differ in %s\n", blockBytes, what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInput) return 0;
  const std::string input = std::string(folder()) + "/in.ply";
  const std::string output = std::string(folder()) + "/out.ply";
  replaceFile(input, data, size);
  setBoxFunction(answerYes);

  // From no whole record a block up to several records and entries.
  const size_t blockBytes = size == 0 ? kMostBodyBlockBytes : 1 + data[size - 1] % 64;
  const Outcome blocks = convert(input, output, blockBytes);
  const Outcome steps = convert(input, output, 0);
  bodyBlockBytes = kMostBodyBlockBytes;

  if (steps.output.size() > size + kMostGrowth) {
    std::fprintf(stderr, "output of %zu bytes from %zu input bytes\n", steps.output.size(), size);
    std::abort();
  }
  expectSame(blocks.end.header == steps.end.header && blocks.end.body == steps.end.body, "how the passes end",
             blockBytes);
  expectSame(blocks.output == steps.output, "the output", blockBytes);
  expectSame(blocks.lines == steps.lines, "the messages", blockBytes);
  expectSame(blocks.state == steps.state, "the run state", blockBytes);
  return 0;
}
