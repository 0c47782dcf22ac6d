/*
 * Checks the banner and the closing memory report by comparing the exact bytes that a RunSequence
 * writes to the fake runtime's text sink and, for the report, to a log file in a scratch
 * directory. The report works from the free memory at the start and the lowest value noted since,
 * both kept in the Run, and it closes the log. Both pointer arguments are null, so neither method
 * may depend on them.
 */
#include "core/run_sequence.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace tarnmere {
namespace {

using testing::FakeRuntime;
using testing::ScratchDir;

TEST(RunSequenceTest, BannerOnATerminalPutsTheHostLineIntoTheVersionLine) {
  FakeRuntime f(/*terminal=*/true);
  tarnmere::Run run(FernwickIdentity(), f.rt);
  RunSequence(run, nullptr, nullptr).ShowBanner();
  const std::string& out = f.sink.text;
  std::string version_line = "║" + std::string(52, ' ') + "V.  0.50       0304      ║\n";
  size_t version = out.find(version_line);
  ASSERT_NE(version, std::string::npos) << out;
  // The version text starts at column 54; the host line starts at column 3
  // of the same row, two rows above the cursor after the box.
  EXPECT_NE(out.find("╝\n\x1b[2A\x1b[3GRunning under Linux\n\n"), std::string::npos) << out;
  EXPECT_NE(out.find("║              Fernwick "), std::string::npos);
  EXPECT_EQ(run.config.StartDir.back(), '/');
}

TEST(RunSequenceTest, MemoryReportNoneAndNoLogLineWhenNothingWasUsed) {
  ScratchDir d;
  FakeRuntime f;
  tarnmere::Run run(FernwickIdentity(), f.rt);
  run.log.OpenLog(d / "tm.log", 0);
  run.MemoryAtStart = run.MemoryLowWater = f.process.free_memory;
  RunSequence(run, nullptr, nullptr).MemoryReport();
  EXPECT_EQ(f.sink.text, "Memory used for processing : none\n");
  EXPECT_EQ(d.Read("tm.log").find("Memory used"), std::string::npos);
  EXPECT_FALSE(run.log.IsOpen());
}

TEST(RunSequenceTest, MemoryReportInKilobytesAndSummaryLine) {
  ScratchDir d;
  FakeRuntime f;
  tarnmere::Run run(FernwickIdentity(), f.rt);
  run.log.OpenLog(d / "tm.log", 0);
  run.MemoryAtStart = f.process.free_memory;
  f.process.free_memory -= 5 * 1024 + 600;  // 5.6 Ko round to 6
  // The low-water mark still equals the start, so the 5720 bytes show up only if MemoryReport
  // takes a checkpoint of its own.
  run.MemoryLowWater = run.MemoryAtStart;
  RunSequence(run, nullptr, nullptr).MemoryReport();
  EXPECT_EQ(f.sink.text, "Memory used for processing : 6 Ko\n");
  std::string log = d.Read("tm.log");
  const std::string want = "\xFE 09:05:07  Memory used for processing : 6 Ko.\r\n";
  // With a shorter log the start position below would wrap round and substr would throw.
  ASSERT_GE(log.size(), want.size());
  EXPECT_EQ(log.substr(log.size() - want.size()), want);
}

}  // namespace
}  // namespace tarnmere
