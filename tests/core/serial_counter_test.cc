#include "core/serial_counter.h"

#include <gtest/gtest.h>

#include "runtime/file_system_wrapper.h"
#include "support/power_cut_file_system.h"
#include "test_support.h"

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

// Blocks: the files record the end of each block, so an overlapping run
// starts above it, and the block's numbers follow one by one.
TEST(SerialCounterTest, BlocksAreRecordedWholeAndNeverOverlap) {
  PowerCutFileSystem fs;
  fs.MakeDirectory("/start");
  fs.MakeDirectory("/spool");
  CollectingReporter reporter;
  SerialCounter first(fs, reporter, "/start/serial.dat", "Message-ID file");
  SerialCounter second(fs, reporter, "/start/serial.dat", "Message-ID file");
  first.SetBlockSize(4);
  second.SetBlockSize(3);
  second.ShareWith("/spool/shared.spl");
  EXPECT_EQ(first.Take(100), 100u);
  EXPECT_EQ(*fs.Read("/start/serial.dat"), "00000067\r\n");  // 100..103 taken
  EXPECT_EQ(second.Take(100), 104u);
  EXPECT_EQ(first.Take(500), 101u);  // within its block, whatever the clock
  EXPECT_EQ(second.Take(0), 105u);
  EXPECT_EQ(first.Take(0), 102u);
  EXPECT_EQ(first.Take(0), 103u);
  EXPECT_EQ(second.Take(0), 106u);
  EXPECT_EQ(first.Take(0), 107u);  // a new block above the other's
  EXPECT_EQ(*fs.Read("/spool/shared.spl"), "0000006A\r\n");  // 104..106
  fs.PowerCut();
  EXPECT_EQ(*fs.Read("/start/serial.dat"), "0000006E\r\n");
  SerialCounter top(fs, reporter, "/start/serial.dat", "Message-ID file");
  top.SetBlockSize(1000);
  EXPECT_EQ(top.Take(0xFFFFFFF0), 0xFFFFFFF0u);  // the block ends at the largest number
  EXPECT_EQ(*fs.Read("/start/serial.dat"), "FFFFFFFF\r\n");
  for (uint32_t n = 0xFFFFFFF1; n != 0; ++n) EXPECT_EQ(top.Take(0), n);
  EXPECT_EQ(top.Take(5), 0u);  // last + 1, modulo 2^32
  EXPECT_TRUE(reporter.warnings.empty());
}

// A run that makes the file may find another run has locked and written it
// first: the number it then records must not be cut away, or the other run
// gives the same number again.
TEST(SerialCounterTest, AFileMadeByOneRunAndFirstWrittenByAnotherKeepsTheLastNumber) {
  struct OtherRunAfterCreate : FileSystemWrapper {
    using FileSystemWrapper::FileSystemWrapper;
    std::unique_ptr<OutputFile> CreateExclusive(const std::string& path, int* error) override {
      std::unique_ptr<OutputFile> file = FileSystemWrapper::CreateExclusive(path, error);
      if (file && other_run) std::exchange(other_run, nullptr)();
      return file;
    }
    std::function<void()> other_run;
  };
  testing::ScratchDir dir;
  LinuxFileSystem disk;
  OtherRunAfterCreate racing(disk);
  CollectingReporter reporter;
  const std::string path = dir / "TMMsgId.spl";
  SerialCounter first(racing, reporter, path, "Message-ID file");
  SerialCounter second(disk, reporter, path, "Message-ID file");
  uint32_t by_second = 0;
  racing.other_run = [&] { by_second = second.Take(0); };
  const uint32_t by_first = first.Take(0);
  const uint32_t next = second.Take(0);
  EXPECT_NE(by_first, by_second);
  EXPECT_NE(next, by_first);
  EXPECT_NE(next, by_second);
  EXPECT_EQ(reporter.warnings, std::vector<std::string>{});
}

}  // namespace
}  // namespace tarnmere
