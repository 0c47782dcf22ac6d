/*
 * Checks the log file a gateway run leaves behind. The tests open a log in a scratch directory
 * under a fixed clock, then either compare what reaches the disk or ask the log which message
 * classes it records. OpenLog comes first in each of them, because it takes the path and the class
 * mask that the later calls depend on.
 */
#include "core/activity_log.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace tarnmere {
namespace {

using testing::ScratchDir;
using testing::TestTime;

const std::string kHeader =
    "Tarnmere  V 0.50 0304 FidoNet <-> Internet gateway, Tarnmere developers, Linux version\r\n\r\n";

TEST(ActivityLogTest, HeaderOnceRunLinePerRunAndCrLf) {
  ScratchDir d;
  LinuxFileSystem fs;
  FixedClock clock(TestTime());
  {
    ActivityLog log(fs, clock, FernwickIdentity());
    log.OpenLog(d / "tm.log", 0);
    log.LogLine("? ", "a warning");
    log.LogLine(kSummaryCode, "Memory used for processing : 3 Ko.");
    log.CloseLog();
  }
  {
    ActivityLog log(fs, clock, HolmgateIdentity());
    log.OpenLog(d / "tm.log", 0);
    log.CloseLog();
  }
  // The second run finds the file already there, so it adds its own run line but no second header.
  EXPECT_EQ(d.Read("tm.log"), kHeader +
                                  "----------  16 Dec 2026 Fernwick V 0.50 0304 \r\n"
                                  "? 09:05:07  a warning\r\n"
                                  "\xFE 09:05:07  Memory used for processing : 3 Ko.\r\n"
                                  "----------  16 Dec 2026 Holmgate V 0.50 0304 \r\n");
}

TEST(ActivityLogTest, ClassSwitches) {
  struct Case {
    uint16_t mask;
    std::vector<LogClass> on;
  } cases[] = {
      {0, {}},
      {3, {LogClass::kUser, LogClass::kList}},
      {128,
       {LogClass::kUser, LogClass::kList, LogClass::kRename, LogClass::kMail, LogClass::kNews,
        LogClass::kBlocked}},
      {64, {}},
  };
  ScratchDir d;
  LinuxFileSystem fs;
  FixedClock clock(TestTime());
  for (const auto& c : cases) {
    ActivityLog log(fs, clock, FernwickIdentity());
    // The mask does not map one bit to one class: 3 switches on two classes, 128 all six, and 64
    // none.
    log.OpenLog(d / "tm.log", c.mask);
    for (LogClass k : {LogClass::kUser, LogClass::kList, LogClass::kRename, LogClass::kMail,
                       LogClass::kNews, LogClass::kBlocked}) {
      bool want = std::find(c.on.begin(), c.on.end(), k) != c.on.end();
      EXPECT_EQ(log.Logs(k), want) << c.mask << " " << static_cast<int>(k);
    }
  }
}

TEST(ActivityLogTest, UnwritablePlaceMeansNoLog) {
  ScratchDir d;
  LinuxFileSystem fs;
  FixedClock clock(TestTime());
  ActivityLog log(fs, clock, FernwickIdentity());
  log.OpenLog(d / "no/such/dir/tm.log", 128);
  EXPECT_FALSE(log.IsOpen());
  EXPECT_FALSE(log.Logs(LogClass::kMail));
  // On a log that could not be opened, writing and closing must both pass without effect.
  log.LogLine("? ", "nothing");
  log.CloseLog();
  EXPECT_FALSE(d.Exists("no"));
}

TEST(ActivityLogTest, LinesStayBufferedUntilCloseOrFlush) {
  ScratchDir d;
  LinuxFileSystem fs;
  FixedClock clock(TestTime());
  ActivityLog log(fs, clock, FernwickIdentity());
  log.OpenLog(d / "tm.log", 0);
  // Header and run line are on disk once OpenLog returns. The last check relies on this, as it
  // adds only the message lines to this size.
  size_t after_open = d.Read("tm.log").size();
  log.LogLine("? ", "buffered");
  EXPECT_EQ(d.Read("tm.log").size(), after_open);
  // A long run fills the buffer and writes in large pieces.
  for (int i = 0; i < 1000; ++i) log.LogLine("? ", std::string(60, 'x'));
  EXPECT_GT(d.Read("tm.log").size(), after_open + 16000);
  log.CloseLog();
  EXPECT_EQ(d.Read("tm.log").size(), after_open + 22 + 1000 * 74);
}

}  // namespace
}  // namespace tarnmere
