// The body pass on real files, run after the header pass as the driver runs
// it: the converted bytes, the list's count, the messages, and what a failed
// transfer leaves behind.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "converter/converter.h"
#include "unit/support/pass_runner.h"
#include "unit/support/ply_model.h"
#include "unit/support/temp_folder.h"

namespace {

// Expected format lines: the input carries one of these and the converted header must carry the
// other; the two lines differ in length, so the header's byte length changes with the conversion.
const std::string kLittle = "format binary_little_endian 1.0";
const std::string kBig = "format binary_big_endian 1.0";
// Message lines the pass collects in the run's lines, compared whole and in order.
const std::string kVertexMissing = "VERTEX NOT FOUND!";
const std::string kFaceMissing = "FACE NOT FOUND!";
const std::string kCannot = "CAN NOT PROCESS FILE";
const std::string kEnded = "UNEXPECTED END OF FILE!";

// Builds a header: "ply", the format line, each element or property line, then "end_header", each
// ended by a single line feed.
std::string headerWith(const std::string& format, const std::vector<std::string>& elements) {
  std::string header = "ply\n" + format + "\n";
  for (const std::string& line : elements) header += line + "\n";
  return header + "end_header\n";
}

// A triangle-strip header with the given vertex count text.
std::vector<std::string> strip(const std::string& vertexCount) {
  // Each vertex record in this layout is three 4-byte floats followed by three single colour bytes
  // (15 bytes in all), and the strip's list count and entries are 4-byte ints.
  return {"element vertex " + vertexCount, "property float x", "property float y", "property float z",
          "property uchar red", "property uchar green", "property uchar blue", "element tristrips 1",
          "property list int int vertex_indices"};
}

// An ordinary face element: its one-byte list count is not this layout's.
const std::vector<std::string> kFaceElement = {"element vertex 1", "property float x", "property float y",
                                               "property float z", "element face 1",
                                               "property list uchar int vertex_indices"};

// Flattens each message box to "caption|text" so a whole run's boxes compare as one vector.
std::vector<std::string> reportsOf(const PassRun& r) {
  std::vector<std::string> reports;
  for (const BoxRecord& box : r.boxes) reports.push_back(box.caption + "|" + box.text);
  return reports;
}

// The text of an error-75 box naming the step that failed; the number is whatever reportedStep
// would report for that step.
std::string accessErrorAt(int step) {
  return "Unhandled Error #75|Line:" + std::to_string(step) + "\nPath/File access error\nContinue?";
}

// ---------------------------------------------------------------------------
// Body bytes in -> body bytes out.

const char* const kRecord1 = "00 00 80 3f 00 00 00 40 00 00 40 40 ff 80 01";
// Each 4-byte float is byte-reversed and the three colour bytes pass through unchanged, so "00 00
// 80 3f" becomes "3f 80 00 00" and "ff 80 01" stays as it is.
const char* const kRecord1Out = "3f 80 00 00 40 00 00 00 40 40 00 00 ff 80 01";
const char* const kRecord2 = "01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f";
const char* const kRecord2Out = "04 03 02 01 08 07 06 05 0c 0b 0a 09 0d 0e 0f";

// One conversion case: the header elements, the body bytes fed in, the body bytes expected after
// the converted header, the lines and end the body pass must give, and the face count it must
// record.
struct BodyCase {
  const char* name;
  bool bigEndian;
  std::vector<std::string> elements;
  std::string body;      // hex
  std::string expected;  // hex: what follows the converted header
  std::vector<std::string> lines;
  // How the body pass must end; a header pass that ends otherwise fails the test before this is
  // checked.
  PassEnd end;
  // The list count as the pass read it in the input's byte order, even when the input ends before
  // the list does.
  int32_t faceCount;
  // When longer than the expected output, its tail must survive because the output is not
  // truncated.
  std::string previousOutput = "";  // the output file's content before the run
};

std::vector<BodyCase> bodyCases() {
  // Each record gets a trailing space so records and counts join into one hex string.
  const std::string r1 = std::string(kRecord1) + " ", r2 = std::string(kRecord2) + " ";
  const std::string r1o = std::string(kRecord1Out) + " ", r2o = std::string(kRecord2Out) + " ";
  const std::vector<std::string> face = {kFaceMissing};
  const std::vector<std::string> faceEnded = {kFaceMissing, kEnded};
  // Five 4-byte entries and their byte-reversed forms, used as a list of count five.
  const std::string five = "10 11 12 13 20 21 22 23 30 31 32 33 40 41 42 43 50 51 52 53";
  const std::string fiveOut = "13 12 11 10 23 22 21 20 33 32 31 30 43 42 41 40 53 52 51 50";
  // In "LittleEndianStrip" the count "03 00 00 00" is 3, three entries follow and are reversed,
  // and the trailing "de ad be ef" beyond the list is not written. A fractional vertex count such
  // as "2.5" reads two records, while "0.5" and "-4" read none. In "FaceListLittleEndian" the
  // uchar count 03 and the bytes "01 00 00" read as the int 0x00000103, which is 259. In
  // "FaceListBigEndian" the bytes "03 00 00 00" read as 0x03000000, which is 50331648.
  return {
      {"LittleEndianStrip", false, strip("2"),
       r1 + r2 + "03 00 00 00 00 00 00 00 01 00 00 00 02 00 00 00 de ad be ef",
       r1o + r2o + "00 00 00 03 00 00 00 00 00 00 00 01 00 00 00 02", face, PassEnd::Next, 3},
      {"BigEndianStrip", true, strip("2"), r1 + r2 + "00 00 00 03 00 00 00 00 00 00 00 01 00 00 00 02 de ad",
       r1o + r2o + "03 00 00 00 00 00 00 00 01 00 00 00 02 00 00 00", face, PassEnd::Next, 3},
      {"LittleEndianCountFive", false, strip("1"), r2 + "05 00 00 00 " + five, r2o + "00 00 00 05 " + fiveOut, face,
       PassEnd::Next, 5},
      {"BigEndianCountFive", true, strip("1"), r2 + "00 00 00 05 " + five, r2o + "05 00 00 00 " + fiveOut, face,
       PassEnd::Next, 5},
      {"CountZero", false, strip("1"), r2 + "00 00 00 00 11 22 33 44", r2o + "00 00 00 00", face, PassEnd::Next, 0},
      {"CountNegative", true, strip("1"), r2 + "ff ff ff ff 11 22 33 44", r2o + "ff ff ff ff", face, PassEnd::Next,
       -1},
      {"VertexCountFraction", false, strip("2.5"), r1 + r2 + "01 00 00 00 aa bb cc dd",
       r1o + r2o + "00 00 00 01 dd cc bb aa", face, PassEnd::Next, 1},
      {"VertexCountBelowOne", false, strip("0.5"), "01 00 00 00 aa bb cc dd", "00 00 00 01 dd cc bb aa", face,
       PassEnd::Next, 1},
      {"VertexCountNegative", false, strip("-4"), "01 00 00 00 aa bb cc dd", "00 00 00 01 dd cc bb aa", face,
       PassEnd::Next, 1},
      {"VertexCountNegativeZero", false, strip("-0"), "01 00 00 00 aa bb cc dd", "00 00 00 01 dd cc bb aa",
       {kVertexMissing, kFaceMissing}, PassEnd::Next, 1},
      {"NoVertexElement", false, {"element tristrips 1"}, "02 00 00 00 01 02 03 04 05 06 07 08",
       "00 00 00 02 04 03 02 01 08 07 06 05", {kVertexMissing, kFaceMissing}, PassEnd::Next, 2},
      // The byte count of a face list and the three bytes after it make the
      // count; the input runs out long before it.
      {"FaceListLittleEndian", false, kFaceElement, r2 + "03 01 00 00 00 02 00 00 00 03 00 00 00",
       r2o + "00 00 01 03 00 00 02 00 00 00 03 00", {kEnded}, PassEnd::EndOfRun, 259},
      {"FaceListBigEndian", true, kFaceElement, r2 + "03 00 00 00 05 00 00 00", r2o + "00 00 00 03 00 00 00 05",
       {kEnded}, PassEnd::EndOfRun, 50331648},
      {"NothingFound", false, {"comment nothing here"}, "01 02 03 04", "", {kVertexMissing, kFaceMissing, kCannot},
       PassEnd::EndOfRun, 0},
      {"NoFaceNoStrips", false, {"element vertex 8"}, r1, "", {kFaceMissing, kCannot}, PassEnd::EndOfRun, 0,
       std::string(200, 'Z')},
      {"NoVertexNoStrips", false, {"element face 5"}, r1, "", {kVertexMissing, kCannot}, PassEnd::EndOfRun, 5},
      // A short input: what was read whole is converted, then the pass stops.
      {"EndInsideRecord", false, strip("2"), r1 + "01 02 03 04 05 06", r1o + "04 03 02 01", faceEnded,
       PassEnd::EndOfRun, 0},
      {"EndInsideSingleBytes", false, strip("1"), "01 02 03 04 05 06 07 08 09 0a 0b 0c 0d",
       "04 03 02 01 08 07 06 05 0c 0b 0a 09 0d", faceEnded, PassEnd::EndOfRun, 0},
      {"EndInsideCountLittleEndian", false, strip("1"), r2 + "03 00", r2o, faceEnded, PassEnd::EndOfRun, 3},
      {"EndInsideCountBigEndian", true, strip("1"), r2 + "00 00", r2o, faceEnded, PassEnd::EndOfRun, 0},
      {"EndInsideList", false, strip("1"), r2 + "03 00 00 00 10 11 12 13 20 21 22 23 30 31",
       r2o + "00 00 00 03 13 12 11 10 23 22 21 20", faceEnded, PassEnd::EndOfRun, 3},
      {"CountBeyondInput", false, strip("1"), r2 + "ff ff ff 7f 10 11 12 13", r2o + "7f ff ff ff 13 12 11 10",
       faceEnded, PassEnd::EndOfRun, 2147483647},
      {"VertexCountBeyond64Bits", false, strip("1e19"), r2 + "01 02 03 04 05", r2o + "04 03 02 01", faceEnded,
       PassEnd::EndOfRun, 0},
      {"VertexCountInfinite", false, strip("1e400"), r2 + "01 02 03 04 05", r2o + "04 03 02 01", faceEnded,
       PassEnd::EndOfRun, 0},
  };
}

// Each case writes one input file, runs both passes into a fresh or pre-filled output, and
// compares bytes, lines, face count and boxes.
class BodyBytes : public testing::TestWithParam<BodyCase> {};

TEST_P(BodyBytes, Converts) {
  const BodyCase& c = GetParam();
  TempFolder folder;
  const std::string in = folder.file("in.ply"), out = folder.file("out.ply");
  // The body is hex-decoded and appended straight after the header, so the body pass starts
  // reading at the first byte after "end_header\n".
  writeWholeFile(in, headerWith(c.bigEndian ? kBig : kLittle, c.elements) + hexBytes(c.body));
  if (!c.previousOutput.empty()) writeWholeFile(out, c.previousOutput);
  const PassRun r = runPasses(in, out);

  // The body pass runs only after the header pass ends with Next, so a header failure stops the
  // case here.
  ASSERT_EQ(r.header, PassEnd::Next);
  ASSERT_TRUE(r.body.has_value());
  EXPECT_EQ(*r.body, c.end);
  // The converted header carries the opposite format line with the same element lines.
  std::string want = headerWith(c.bigEndian ? kLittle : kBig, c.elements) + hexBytes(c.expected);
  // Bytes of the old output past the new content stay in place, as in "NoFaceNoStrips" where 200
  // 'Z' bytes outlast a converted header shorter than them.
  if (c.previousOutput.size() > want.size()) want += c.previousOutput.substr(want.size());
  EXPECT_EQ(toHex(r.output), toHex(want));
  EXPECT_EQ(r.lines, c.lines);
  EXPECT_EQ(r.state.facts.faceCount, c.faceCount);
  // A clean conversion raises no error box, even when the pass ends early.
  EXPECT_TRUE(r.boxes.empty());
}

// Cases are named by their name field, so a failure names the case.
INSTANTIATE_TEST_SUITE_P(Cases, BodyBytes, testing::ValuesIn(bodyCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Round trip over generated files: the middle file reads, in the byte order
// it declares, as the same model, and converting it again restores the
// original bytes.

TEST(BodyRoundTrip, TwiceGivesTheOriginalBack) {
  // A fixed seed keeps the generated files the same on every run.
  std::mt19937 random(0x5eed);
  TempFolder folder;
  for (int i = 0; i < 120; ++i) {
    // The last ten of the 120 files are built with larger arguments to randomPly than the first
    // 110.
    const bool large = i >= 110;
    const PlyModel model = randomPly(random, large ? 400 : 12, large ? 600 : 20);
    const std::string original = buildPly(model);
    SCOPED_TRACE("file " + std::to_string(i) + ": " + std::to_string(model.vertices.size()) + " vertices, " +
                 std::to_string(model.indices.size()) + " indices, " + (model.bigEndian ? "big" : "little"));
    ASSERT_EQ(decodePly(original), model);  // the builder and the decoder agree

    const std::string a = folder.file("a" + std::to_string(i));
    const std::string b = folder.file("b" + std::to_string(i));
    const std::string c = folder.file("c" + std::to_string(i));
    writeWholeFile(a, original);
    const PassRun first = runPasses(a, b);
    // Each generated file must convert fully, so a body pass that ends early fails this file at
    // once.
    ASSERT_EQ(first.body, PassEnd::Next);
    PlyModel flipped = model;
    flipped.bigEndian = !model.bigEndian;
    // The first output must decode as the same vertices and indices, only declared in the other
    // byte order.
    EXPECT_EQ(decodePly(first.output), flipped);
    // A model with no vertices produces a header in which the pass also finds no vertex element.
    const std::vector<std::string> lines =
        model.vertices.empty() ? std::vector<std::string>{kVertexMissing, kFaceMissing}
                               : std::vector<std::string>{kFaceMissing};
    EXPECT_EQ(first.lines, lines);

    const PassRun second = runPasses(b, c);
    ASSERT_EQ(second.body, PassEnd::Next);
    // Converting the converted file must restore every byte of the original, header included.
    EXPECT_TRUE(second.output == original);
    EXPECT_TRUE(first.boxes.empty() && second.boxes.empty());
  }
}

// ---------------------------------------------------------------------------
// Failed transfers, each answered Yes: reported with the step's number, the
// run goes on, and only that transfer is missing.

PlyModel smallModel(bool bigEndian) {
  // One vertex with three 32-bit values and three colour bytes, and two list entries, each with
  // distinct bytes so any misplaced byte shows up.
  PlyModel model;
  model.bigEndian = bigEndian;
  model.vertices.push_back({{0x0A0B0C0Du, 0x1A1B1C1Du, 0x2A2B2C2Du}, {0xA1, 0xB2, 0xC3}});
  model.indices = {0x44332211, 0x08070605};
  return model;
}

// The length of "end_header\n" is 11, so this gives the offset of the first body byte.
size_t headerLength(const std::string& file) { return file.find("end_header\n") + 11; }

TEST(BodyFailures, ReadOnlyOutputReportsEveryWriteAndKeepsTheFile) {
  TempFolder folder;
  const std::string in = folder.file("in.ply"), out = folder.file("out.ply");
  const PlyModel model = smallModel(false);
  const std::string input = buildPly(model);
  const std::string previous = "an older file that nobody may write";
  writeWholeFile(in, input);
  writeWholeFile(out, previous);
  FileFaults faults;
  // Every write to the output then fails, and each failed write must raise its own report.
  faults.refuseWriting = out;  // opened for reading only, as a read-only file is
  const PassRun r = runPasses(in, out, withFaults(faults));

  EXPECT_EQ(r.body, PassEnd::Next);
  std::vector<int> want;
  // "ply\n" is 4 bytes, plus the little-endian format line and its line feed.
  const size_t lines1And2 = 4 + kLittle.size() + 1;
  // Each byte of the copied first two lines fails at the same step.
  want.insert(want.end(), lines1And2, 113);
  // Then each byte of the new big-endian format line, and its line feed at its own step.
  want.insert(want.end(), kBig.size(), 136);
  want.push_back(140);
  // The rest of the input header, after its first two lines, is copied byte by byte, each write
  // reported.
  want.insert(want.end(), headerLength(input) - lines1And2, 113);
  for (size_t v = 0; v < model.vertices.size(); ++v) {
    // Each of the vertex's three values is written as four single bytes, each at its own step.
    for (int value = 0; value < 3; ++value) want.insert(want.end(), {204, 206, 208, 210});
    // The three colour bytes share one step.
    want.insert(want.end(), {216, 216, 216});
  }
  // The four count bytes come next, then four bytes for each list entry.
  want.insert(want.end(), {237, 239, 241, 243});
  for (size_t e = 0; e < model.indices.size(); ++e) want.insert(want.end(), {269, 271, 273, 275});
  std::vector<int> got;
  for (const BoxRecord& box : r.boxes) {
    got.push_back(reportedStep(box));
    ASSERT_EQ(box.caption, "Unhandled Error #75");
  }
  EXPECT_EQ(got, want);
  EXPECT_EQ(r.state.facts.faceCount, 2);  // the count comes from the input
  // Nothing reached the output, so the old content is left whole.
  EXPECT_EQ(r.output, previous);
}

TEST(BodyFailures, WriteOnlyOutputOfBigEndianInputConvertsNoEntry) {
  TempFolder folder;
  const std::string in = folder.file("in.ply"), out = folder.file("out.ply");
  // A big-endian input makes the body pass read back the count it wrote to the output; the
  // write-only output makes that read fail.
  const PlyModel model = smallModel(true);
  writeWholeFile(in, buildPly(model));
  FileFaults faults;
  faults.refuseReading = out;  // opened for writing only
  const PassRun r = runPasses(in, out, withFaults(faults));

  EXPECT_EQ(r.body, PassEnd::Next);
  // The failed read-back is the only report, raised at step 247.
  EXPECT_EQ(reportsOf(r), std::vector<std::string>{accessErrorAt(247)});
  // The count read back is lost, so the recorded face count is 0 and no entry is converted.
  EXPECT_EQ(r.state.facts.faceCount, 0);
  PlyModel converted = model;
  converted.bigEndian = false;
  const std::string whole = buildPly(converted);
  // The output is a whole conversion less the 4 bytes of each list entry, so everything up to and
  // including the count was written.
  EXPECT_EQ(toHex(r.output), toHex(whole.substr(0, whole.size() - 4 * model.indices.size())));
}

// One injected transfer fault on the small model's files, the step it must be reported at, and the
// face count the pass must still record.
struct FaultCase {
  const char* name;
  bool bigEndian;
  bool onInput;      // else the output
  bool write;        // else a read
  bool inBody;       // the offset counts from the first body byte of that file
  // Offset and count select which transfer fails: the one on that path, of that direction,
  // covering those bytes.
  size_t offset;
  size_t count;
  size_t skip;       // matching transfers let through before the one that fails
  int step;
  int32_t faceCount;
  // What differs from a clean conversion; bodyStart is where the output's
  // body begins.
  std::function<void(std::string& converted, size_t bodyStart)> change;
};

std::vector<FaultCase> faultCases() {
  // The expected output with one body byte changed to the given value.
  auto byteIs = [](size_t at, char value) {
    return [at, value](std::string& converted, size_t bodyStart) { converted[bodyStart + at] = value; };
  };
  // The expected output with one header byte, counted from the file's start, changed.
  auto headerByteIs = [](size_t at, char value) {
    return [at, value](std::string& converted, size_t) { converted[at] = value; };
  };
  // 15 vertex bytes and 4 count bytes: the output ends right after the converted count.
  auto endsAfterCount = [](std::string& converted, size_t bodyStart) { converted.resize(bodyStart + 19); };
  // In "FormatLineFeed", offset 28 of the new 28-byte format line is its line feed, where the
  // longer old line still holds '1'. In "EntryByte", offset 25 is the third byte of the second
  // entry, since the entries start at body offset 19. In "EntryByteRead", the failed input byte 20
  // belongs to the first entry, and because each entry is reversed the changed output byte is 19 +
  // 2.
  return {
      // The unwritten byte of the new format line keeps the old line's byte
      // (the first write there is the copy of the old line).
      {"FormatLineByte", false, false, true, false, 4 + 14, 1, 1, 136, 2, headerByteIs(4 + 14, 'l')},
      {"FormatLineByteBigEndian", true, false, true, false, 4 + 14, 1, 1, 149, 2, headerByteIs(4 + 14, 'b')},
      {"FormatLineFeed", false, false, true, false, 4 + 28, 1, 1, 140, 2, headerByteIs(4 + 28, '1')},
      // An unwritten body byte is a gap, read back as 0.
      {"FirstVertexByte", false, false, true, true, 0, 1, 0, 204, 2, byteIs(0, 0)},
      {"LastCountByte", false, false, true, true, 18, 1, 0, 243, 2, byteIs(18, 0)},
      {"EntryByte", false, false, true, true, 23 + 2, 1, 0, 273, 2, byteIs(23 + 2, 0)},
      // A failed read leaves the buffer's earlier byte, which is written.
      {"SingleByteRead", false, true, false, true, 13, 1, 0, 214, 2, byteIs(13, '\xA1')},
      {"EntryByteRead", false, true, false, true, 19 + 1, 1, 0, 262, 2, byteIs(19 + 2, 0)},
      // Without the count no entry is converted.
      {"CountRead", false, true, false, true, 15, 4, 0, 222, 0, endsAfterCount},
      {"CountReadBack", true, false, false, true, 15, 4, 0, 247, 0, endsAfterCount},
  };
}

// Every fault case must give exactly one report and still end the body pass with Next.
class BodyFault : public testing::TestWithParam<FaultCase> {};

TEST_P(BodyFault, IsReportedWithItsStepAndTheRunGoesOn) {
  const FaultCase& c = GetParam();
  TempFolder folder;
  const std::string in = folder.file("in.ply"), out = folder.file("out.ply");
  const PlyModel model = smallModel(c.bigEndian);
  const std::string input = buildPly(model);
  PlyModel flipped = model;
  flipped.bigEndian = !model.bigEndian;
  std::string want = buildPly(flipped);
  const size_t inputBody = headerLength(input), outputBody = headerLength(want);
  writeWholeFile(in, input);

  FileFaults faults;
  // The fault targets one file, one direction, and an absolute offset in that file.
  faults.transfer.path = c.onInput ? in : out;
  faults.transfer.write = c.write;
  // Body offsets are turned into absolute offsets using the body start of the file being faulted,
  // because the input and output headers differ in length.
  faults.transfer.offset = static_cast<off_t>((c.inBody ? (c.onInput ? inputBody : outputBody) : 0) + c.offset);
  faults.transfer.count = c.count;
  faults.transfer.skip = c.skip;
  const PassRun r = runPasses(in, out, withFaults(faults));

  EXPECT_EQ(reportsOf(r), std::vector<std::string>{accessErrorAt(c.step)});
  EXPECT_EQ(r.body, PassEnd::Next);
  EXPECT_EQ(r.state.facts.faceCount, c.faceCount);
  // The expected bytes are the clean conversion with only the case's change applied.
  c.change(want, outputBody);
  EXPECT_EQ(toHex(r.output), toHex(want));
}

INSTANTIATE_TEST_SUITE_P(Cases, BodyFault, testing::ValuesIn(faultCases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
