// Any bytes as the input file: both passes must end, without a sanitizer
// report, and the output may not outgrow the input by more than a format
// line replacing an empty line 2.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "platform/message_box.h"
#include "support/pass_sequence.h"

namespace {

// Small inputs keep every run short: the passes stop at the input's end.
constexpr size_t kMaxInput = 4096;
// "format binary_big_endian 1.0" and its line feed in place of a bare line feed.
constexpr off_t kMostGrowth = 28;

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

off_t fileSize(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) std::abort();
  const off_t size = ::lseek(fd, 0, SEEK_END);
  ::close(fd);
  return size;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInput) return 0;
  const std::string input = std::string(folder()) + "/in.ply";
  const std::string output = std::string(folder()) + "/out.ply";
  replaceFile(input, data, size);
  replaceFile(output, nullptr, 0);

  setBoxFunction(answerYes);
  plytest::runBothPasses(input, output);

  if (fileSize(output) > static_cast<off_t>(size) + kMostGrowth) {
    std::fprintf(stderr, "output of %lld bytes from %zu input bytes\n", static_cast<long long>(fileSize(output)),
                 size);
    std::abort();
  }
  return 0;
}
