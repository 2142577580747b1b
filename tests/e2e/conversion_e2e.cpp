// Whole conversions through the window: the header with its format line and
// counts, a triangle-strip file of about a megabyte, and inputs that end too
// soon. Each output is compared with the same values written out afresh in
// the other byte order.
#include <gtest/gtest.h>

#include <optional>

#include "e2e/harness/app.h"
#include "e2e/harness/ply_run.h"

using namespace e2e;
using namespace std::chrono_literals;

namespace {

const std::string kToBig = "format binary_big_endian 1.0";
const std::string kToLittle = "format binary_little_endian 1.0";

struct ConversionCase {
  std::string what;
  std::optional<std::string> input;  // nothing: no file of that name
  std::string existingOutput;        // what out.ply holds before the run
  std::string expectedOutput;
  std::vector<std::string> messages;  // the rows after the echo line
};

// Runs one case through the window with the names in.ply and out.ply.
void runCase(const ConversionCase& c) {
  SCOPED_TRACE(c.what);
  App app;
  if (c.input) app.writeFile("in.ply", *c.input);
  if (!c.existingOutput.empty()) app.writeFile("out.ply", c.existingOutput);
  app.start();
  ASSERT_TRUE(enterNames(app, "in.ply", "out.ply"));

  std::vector<std::string> rows{" in.ply > out.ply"};
  rows.insert(rows.end(), c.messages.begin(), c.messages.end());
  EXPECT_TRUE(waitForEndOfRun(app, 14, rows));
  EXPECT_TRUE(sameBytes(app.readFile("out.ply").value_or("(missing)"), c.expectedOutput));
  // A missing input is created, empty; an existing one is never changed.
  EXPECT_EQ(app.readFile("in.ply"), c.input.value_or(""));
  EXPECT_TRUE(shownBoxes(app).empty()) << app.stderrText();
  EXPECT_TRUE(pressKeyToEnd(app));
}

std::vector<ConversionCase> headerCases() {
  std::vector<ConversionCase> cases;
  {
    const auto v = someVertices(2, 1);
    const auto e = someEntries(3, 2);
    const auto lines = stripHeader(Order::Little, 2);
    cases.push_back({"little-endian strips", joinLines(lines) + body(v, e, Order::Little), "",
                     withFormatLine(lines, kToBig) + body(v, e, Order::Big),
                     {"FACE NOT FOUND!"}});
  }
  {
    // The longer format line moves everything after it on by 3 bytes, and
    // the old output's tail past the new end stays.
    const auto v = someVertices(2, 3);
    const auto e = someEntries(3, 4);
    auto lines = stripHeader(Order::Big, 2);
    lines[0] = "  ply ";
    const std::string old(1000, '#');
    std::string expected = withFormatLine(lines, kToLittle) + body(v, e, Order::Little);
    expected += old.substr(expected.size());
    cases.push_back({"big-endian strips over a longer old output, \"ply\" within blanks",
                     joinLines(lines) + body(v, e, Order::Big), old, expected,
                     {"FACE NOT FOUND!"}});
  }
  {
    // Counts in the header: nothing to report, and the four bytes after the
    // vertex records are the list's count all the same.
    const auto v = someVertices(1, 5);
    const auto e = someEntries(2, 6);
    const std::vector<std::string> lines{"ply",
                                         "format binary_little_endian 1.0",
                                         "element vertex 1",
                                         "property float x",
                                         "property float y",
                                         "property float z",
                                         "property uchar red",
                                         "property uchar green",
                                         "property uchar blue",
                                         "element face 2",
                                         "property list int int vertex_indices",
                                         "end_header"};
    cases.push_back({"vertex and face counts without a strips line",
                     joinLines(lines) + body(v, e, Order::Little), "",
                     withFormatLine(lines, kToBig) + body(v, e, Order::Big), {}});
  }
  {
    auto lines = stripHeader(Order::Little, 1);
    lines[0] = "PLY";
    cases.push_back({"first line not \"ply\"",
                     joinLines(lines) + body(someVertices(1, 7), {}, Order::Little), "",
                     "PLY\n",
                     {"Can not read this type of file",
                      "Header does not have 'ply' as 1st line"}});
  }
  {
    // A carriage return keeps "end_header" from ending the header.
    auto lines = stripHeader(Order::Little, 1);
    lines.back() = "end_header\r";
    cases.push_back({"no end_header line before the input ends", joinLines(lines), "",
                     withFormatLine(lines, kToBig),
                     {"Can not read this type of file", "Header has no 'end_header' line"}});
  }
  cases.push_back({"a missing input file",
                   std::nullopt,
                   "",
                   "",
                   {"Can not read this type of file", "Header has no 'end_header' line"}});
  return cases;
}

}  // namespace

TEST(Header, ConvertsTheFormatLineAndCopiesTheRestThroughTheWindow) {
  for (const ConversionCase& c : headerCases()) runCase(c);
}

TEST(Header, ACountTooLongForSixtyFourBitsIsReportedAndReadAsZero) {
  auto lines = stripHeader(Order::Little, 0);
  lines[3] = "element vertex &H10000000000000000";
  const std::vector<uint32_t> entries = someEntries(2, 8);
  App app;
  app.writeFile("in.ply", joinLines(lines) + body({}, entries, Order::Little));
  app.start();
  ASSERT_TRUE(enterNames(app, "in.ply", "out.ply"));

  ASSERT_TRUE(app.findBox("Unhandled Error #6", 10s)) << app.stderrText();
  EXPECT_EQ(app.boxText("Unhandled Error #6"), "Line:164\nOverflow\nContinue?");
  ASSERT_TRUE(app.answerBox("Unhandled Error #6", true));

  // With no vertices the strips line lets the run go on to the list.
  EXPECT_TRUE(waitForEndOfRun(app, 14,
                              {" in.ply > out.ply", "VERTEX NOT FOUND!", "FACE NOT FOUND!"}));
  EXPECT_TRUE(sameBytes(app.readFile("out.ply").value_or("(missing)"),
                        withFormatLine(lines, kToBig) + body({}, entries, Order::Big)));
  EXPECT_EQ(shownBoxes(app), std::vector<std::string>{"Unhandled Error #6"});
  EXPECT_TRUE(pressKeyToEnd(app));
}

TEST(Body, ConvertsAMegabyteStripFileThroughTheWindow) {
  const std::vector<Vertex> vertices = someVertices(50000, 9);
  const std::vector<uint32_t> entries = someEntries(65000, 10);
  const std::vector<std::string> lines = stripHeader(Order::Little, vertices.size());
  const std::string input =
      joinLines(lines) + body(vertices, entries, Order::Little) + "bytes after the list";
  ASSERT_GT(input.size(), 1000000u);

  App app;
  app.writeFile("strip.ply", input);
  app.start();
  ASSERT_TRUE(enterNames(app, "strip.ply", "swapped.ply"));

  EXPECT_TRUE(
      waitForEndOfRun(app, 14, {" strip.ply > swapped.ply", "FACE NOT FOUND!"}, 60s));
  EXPECT_TRUE(sameBytes(app.readFile("swapped.ply").value_or("(missing)"),
                        withFormatLine(lines, kToBig) + body(vertices, entries, Order::Big)));
  EXPECT_TRUE(shownBoxes(app).empty()) << app.stderrText();
  EXPECT_TRUE(pressKeyToEnd(app));
}

TEST(Body, AnInputThatEndsTooSoonStopsWithoutWritingAPartValue) {
  std::vector<ConversionCase> cases;
  {
    const auto v = someVertices(2, 11);
    const auto lines = stripHeader(Order::Little, 2);
    // The second record stops 3 bytes into its second value.
    cases.push_back({"inside a vertex record",
                     joinLines(lines) + vertexBytes(v[0], Order::Little) +
                         vertexBytes(v[1], Order::Little).substr(0, 7),
                     "",
                     withFormatLine(lines, kToBig) + vertexBytes(v[0], Order::Big) +
                         word(v[1].values[0], Order::Big),
                     {"FACE NOT FOUND!", "UNEXPECTED END OF FILE!"}});
  }
  {
    const auto v = someVertices(1, 12);
    const auto e = someEntries(5, 13);
    const auto lines = stripHeader(Order::Big, 1);
    std::string input = joinLines(lines) + body(v, e, Order::Big);
    input.resize(input.size() - 2);  // half of the last entry
    // The count stays 5 in the output; four whole entries follow it.
    std::string expected =
        withFormatLine(lines, kToLittle) + vertexBytes(v[0], Order::Little) + word(5, Order::Little);
    for (size_t i = 0; i < 4; ++i) expected += word(e[i], Order::Little);
    cases.push_back({"inside the list, big-endian", input, "", expected,
                     {"FACE NOT FOUND!", "UNEXPECTED END OF FILE!"}});
  }
  for (const ConversionCase& c : cases) runCase(c);
}
