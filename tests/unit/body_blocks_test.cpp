// The body pass's blocks against its steps: every input converted a block at
// a time and again with blocks switched off must leave the same output bytes,
// messages, failure reports and run state, also when a transfer fails in the
// middle of a block; and a stop or a pause between blocks leaves a prefix of
// the finished output.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "converter/converter.h"
#include "platform/byte_files.h"
#include "platform/run_control.h"
#include "support/pass_sequence.h"
#include "support/strip_file.h"
#include "unit/support/pass_runner.h"
#include "unit/support/ply_model.h"
#include "unit/support/run_control_harness.h"
#include "unit/support/temp_folder.h"

namespace {

using namespace std::chrono_literals;
using plytest::ByteOrder;

// Small blocks, so a file of a few hundred bytes spans several: 4 vertex
// records or 15 list entries a block.
constexpr size_t kSmallBlock = 60;
// The block runs: one record (or three entries) a block, small blocks, and
// the largest.
constexpr size_t kBlockSizes[] = {15, kSmallBlock, kMostBodyBlockBytes};

// A strip file whose header declares vertexCount; `records` records, the
// count word, then `entries` entries follow, whatever the two counts say.
std::string fileOf(ByteOrder order, const std::string& vertexCount, uint64_t records, uint32_t countWord,
                   uint64_t entries, uint32_t seed) {
  std::vector<std::string> lines = plytest::stripHeaderLines(order, 0, {});
  lines.at(2) = "element vertex " + vertexCount;
  std::string file = plytest::joinLines(lines);
  plytest::StripValues values(seed);
  for (uint64_t r = 0; r < records; ++r) plytest::appendVertex(file, values.vertex(), order);
  plytest::appendWord(file, countWord, order);
  for (uint64_t e = 0; e < entries; ++e) plytest::appendWord(file, values.word(), order);
  return file;
}

size_t bodyStart(const std::string& file) { return file.find("end_header\n") + 11; }

std::vector<std::string> reportsOf(const PassRun& r) {
  std::vector<std::string> reports;
  for (const BoxRecord& box : r.boxes) reports.push_back(box.caption + "|" + box.text);
  return reports;
}

::testing::AssertionResult sameBytes(const std::string& actual, const std::string& expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << actual.size() << " bytes where " << expected.size()
                                       << " were expected; " << plytest::firstDifference(actual, expected);
}

void expectSameRun(const PassRun& blocks, const PassRun& steps) {
  EXPECT_EQ(blocks.header, steps.header);
  EXPECT_EQ(blocks.body, steps.body);
  EXPECT_EQ(blocks.stopped, steps.stopped);
  EXPECT_EQ(blocks.lines, steps.lines);
  EXPECT_EQ(reportsOf(blocks), reportsOf(steps));
  EXPECT_EQ(plytest::describeRunState(blocks.state), plytest::describeRunState(steps.state));
  EXPECT_TRUE(sameBytes(blocks.output, steps.output));
}

// The output file as a run finds it: absent, or holding earlier bytes.
void prepareOutput(const std::string& path, const std::string& previous) {
  std::remove(path.c_str());
  if (!previous.empty()) writeWholeFile(path, previous);
}

// ---------------------------------------------------------------------------
// The same inputs through blocks of several sizes and through the steps.

struct InputCase {
  std::string name;
  std::string input;
  std::string previousOutput;  // what the output file holds before the run
};

std::vector<InputCase> inputCases() {
  const std::string little = fileOf(ByteOrder::Little, "10", 10, 40, 40, 1);
  const std::string big = fileOf(ByteOrder::Big, "10", 10, 40, 40, 2);
  const size_t body = bodyStart(little), bigBody = bodyStart(big);
  const size_t list = body + 10 * 15;  // the count word
  auto cut = [](const std::string& file, size_t length) { return file.substr(0, length); };
  std::vector<InputCase> cases = {
      {"LittleEndian", little, ""},
      {"BigEndian", big, ""},
      {"CountZero", fileOf(ByteOrder::Little, "10", 10, 0, 5, 3), ""},
      {"CountNegative", fileOf(ByteOrder::Big, "10", 10, 0xFFFFFFFF, 3, 4), ""},
      {"CountBeyondTheInput", fileOf(ByteOrder::Little, "10", 10, 0x7FFFFFFF, 40, 5), ""},
      {"VertexCountWithAFraction", fileOf(ByteOrder::Little, "9.5", 10, 40, 40, 6), ""},
      {"VertexCountBeyond64Bits", fileOf(ByteOrder::Little, "1e19", 10, 40, 40, 7), ""},
      {"VertexCountZeroWithStrips", fileOf(ByteOrder::Little, "0", 0, 40, 40, 8), ""},
      {"EndsInsideARecord", cut(little, body + 6 * 15 + 7), ""},
      {"EndsInsideTheCount", cut(little, list + 2), ""},
      {"EndsInsideTheCountBigEndian", cut(big, bigBody + 10 * 15 + 2), ""},
      {"EndsInsideAnEntry", cut(little, list + 4 + 20 * 4 + 1), ""},
      {"EndsOneByteShort", cut(little, little.size() - 1), ""},
      {"OutputLongerThanTheResult", little, std::string(2 * little.size(), 'Z')},
  };
  // The input's end on the first block's edge, and a byte either side, in
  // the vertex records and in the list.
  for (const int side : {-1, 0, 1}) {
    const std::string edge = side < 0 ? "BeforeThe" : side == 0 ? "OnThe" : "AfterThe";
    cases.push_back({"Ends" + edge + "VertexBlockEdge", cut(little, body + kSmallBlock + side), ""});
    cases.push_back({"Ends" + edge + "ListBlockEdge", cut(little, list + 4 + kSmallBlock + side), ""});
  }
  return cases;
}

class BlocksAgainstSteps : public testing::TestWithParam<InputCase> {};

TEST_P(BlocksAgainstSteps, LeaveTheSameOutputMessagesAndState) {
  const InputCase& c = GetParam();
  TempFolder folder;
  const std::string in = folder.file("in.ply"), out = folder.file("out.ply");
  writeWholeFile(in, c.input);
  PassOptions options;
  options.blockBytes = 0;
  prepareOutput(out, c.previousOutput);
  const PassRun steps = runPasses(in, out, options);
  ASSERT_TRUE(steps.body.has_value());
  for (const size_t blockBytes : kBlockSizes) {
    SCOPED_TRACE("blocks of " + std::to_string(blockBytes) + " bytes");
    options.blockBytes = blockBytes;
    prepareOutput(out, c.previousOutput);
    expectSameRun(runPasses(in, out, options), steps);
  }
}

INSTANTIATE_TEST_SUITE_P(Inputs, BlocksAgainstSteps, testing::ValuesIn(inputCases()),
                         [](const auto& info) { return info.param.name; });

// A file of several of the largest blocks: the writer's own description of
// the converted file, and converting it back gives the input again.
TEST(Blocks, LargeFileConvertsAndConvertsBack) {
  TempFolder folder;
  plytest::StripFilePlan plan;
  plan.vertices = 100000;  // 1.5 MB of records
  plan.entries = 400000;   // 1.6 MB of entries
  plan.seed = 9;
  const std::string a = folder.file("a.ply"), b = folder.file("b.ply"), c = folder.file("c.ply");
  ASSERT_TRUE(plytest::writeStripFile(a, plan));
  const PassRun there = runPasses(a, b);
  EXPECT_EQ(there.body, PassEnd::Next);
  EXPECT_EQ(there.lines, std::vector<std::string>{"FACE NOT FOUND!"});
  EXPECT_TRUE(sameBytes(there.output, plytest::stripFile(plytest::converted(plan))));
  EXPECT_EQ(there.state.vertexIndex, plan.vertices + 1);
  EXPECT_EQ(there.state.loopIndex, static_cast<int32_t>(plan.entries + 1));
  const PassRun back = runPasses(b, c);
  EXPECT_TRUE(sameBytes(back.output, readWholeFile(a)));
}

// ---------------------------------------------------------------------------
// A transfer fault in the middle of the second block, answered Yes or No:
// the block falls short, its steps meet the fault at its byte.

enum class Kind { ReadFails, WriteFails, WriteShort };

struct InjectedFault {
  std::string name;
  bool inList;  // else in the vertex records
  Kind kind;
  BoxAnswer answer;
};

std::vector<InjectedFault> injectedFaults() {
  std::vector<InjectedFault> faults;
  for (const bool inList : {false, true}) {
    for (const Kind kind : {Kind::ReadFails, Kind::WriteFails, Kind::WriteShort}) {
      for (const BoxAnswer answer : {BoxAnswer::Yes, BoxAnswer::No}) {
        const std::string kindName = kind == Kind::ReadFails    ? "ReadFails"
                                     : kind == Kind::WriteFails ? "WriteFails"
                                                                : "WriteFallsShort";
        faults.push_back({std::string(inList ? "List" : "Vertex") + kindName +
                              (answer == BoxAnswer::Yes ? "AnsweredYes" : "AnsweredNo"),
                          inList, kind, answer});
      }
    }
  }
  return faults;
}

class BlockFault : public testing::TestWithParam<InjectedFault> {};

TEST_P(BlockFault, IsMetByTheStepsAtItsByte) {
  const InjectedFault& c = GetParam();
  TempFolder folder;
  const std::string in = folder.file("in.ply"), out = folder.file("out.ply");
  const std::string input = fileOf(ByteOrder::Little, "12", 12, 45, 45, 10);
  writeWholeFile(in, input);
  // The middle of the second block: record 5 of 12, or entry 22 of 45.
  const size_t intoBody = c.inList ? 12 * 15 + 4 + 22 * 4 + 1 : 5 * 15 + 7;
  const bool write = c.kind != Kind::ReadFails;
  const std::string converted = fileOf(ByteOrder::Big, "12", 0, 0, 0, 0);

  PassOptions options;
  options.faults.transfer.path = write ? out : in;
  options.faults.transfer.write = write;
  options.faults.transfer.offset = static_cast<off_t>((write ? bodyStart(converted) : bodyStart(input)) + intoBody);
  options.faults.transfer.error = write ? ENOSPC : EIO;
  options.faults.transfer.shortens = c.kind == Kind::WriteShort;
  options.answers = {c.answer};

  options.blockBytes = 0;
  prepareOutput(out, "");
  const PassRun steps = runPasses(in, out, options);
  options.blockBytes = kSmallBlock;
  prepareOutput(out, "");
  const PassRun blocks = runPasses(in, out, options);

  ASSERT_FALSE(blocks.faultHits.empty());
  EXPECT_GT(blocks.faultHits.front(), 4u) << "a block did not meet the fault first";
  for (const size_t hit : steps.faultHits) EXPECT_LE(hit, 4u);
  ASSERT_FALSE(steps.boxes.empty());
  EXPECT_EQ(reportsOf(steps).front().substr(0, 20), "Unhandled Error #75|");
  EXPECT_EQ(steps.stopped, c.answer == BoxAnswer::No);
  expectSameRun(blocks, steps);
}

INSTANTIATE_TEST_SUITE_P(Faults, BlockFault, testing::ValuesIn(injectedFaults()),
                         [](const auto& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// A stop or a pause asked for while a block is written takes effect before
// the next block: the output then is the finished output up to that block.

std::atomic<int> blockWrites{0};
void (*afterSecondBlock)() = nullptr;

ssize_t watchedWrite(int fd, const void* buffer, size_t count, off_t offset) {
  const ssize_t put = kSystemFileCalls.pwrite(fd, buffer, count, offset);
  if (count > 4 && blockWrites.fetch_add(1) + 1 == 2 && afterSecondBlock != nullptr) afterSecondBlock();
  return put;
}

class BlockRequests : public testing::Test {
 protected:
  void SetUp() override {
    writeWholeFile(in_, plytest::stripFile(plan_));
    blockWrites.store(0);
    fileSystemCalls.pwrite = watchedWrite;
    bodyBlockBytes = kSmallBlock;
  }
  void TearDown() override {
    fileSystemCalls = kSystemFileCalls;
    bodyBlockBytes = kMostBodyBlockBytes;
    afterSecondBlock = nullptr;
  }

  void startConversion(RunControlHarness& harness) {
    harness.startTool([this] { plytest::runBothPasses(in_, out_); });
  }
  // The finished output, and the part of it that the first two blocks (8
  // records) complete.
  std::string finished() const { return plytest::stripFile(plytest::converted(plan_)); }
  std::string afterTwoBlocks() const {
    const std::string whole = finished();
    return whole.substr(0, bodyStart(whole) + 8 * 15);
  }

  TempFolder folder_;
  const std::string in_ = folder_.file("in.ply"), out_ = folder_.file("out.ply");
  plytest::StripFilePlan plan_{ByteOrder::Little, 20, 50, 12, {}};
};

std::atomic<bool> secondBlockWritten{false};

TEST_F(BlockRequests, AStopLeavesThePrefixUpToTheBlockInHand) {
  secondBlockWritten.store(false);
  // The stop is asked for while the second block is written, as a close of
  // the window can come at any time.
  afterSecondBlock = [] {
    secondBlockWritten.store(true);
    while (stopping.load() == 0) std::this_thread::yield();
  };
  RunControlHarness harness;
  startConversion(harness);
  while (!secondBlockWritten.load()) std::this_thread::sleep_for(1ms);
  harness.startBeginStop();
  ASSERT_EQ(harness.waitProcessEnd(), 0);
  EXPECT_EQ(harness.waitTool(), ToolEnd::Stopped);
  EXPECT_TRUE(sameBytes(readWholeFile(out_), afterTwoBlocks()));
}

TEST_F(BlockRequests, APauseHaltsBeforeTheNextBlockAndTheRunThenFinishes) {
  afterSecondBlock = [] { requestPause(); };
  RunControlHarness harness;
  startConversion(harness);
  // The pause's wait sleeps 10 ms at a time.
  for (int i = 0; i < 5000 && harness.toolSleeps(10) == 0; ++i) std::this_thread::sleep_for(1ms);
  ASSERT_GT(harness.toolSleeps(10), 0) << "the tool did not halt";
  EXPECT_TRUE(sameBytes(readWholeFile(out_), afterTwoBlocks()));
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(sameBytes(readWholeFile(out_), afterTwoBlocks())) << "the output grew in a pause";

  EXPECT_TRUE(endPause());
  ASSERT_EQ(harness.waitTool(), ToolEnd::Returned);
  EXPECT_TRUE(sameBytes(readWholeFile(out_), finished()));
}

}  // namespace
