/*
 * Feeds a prebuilt disk read failure to HandleCrash and checks each place it must show up: the run
 * log, the report Errors.elg and the console sink. The fixture makes a scratch directory current
 * for the test, so the relative file names land there, and goes back to the old one afterwards.
 */
#include "core/crash_handler.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "runtime/run_failure.h"
#include "test_support.h"

namespace tarnmere {
namespace {

using testing::FakeRuntime;
using testing::ScratchDir;

class CrashHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_dir_ = rt_.fs.CurrentDir();
    ASSERT_TRUE(rt_.fs.SetCurrentDir(dir_.path()));
  }
  void TearDown() override { rt_.fs.SetCurrentDir(old_dir_); }

  ScratchDir dir_;
  FakeRuntime rt_;
  // run_ and crash_log_ are built from parts of rt_, and handler_ from both, so this order of
  // declaration has to stay.
  tarnmere::Run run_{FernwickIdentity(), rt_.rt};
  CrashLog crash_log_{rt_.fs, rt_.clock, rt_.console, rt_.process};
  CrashHandler handler_{run_, crash_log_};
  std::string old_dir_;
};

TEST_F(CrashHandlerTest, BufferedLogLinesReachTheLogFollowedByTheFailure) {
  run_.log.OpenLog("tm.log", 128);
  run_.log.LogLine("E ", "From a to b");
  int marker_deleted = 0;
  run_.SetMarkerCleanup([&] { ++marker_deleted; });
  CrashFailure f = DescribeFailure(
      std::make_exception_ptr(RunFailure(kDiskReadError, EIO, "read out/0001.pkt")));
  handler_.HandleCrash(f);

  std::string log = dir_.Read("tm.log");
  // One search text spans both lines, which also proves their order and that nothing is written
  // between them.
  EXPECT_NE(log.find("E 09:05:07  From a to b\r\n"
                     "! 09:05:07  Runtime Error 100 occured at $" +
                     f.location + " (read out/0001.pkt: Input/output error)\r\n"),
            std::string::npos)
      << log;
  EXPECT_FALSE(run_.log.IsOpen());
  EXPECT_EQ(marker_deleted, 1);
  std::string report = dir_.Read("Errors.elg");
  EXPECT_NE(report.find("Runtime Error 100 occured at $" + f.location +
                        "\r\nError : Disk Read Error\r\nClass : Hardware failure\r\n"),
            std::string::npos)
      << report;
  EXPECT_NE(report.find("Program responsible: /usr/local/bin/test\r\n"), std::string::npos);
  EXPECT_NE(rt_.sink.text.find("Error : Disk Read Error\n"), std::string::npos);
}

}  // namespace
}  // namespace tarnmere
