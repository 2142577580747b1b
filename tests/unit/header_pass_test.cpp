// The header pass on real files: what lands in the output, where the two
// positions end, the facts it hands on and what it reports.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "converter/converter.h"
#include "unit/support/pass_runner.h"
#include "unit/support/ply_model.h"
#include "unit/support/temp_folder.h"

namespace {

const std::string kLittle = "format binary_little_endian 1.0";
const std::string kBig = "format binary_big_endian 1.0";
// The lines after the format line in the endian cases. They yield a vertex count of 8 and set the
// tristrips flag, and they end with the end_header line.
const std::string kStripLines =
    "element vertex 8\nproperty float x\nproperty float y\nproperty float z\n"
    "element tristrips 1\nproperty list int int vertex_indices\nend_header\n";
// Messages recorded when the input ends before any line reading exactly "end_header" after blank
// trimming. This includes empty, missing and unreadable input.
const std::vector<std::string> kNoEndHeader = {"Can not read this type of file",
                                               "Header has no 'end_header' line"};
const std::vector<std::string> kNotPly = {"Can not read this type of file",
                                          "Header does not have 'ply' as 1st line"};
const std::string kSixtyLine2 = kLittle + std::string(29, 'x');  // 60 characters, not big-endian

// Expected facts, compared with exact EXPECT_EQ, so fractional counts such as 2.5 and large ones
// such as 16777217 must match exactly.
struct Facts {
  double vertexCount;
  int32_t faceCount;
  float inputBigEndian;
  float hasTristrips;
};

// Each fact is checked on its own, so a failure names the field that differs.
void expectFacts(const HeaderFacts& got, const Facts& want) {
  EXPECT_EQ(got.vertexCount, want.vertexCount);
  EXPECT_EQ(got.faceCount, want.faceCount);
  EXPECT_EQ(got.inputBigEndian, want.inputBigEndian);
  EXPECT_EQ(got.hasTristrips, want.hasTristrips);
}

// ---------------------------------------------------------------------------
// Layout: input header -> output bytes, positions, facts, messages.

struct LayoutCase {
  const char* name;
  std::string header;        // what the pass must read, up to the end of "end_header"
  std::string outputHeader;  // what it must write there
  Facts facts;
  // The default is a pass that reaches end_header and hands on. With lines left empty, no message
  // is expected.
  PassEnd end = PassEnd::Next;
  std::vector<std::string> lines = {};
  std::string outputTail = "";  // bytes left behind the new end
};

std::vector<LayoutCase> layoutCases() {
  return {
      {"LittleEndianBecomesBig", "ply\n" + kLittle + "\n" + kStripLines, "ply\n" + kBig + "\n" + kStripLines,
       {8, 0, 0, 1}},
      {"BigEndianBecomesLittle", "ply\n" + kBig + "\n" + kStripLines, "ply\n" + kLittle + "\n" + kStripLines,
       {8, 0, 1, 1}},
      {"AsciiBecomesBig", "ply\nformat ascii 1.0\nend_header\n", "ply\n" + kBig + "\nend_header\n", {0, 0, 0, 0}},
      {"OnlyCharacters8To24Count", "ply\nFORMAT binary_big_endian 2.0\nend_header\n",
       "ply\n" + kLittle + "\nend_header\n", {0, 0, 1, 0}},
      {"ShiftedWordIsNotBigEndian", "ply\nformat  binary_big_endian 1.0\nend_header\n",
       "ply\n" + kBig + "\nend_header\n", {0, 0, 0, 0}},
      {"Exactly24CharactersBigEndian", "ply\nformat binary_big_endian\nend_header\n",
       "ply\n" + kLittle + "\nend_header\n", {0, 0, 1, 0}},
      {"LeadingBlanksTrimmedAndOverwritten", "ply\n   " + kBig + "\nend_header\n",
       "ply\n" + kLittle + "\nend_header\n", {0, 0, 1, 0}},
      {"EmptyLine2Replaced", "ply\n\nend_header\n", "ply\n" + kBig + "\nend_header\n", {0, 0, 0, 0}},
      {"VertexLineAsLine2GivesNoCount", "ply\nelement vertex 8\nend_header\n", "ply\n" + kBig + "\nend_header\n",
       {0, 0, 0, 0}},
      {"LongLine2LeavesItsTail", "ply\n" + kSixtyLine2 + "\nend_header\n", "ply\n" + kBig + "\nend_header\n",
       {0, 0, 0, 0}, PassEnd::Next, {}, kSixtyLine2.substr(40) + "\n"},
      {"BlanksAroundPly", "  ply \n" + kLittle + "\nend_header\n", "  ply \n" + kBig + "\nend_header\n",
       {0, 0, 0, 0}},
      {"EndHeaderAsLine1", "end_header\n", "end_header\n", {0, 0, 0, 0}},
      {"EndHeaderAsLine2", "ply\nend_header\n", "ply\nend_header\n", {0, 0, 0, 0}},
      {"EndHeaderWithBlanks", "ply\n" + kLittle + "\n  end_header  \n", "ply\n" + kBig + "\n  end_header  \n",
       {0, 0, 0, 0}},
      {"EndHeaderWithCarriageReturnIsCopied", "ply\n" + kLittle + "\nend_header\r\nend_header\n",
       "ply\n" + kBig + "\nend_header\r\nend_header\n", {0, 0, 0, 0}},
      // A line 1 that is not "ply" ends the run after the two lines: no
      // rewrite at position 0, nothing more read.
      {"UpperCasePly", "PLY\n", "PLY\n", {0, 0, 0, 0}, PassEnd::EndOfRun, kNotPly},
      {"PlyWithCarriageReturn", "ply\r\n", "ply\r\n", {0, 0, 0, 0}, PassEnd::EndOfRun, kNotPly},
      // The input ends before an "end_header" line: the pass stops there.
      {"EmptyInput", "", "", {0, 0, 0, 0}, PassEnd::EndOfRun, kNoEndHeader},
      {"NoEndHeader", "ply\n" + kLittle + "\nelement vertex 3\ncomment no end",
       "ply\n" + kBig + "\nelement vertex 3\ncomment no end", {3, 0, 0, 0}, PassEnd::EndOfRun, kNoEndHeader},
      {"CarriageReturnLineEnds", "ply\n" + kLittle + "\r\nelement vertex 1\r\nend_header\r\nABCD",
       "ply\n" + kBig + "\nelement vertex 1\r\nend_header\r\nABCD", {1, 0, 0, 0}, PassEnd::EndOfRun,
       kNoEndHeader},
  };
}

class HeaderLayout : public testing::TestWithParam<LayoutCase> {};

TEST_P(HeaderLayout, CopiesAndReplaces) {
  const LayoutCase& c = GetParam();
  TempFolder folder;
  // Body bytes after the header must not be read by this pass.
  const std::string after = c.end == PassEnd::Next ? "\x11\x22\x33\x44" : "";
  writeWholeFile(folder.file("in.ply"), c.header + after);
  // Only the header pass runs, so the output holds just what it wrote.
  const PassRun r = runPasses(folder.file("in.ply"), folder.file("out.ply"), headerPassOnly());

  EXPECT_EQ(r.header, c.end);
  // The whole output is compared, so a copied body byte or a wrong leftover tail shows as a
  // mismatch.
  EXPECT_EQ(toHex(r.output), toHex(c.outputHeader + c.outputTail));
  EXPECT_EQ(r.lines, c.lines);
  // No layout case raises a report box; every complaint arrives as message lines.
  EXPECT_TRUE(r.boxes.empty());
  expectFacts(r.state.facts, c.facts);
  // Positions are checked only when the pass hands on. Each ends one past the byte count of its
  // header, so it names the first body byte counted from 1.
  if (c.end == PassEnd::Next) {
    EXPECT_EQ(r.state.inputPos, static_cast<double>(c.header.size() + 1));
    EXPECT_EQ(r.state.outputPos, static_cast<double>(c.outputHeader.size() + 1));
  }
}

// Each case's name becomes the test's name suffix.
INSTANTIATE_TEST_SUITE_P(Cases, HeaderLayout, testing::ValuesIn(layoutCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Element lines: lines 3 and on -> the counts and the tristrips flag.

struct CountCase {
  const char* name;
  std::vector<std::string> lines;  // between the format line and "end_header"
  Facts facts;                     // inputBigEndian is always 0 here
  std::vector<std::string> reports = {};  // failure reports, as "caption|text"
};

std::vector<CountCase> countCases() {
  const std::string overflow = "&H1FFFFFFFFFFFFFFFF";  // 65 bits
  // The tristrips flag is set only by the exact trimmed line "element tristrips 1". An overflow
  // raises one report box and leaves that count at zero.
  return {
      {"Vertex", {"element vertex 8"}, {8, 0, 0, 0}},
      {"Face", {"element face 12"}, {0, 12, 0, 0}},
      {"Face14Characters", {"element face 8"}, {0, 8, 0, 0}},
      {"Face12CharactersIgnored", {"element face 5", "element face"}, {0, 5, 0, 0}},
      {"Line13CharactersIgnored", {"element face 5", "element face1"}, {0, 5, 0, 0}},
      {"VertexWithoutCountIsZero", {"element vertex 5", "element vertex"}, {0, 0, 0, 0}},
      {"Character15Skipped", {"element vertex12"}, {2, 0, 0, 0}},
      {"Character8NotExamined", {"elementXvertex 8"}, {8, 0, 0, 0}},
      {"BlanksInsideNumber", {"element vertex 1 2"}, {12, 0, 0, 0}},
      {"Exponent", {"element vertex 1e3"}, {1000, 0, 0, 0}},
      {"NegativeVertex", {"element vertex -5"}, {-5, 0, 0, 0}},
      {"VertexCountKeptWhole", {"element vertex 16777217"}, {16777217, 0, 0, 0}},
      {"VertexNearWholeRoundsToIt", {"element vertex 2.9999999999"}, {3, 0, 0, 0}},
      {"VertexTinyRoundsToZero", {"element vertex 1e-50"}, {0, 0, 0, 0}},
      {"VertexFractionKeptBelow2To24", {"element vertex 2.5"}, {2.5, 0, 0, 0}},
      {"FaceHalfToEvenDown", {"element face 2.5"}, {0, 2, 0, 0}},
      {"FaceHalfToEvenUp", {"element face 3.5"}, {0, 4, 0, 0}},
      {"FaceNegative", {"element face -1"}, {0, -1, 0, 0}},
      {"FaceBeyond64BitsIsZero", {"element face 1e19"}, {0, 0, 0, 0}},
      {"FaceLargest64BitKeepsLow32", {"element face 9223372036854775807"}, {0, -1, 0, 0}},
      {"FaceJustPast64BitsIsZero", {"element face 9223372036854775808"}, {0, 0, 0, 0}},
      {"FaceSmallest64BitPlus1", {"element face -9223372036854775807"}, {0, 1, 0, 0}},
      {"FaceJustBelow64BitsIsZero", {"element face -9223372036854775809"}, {0, 0, 0, 0}},
      {"FaceNotANumber", {"element face x"}, {0, 0, 0, 0}},
      {"FaceWrapsTo1", {"element face 4294967297"}, {0, 1, 0, 0}},
      {"FaceWrapsNegative", {"element face 2147483648"}, {0, -2147483647 - 1, 0, 0}},
      {"LaterVertexLineWins", {"element face 7", "element vertex 3", "element vertex 4"}, {4, 7, 0, 0}},
      {"Tristrips", {"element tristrips 1"}, {0, 0, 0, 1}},
      {"TristripsBlanksTrimmed", {"  element tristrips 1 "}, {0, 0, 0, 1}},
      {"TristripsOtherCount", {"element tristrips 2"}, {0, 0, 0, 0}},
      {"TristripsExtraBlank", {"element tristrips  1"}, {0, 0, 0, 0}},
      {"TristripsCapital", {"Element tristrips 1"}, {0, 0, 0, 0}},
      {"TristripsCarriageReturn", {"element tristrips 1\r"}, {0, 0, 0, 0}},
      {"VertexOverflowReadsZero", {"element vertex 5", "element vertex " + overflow}, {0, 0, 0, 0},
       {"Unhandled Error #6|Line:164\nOverflow\nContinue?"}},
      {"FaceOverflowReadsZero", {"element face 5", "element face " + overflow}, {0, 0, 0, 0},
       {"Unhandled Error #6|Line:168\nOverflow\nContinue?"}},
  };
}

class HeaderCounts : public testing::TestWithParam<CountCase> {};

TEST_P(HeaderCounts, ReadsElementLines) {
  const CountCase& c = GetParam();
  std::string header = "ply\n" + kLittle + "\n";
  // Each line gets its own "\n", so a "\r" inside a case stays just before the newline.
  for (const std::string& line : c.lines) header += line + "\n";
  header += "end_header\n";
  TempFolder folder;
  writeWholeFile(folder.file("in.ply"), header);
  const PassRun r = runPasses(folder.file("in.ply"), folder.file("out.ply"), headerPassOnly());

  // The facts are only meaningful once the pass has reached end_header, so a stop here skips the
  // remaining checks.
  ASSERT_EQ(r.header, PassEnd::Next);
  expectFacts(r.state.facts, c.facts);
  std::vector<std::string> reports;
  // Caption and text are joined with "|" so they can be compared with the expected reports.
  for (const BoxRecord& box : r.boxes) reports.push_back(box.caption + "|" + box.text);
  EXPECT_EQ(reports, c.reports);
  // Element lines are copied unchanged whatever they give.
  EXPECT_EQ(r.output.substr(4 + kBig.size() + 1), header.substr(4 + kLittle.size() + 1));
}

INSTANTIATE_TEST_SUITE_P(Cases, HeaderCounts, testing::ValuesIn(countCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Inputs that bring no byte at all: the pass stops at its first read instead
// of copying zeros for ever.

TEST(HeaderInput, MissingInputIsCreatedEmptyAndEndsTheRun) {
  TempFolder folder;
  // The full run is used here, not the header pass alone. Because the header ends the run, no body
  // pass result exists.
  const PassRun r = runPasses(folder.file("absent.ply"), folder.file("out.ply"));
  EXPECT_EQ(r.header, PassEnd::EndOfRun);
  EXPECT_FALSE(r.body.has_value());
  EXPECT_EQ(r.lines, kNoEndHeader);
  EXPECT_EQ(r.output, "");
  // Opening the absent input leaves an empty file behind it. The first read finds no byte and
  // stops the pass, so no report is raised.
  EXPECT_EQ(readWholeFile(folder.file("absent.ply")), "");
  EXPECT_TRUE(r.boxes.empty());
}

// In each case the failing read raises one report and then the run ends as though end_header were
// missing. For an input that cannot be opened, the open failure is reported before the read
// failure.
TEST(HeaderInput, FailedReadIsReportedOnceThenTheRunEnds) {
  struct Case {
    const char* name;
    bool inputUnopened;  // else opened for writing only
    std::vector<std::string> reports;
  };
  const Case cases[] = {
      {"WriteOnlyInput", false, {"Unhandled Error #75|Line:111\nPath/File access error\nContinue?"}},
      {"InputNotOpen", true,
       {"Unhandled Error #76|Line:95\nPath not found\nContinue?",
        "Unhandled Error #52|Line:111\nBad file name or number\nContinue?"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    // The unopened input lies in a folder that does not exist, so it cannot be created.
    const std::string input = c.inputUnopened ? folder.file("no-such-folder/in.ply") : folder.file("in.ply");
    if (!c.inputUnopened) writeWholeFile(input, "ply\n" + kLittle + "\n" + kStripLines);
    FileFaults faults;
    // Only the written input is refused for reading; the unopened case names no file.
    faults.refuseReading = c.inputUnopened ? "" : input;
    const PassRun r = runPasses(input, folder.file("out.ply"), withFaults(faults));

    EXPECT_EQ(r.header, PassEnd::EndOfRun);
    std::vector<std::string> reports;
    for (const BoxRecord& box : r.boxes) reports.push_back(box.caption + "|" + box.text);
    EXPECT_EQ(reports, c.reports);
    EXPECT_EQ(r.lines, kNoEndHeader);
    EXPECT_EQ(r.output, "");  // nothing written for the read that brought nothing
  }
}

}  // namespace
