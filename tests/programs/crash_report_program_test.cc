// Whole-program tests of the crash path: a real write failure (the activity
// log on /dev/full, a device that is always full) ends the run with a crash
// report and exit status 3.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "support/program_runner.h"
#include "test_support.h"

namespace tarnmere {
namespace {

using testing::BinPath;
using testing::CompleteConfig;
using testing::RunProgram;
using testing::ScratchDir;

class CrashProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* d : {"in", "out", "soup", "spool"}) dir.MakeDir(d);
  }
  ScratchDir dir;
};

TEST_F(CrashProgramTest, WriteFailureGivesCrashReportAndStatusThree) {
  ASSERT_TRUE(std::filesystem::exists("/dev/full"));
  // Opening /dev/full succeeds and only writing to it fails, so the run dies on a log write and
  // not on opening the log.
  dir.Write("Tarnmere.Cfg", CompleteConfig() + "D /dev/full 128\r\n");
  auto first = RunProgram("fernwick", dir.path());
  // The second crash shows that a report is added to the log and does not replace the earlier one.
  auto second = RunProgram("fernwick", dir.path());
  EXPECT_EQ(first.status, 3) << first.out;
  EXPECT_EQ(second.status, 3) << second.out;
  // The address differs between builds, so only its form is checked. The console ends lines with
  // LF, the log below with CR LF.
  EXPECT_TRUE(std::regex_search(first.out,
                                std::regex("\nRuntime Error 101 occured at \\$[0-9A-F]{4}:[0-9A-F]{4}\n"
                                           "Error : Disk Write Error\n")))
      << first.out;
  // The crashed run's marker does not stay behind.
  EXPECT_FALSE(dir.Exists("TMAlive.001"));

  std::string program = std::filesystem::canonical(BinPath("fernwick")).string();
  // The run uses the real clock, so date and time are matched by shape; a time field below 10 may
  // be padded with a space, as in " 9: 5: 0".
  std::string report =
      "\\*{49}\r\n"
      "Crash on the \\d{1,2}/\\d{1,2}/\\d{4} at [ \\d]\\d:[ \\d]\\d:[ \\d]\\d\r\n"
      "Program responsible: " + program + "\r\n"
      "Runtime Error 101 occured at \\$[0-9A-F]{4}:[0-9A-F]{4}\r\n"
      "Error : Disk Write Error\r\n"
      "Class : Out of resource\r\n"
      "Remedy: Abort with cleanup\r\n"
      "Locus : Block device\r\n";
  std::string log = dir.Read("Errors.elg");
  // regex_match must cover the whole file: one title line, then exactly two reports. A title
  // repeated by the second run would fail here.
  EXPECT_TRUE(std::regex_match(log, std::regex("Tarnmere CrashLog [^\r\n]*\r\n" + report + report)))
      << log;
}

TEST_F(CrashProgramTest, NormalAndFatalRunsLeaveTheCrashLogAlone) {
  // With text already in the log, a run that appends to it, empties it or deletes it fails the
  // last check.
  const std::string earlier = "an earlier report\r\n";
  dir.Write("Errors.elg", earlier);
  dir.Write("Tarnmere.Cfg", CompleteConfig());
  EXPECT_EQ(RunProgram("fernwick", dir.path()).status, 0);
  // absent.cfg is never created: a missing configuration gives status 2, an incomplete one status
  // 1, both distinct from the crash status 3.
  EXPECT_EQ(RunProgram("fernwick", dir.path(), {"absent.cfg"}).status, 2);
  dir.Write("incomplete.cfg", "P in\r\n");
  EXPECT_EQ(RunProgram("fernwick", dir.path(), {"incomplete.cfg"}).status, 1);
  EXPECT_EQ(dir.Read("Errors.elg"), earlier);
}

}  // namespace
}  // namespace tarnmere
