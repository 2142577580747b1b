// The two passes on one file, through the real byte files, for
// scripts/benchmark.sh, which times this program against cp.
//   bench_passes generate FILE MEGABYTES   writes a triangle-strip file of about that size
//   bench_passes convert INPUT OUTPUT [BLOCK_BYTES]
//                                          converts it (with the body pass's blocks of
//                                          that size); prints the peak memory in KiB
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/resource.h>

#include "platform/message_box.h"
#include "support/pass_sequence.h"
#include "support/strip_file.h"

namespace {

int generate(const char* path, long megabytes) {
  // Three fifths of the bytes in vertex records, the rest in the list.
  const uint64_t total = static_cast<uint64_t>(megabytes) * 1000000;
  plytest::StripFilePlan plan;
  plan.vertices = total * 3 / 5 / 15;
  plan.entries = (total - plan.vertices * 15) / 4;
  plan.comments = {"comment benchmark file"};
  if (plan.entries > INT32_MAX) {
    std::fprintf(stderr, "too large\n");
    return 2;
  }
  return plytest::writeStripFile(path, plan) ? 0 : 1;
}

// A failure has no one to answer it here: say what it was and stop.
BoxAnswer failHard(BoxButtons, const std::string& caption, const std::string& text) {
  std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
  std::exit(1);
}

int convert(const char* input, const char* output, const char* blockBytes) {
  if (blockBytes != nullptr) bodyBlockBytes = std::strtoul(blockBytes, nullptr, 10);
  setBoxFunction(failHard);
  const plytest::PassesEnd end = plytest::runBothPasses(input, output);
  if (end.header != PassEnd::Next || end.body != PassEnd::Next) {
    std::fprintf(stderr, "the passes did not finish the file\n");
    return 1;
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("%ld\n", usage.ru_maxrss);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "generate") == 0) return generate(argv[2], std::atol(argv[3]));
  if ((argc == 4 || argc == 5) && std::strcmp(argv[1], "convert") == 0) {
    return convert(argv[2], argv[3], argc == 5 ? argv[4] : nullptr);
  }
  std::fprintf(stderr, "usage: %s generate FILE MEGABYTES | convert INPUT OUTPUT [BLOCK_BYTES]\n", argv[0]);
  return 2;
}
