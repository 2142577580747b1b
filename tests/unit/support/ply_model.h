// Triangle-strip PLY models for tests: a model written as file bytes by the
// shared writer, and a decoder, written apart from the converter, that reads
// such a file back in the byte order its header declares.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "support/strip_file.h"

using PlyVertex = plytest::StripVertex;

struct PlyModel {
  bool bigEndian = false;
  std::vector<std::string> comments;  // extra header lines after line 2
  std::vector<PlyVertex> vertices;
  std::vector<int32_t> indices;
  bool operator==(const PlyModel&) const = default;
};

// The file: "ply", the format line, the comments, the vertex element with
// three float and three uchar properties, "element tristrips 1", its list
// property, "end_header", then the records, the count and the entries.
std::string buildPly(const PlyModel& model);

// A random model; sizes drawn up to the limits given.
PlyModel randomPly(std::mt19937& random, int maxVertices, int maxIndices);

// Reads a file made by buildPly (or converted from one); nothing when its
// header or body does not have that layout.
std::optional<PlyModel> decodePly(std::string_view bytes);

// Bytes from hexadecimal pairs separated by blanks: "0a ff 00".
std::string hexBytes(std::string_view pairs);
// The reverse, for readable failure messages.
std::string toHex(std::string_view bytes);
