// Triangle-strip PLY files for every kind of test: the header, the values in
// either byte order, and whole files of generated values, written a piece at
// a time so that a file of gigabytes needs no more memory than a small one.
//
// A file is described by its values, so what a conversion must give is the
// same description written in the other byte order: the expected bytes are
// never made by reversing the input the way the tool does.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace plytest {

enum class ByteOrder { Little, Big };

ByteOrder otherOrder(ByteOrder order);
// "format binary_little_endian 1.0" or "format binary_big_endian 1.0".
std::string formatLine(ByteOrder order);

struct StripVertex {
  std::array<uint32_t, 3> values{};  // the bits of x, y and z
  std::array<uint8_t, 3> bytes{};    // red, green and blue
  bool operator==(const StripVertex&) const = default;
};

// "ply", the format line, the comments, the vertex element with three float
// and three uchar properties, "element tristrips 1" with its list property,
// and "end_header".
std::vector<std::string> stripHeaderLines(ByteOrder order, uint64_t vertexCount,
                                          const std::vector<std::string>& comments);
// The lines, each ended by a line feed.
std::string joinLines(const std::vector<std::string>& lines);

void appendWord(std::string& out, uint32_t value, ByteOrder order);
void appendVertex(std::string& out, const StripVertex& vertex, ByteOrder order);

// Values that differ in every byte, from a seed: one seed, one sequence.
class StripValues {
 public:
  explicit StripValues(uint32_t seed) : state_(seed) {}
  uint32_t word();
  StripVertex vertex();

 private:
  uint32_t state_;
};

// A whole file: the header, `vertices` generated records, the count and
// `entries` generated entries (vertices first, from one StripValues).
struct StripFilePlan {
  ByteOrder order = ByteOrder::Little;
  uint64_t vertices = 0;
  uint64_t entries = 0;
  uint32_t seed = 1;
  std::vector<std::string> comments;
};

// Hands the file's bytes to sink in order, in pieces of about a megabyte.
void generateStripFile(const StripFilePlan& plan, const std::function<void(std::string_view)>& sink);
// The file in memory.
std::string stripFile(const StripFilePlan& plan);
// The file on disk, replacing what was there; false when it cannot be written.
bool writeStripFile(const std::string& path, const StripFilePlan& plan);
// The plan of what converting the file gives: the same values in the other order.
StripFilePlan converted(StripFilePlan plan);

// Where two unequal byte strings first part, in words for a failure message:
// the offset (the first string found at `offset` in its file) and up to
// eight bytes of each from there, in hexadecimal.
std::string firstDifference(std::string_view actual, std::string_view expected, uint64_t offset = 0);

}  // namespace plytest
