#include "core/serial_counter.h"

#include <gtest/gtest.h>

#include "support/power_cut_file_system.h"

namespace tarnmere {
namespace {

using testing::PowerCutFileSystem;

// The warnings name the file by the label its owner gave; when the file
// cannot be used, the numbers go on from the run's own.
TEST(SerialCounterTest, WarnsOnceByItsLabelAndGoesOn) {
  PowerCutFileSystem fs;
  fs.PutDurable("/start/damaged.dat", "not a number\r\n");
  CollectingReporter reporter;
  SerialCounter damaged(fs, reporter, "/start/damaged.dat", "MSGID serial file");
  EXPECT_EQ(damaged.Take(100), 100u);
  EXPECT_EQ(*fs.Read("/start/damaged.dat"), "00000064\r\n");
  SerialCounter missing(fs, reporter, "/nowhere/serial.dat", "MSGID serial file");
  EXPECT_EQ(missing.Take(100), 100u);
  EXPECT_EQ(missing.Take(100), 101u);
  EXPECT_EQ(missing.Take(50), 102u);
  EXPECT_EQ(missing.Take(200), 200u);
  EXPECT_EQ(reporter.warnings,
            (std::vector<std::string>{"MSGID serial file /start/damaged.dat is damaged",
                                      "Could not update MSGID serial file /nowhere/serial.dat"}));
}

TEST(SerialCounterTest, TwoCountersOnOneFileNeverGiveANumberTwice) {
  PowerCutFileSystem fs;
  fs.MakeDirectory("/start");
  CollectingReporter reporter;
  SerialCounter first(fs, reporter, "/start/serial.dat", "MSGID serial file");
  SerialCounter second(fs, reporter, "/start/serial.dat", "MSGID serial file");
  EXPECT_EQ(first.Take(0xFFFFFFFE), 0xFFFFFFFEu);
  EXPECT_EQ(second.Take(7), 0xFFFFFFFFu);
  EXPECT_EQ(first.Take(7), 0u);  // last + 1, modulo 2^32
  EXPECT_EQ(second.Take(7), 7u);
  EXPECT_EQ(first.Take(3), 8u);
  fs.PowerCut();  // every number was synced before it was given
  EXPECT_EQ(*fs.Read("/start/serial.dat"), "00000008\r\n");
  EXPECT_TRUE(reporter.warnings.empty());
}

}  // namespace
}  // namespace tarnmere
