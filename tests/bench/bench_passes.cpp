// Times the two passes on one file, through the real byte files.
//   bench_passes generate FILE MEGABYTES   writes a triangle-strip file of about that size
//   bench_passes convert INPUT OUTPUT      converts it and prints the seconds taken
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "converter/converter.h"
#include "platform/byte_files.h"
#include "platform/message_box.h"
#include "platform/run_control.h"
#include "platform/text_grid.h"

namespace {

void putWord(std::vector<char>& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

int generate(const char* path, long megabytes) {
  // Three fifths of the bytes in vertex records, the rest in the list.
  const uint64_t total = static_cast<uint64_t>(megabytes) * 1000000;
  const uint64_t vertices = total * 3 / 5 / 15;
  const uint64_t entries = (total - vertices * 15) / 4;
  if (entries > INT32_MAX) {
    std::fprintf(stderr, "too large\n");
    return 2;
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << "ply\nformat binary_little_endian 1.0\ncomment benchmark file\nelement vertex " << vertices
      << "\nproperty float x\nproperty float y\nproperty float z\n"
         "property uchar red\nproperty uchar green\nproperty uchar blue\n"
         "element tristrips 1\nproperty list int int vertex_indices\nend_header\n";
  std::vector<char> chunk;
  uint32_t seed = 12345;
  auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
  for (uint64_t v = 0; v < vertices; ++v) {
    for (int i = 0; i < 3; ++i) putWord(chunk, next());
    for (int i = 0; i < 3; ++i) chunk.push_back(static_cast<char>(next() >> 24));
    if (chunk.size() > (1 << 20)) {
      out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
      chunk.clear();
    }
  }
  putWord(chunk, static_cast<uint32_t>(entries));
  for (uint64_t e = 0; e < entries; ++e) {
    putWord(chunk, static_cast<uint32_t>(next() % (vertices + 1)));
    if (chunk.size() > (1 << 20)) {
      out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
      chunk.clear();
    }
  }
  out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
  return out ? 0 : 1;
}

// A failure has no one to answer it here: say what it was and stop.
BoxAnswer failHard(BoxButtons, const std::string& caption, const std::string& text) {
  std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
  std::exit(1);
}

int convert(const char* input, const char* output) {
  resetRunControl();
  initScreen();
  run = RunState{};
  setBoxFunction(failHard);
  const auto start = std::chrono::steady_clock::now();
  openByteFile(input, inputFile);
  checkPoint(95);
  openByteFile(output, outputFile);
  checkPoint(96);
  const bool whole = headerPass() == PassEnd::Next && bodyPass() == PassEnd::Next;
  closeAllFiles();
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  if (!whole) {
    std::fprintf(stderr, "the passes did not finish the file\n");
    return 1;
  }
  std::printf("%.3f\n", took.count());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "generate") == 0) return generate(argv[2], std::atol(argv[3]));
  if (argc == 4 && std::strcmp(argv[1], "convert") == 0) return convert(argv[2], argv[3]);
  std::fprintf(stderr, "usage: %s generate FILE MEGABYTES | convert INPUT OUTPUT\n", argv[0]);
  return 2;
}
