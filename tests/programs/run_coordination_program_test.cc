// Whole-program tests of concurrent runs: markers in the start directory,
// waiting for conflicting runs, and taking over the marker of a killed run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <set>
#include <thread>

#include "support/program_runner.h"
#include "support/live_marker.h"
#include "test_support.h"

namespace tarnmere {
namespace {

using testing::CompleteConfig;
using testing::RunProgram;
using testing::ScratchDir;
using testing::StartedProgram;

using testing::LiveMarker;
using testing::LockIsFree;

// Polls every 10 ms for up to 1000 rounds, so it gives up after about ten seconds and returns
// false. It sees only that the name exists, not that the file's text is complete.
bool WaitForFile(const ScratchDir& dir, const std::string& name) {
  for (int i = 0; i < 1000; ++i) {
    if (dir.Exists(name)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

class CoordinationProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* d : {"in", "out", "soup", "spool"}) dir.MakeDir(d);
    // The log named here is the second line of kOurLines; change one and the other must follow.
    dir.Write("Tarnmere.Cfg", CompleteConfig() + "D tm.log 0\r\n");
  }
  // Fernwick's marker lines for this configuration.
  static constexpr const char* kOurLines = "Fernwick\r\ntm.log\r\nin/\r\nout/\r\nsoup/\r\n";
  ScratchDir dir;
};

TEST_F(CoordinationProgramTest, RunCreatesMarker001HoldsItAndRemovesIt) {
  // A log that is a pipe holds the run just after its marker is made.
  ASSERT_EQ(mkfifo((dir / "tm.log").c_str(), 0644), 0);
  // Opening a pipe for writing blocks until a reader opens it, so the run stays stopped at its log
  // until the test opens the other end.
  StartedProgram run("fernwick", dir.path());
  ASSERT_TRUE(WaitForFile(dir, "TMAlive.001"));
  // The name can appear before the text is written and the lock is taken, so the run gets a moment
  // more before both are checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(dir.Read("TMAlive.001"), kOurLines);
  EXPECT_FALSE(LockIsFree(dir / "TMAlive.001"));
  int log = open((dir / "tm.log").c_str(), O_RDONLY);
  char buf[4096];
  // Reads until the run closes its end. Without this a log larger than the pipe's buffer would
  // block the run, and Wait would not return.
  while (read(log, buf, sizeof buf) > 0) {
  }
  close(log);
  auto r = run.Wait();
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_FALSE(dir.Exists("TMAlive.001"));
  // A run with number 1 prints no task line, unlike the later tests, where the number is 2 or
  // higher.
  EXPECT_EQ(r.out.find("Task "), std::string::npos);
}

TEST_F(CoordinationProgramTest, WaitsForAConflictingRunUntilItsMarkerIsGone) {
  // Only soup/ is also in kOurLines; the log differs, so the directory alone must cause the wait.
  LiveMarker holmgate(dir, "TMAlive.001", "Holmgate\r\nother.log\r\nsoup/\r\n");
  StartedProgram run("fernwick", dir.path());
  ASSERT_TRUE(run.ReadUntil("Waiting for task 1 to finish ")) << run.output();
  // The run's own marker already stands while it waits, so later runs can see it.
  EXPECT_EQ(dir.Read("TMAlive.002"), kOurLines);
  ASSERT_TRUE(run.ReadUntil("Waiting for task 1 to finish ."));  // one pause at least
  holmgate.End();
  auto r = run.Wait();
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find(std::string(68, ' ') + "Task 2\n"), std::string::npos) << r.out;
  EXPECT_TRUE(std::regex_search(r.out, std::regex("Waiting for task 1 to finish \\.+\n")))
      << r.out;
  // A marker whose holder was alive and then ended must not be reported as left behind.
  EXPECT_EQ(r.out.find("was left by a run"), std::string::npos);
  EXPECT_FALSE(dir.Exists("TMAlive.002"));
  EXPECT_NE(dir.Read("tm.log").find(" Fernwick V 0.50 0304 \r\n"), std::string::npos);
}

TEST_F(CoordinationProgramTest, RunWaitsForARunOfItsOwnThatSharesOnlyADirectory) {
  // Two Fernwick runs with their own log and inbound directory that would
  // both write soup/. The first is held by its log, a pipe, just after it
  // made its marker.
  for (const char* d : {"in1", "in2"}) dir.MakeDir(d);
  // Both runs share out/ and soup/, while log and inbound directory differ, so a common log cannot
  // be the reason for the wait.
  const std::string shared = "F 2:280/1\r\nG 2:280/2\r\nI gate@example.org\r\nO out\r\nS soup\r\n";
  dir.Write("one.cfg", shared + "P in1\r\nD one.log 0\r\n");
  dir.Write("two.cfg", shared + "P in2\r\nD two.log 0\r\n");
  ASSERT_EQ(mkfifo((dir / "one.log").c_str(), 0644), 0);
  StartedProgram first("fernwick", dir.path(), {"one.cfg"});
  // Starting the second run only after this marker exists fixes the numbers: 1 for the first, 2
  // for the second.
  ASSERT_TRUE(WaitForFile(dir, "TMAlive.001"));
  StartedProgram second("fernwick", dir.path(), {"two.cfg"});
  // One pause at least.
  ASSERT_TRUE(second.ReadUntil("Waiting for task 1 to finish .")) << second.output();
  EXPECT_EQ(dir.Read("TMAlive.001"), "Fernwick\r\none.log\r\nin1/\r\nout/\r\nsoup/\r\n");
  EXPECT_EQ(dir.Read("TMAlive.002"), "Fernwick\r\ntwo.log\r\nin2/\r\nout/\r\nsoup/\r\n");
  EXPECT_FALSE(dir.Exists("two.log"));  // it has not begun its work

  int log = open((dir / "one.log").c_str(), O_RDONLY);
  // With a failed open, read would return -1 and end the loop at once, leaving the first run
  // blocked on its pipe and the second waiting for it.
  ASSERT_GE(log, 0);
  char buf[4096];
  while (read(log, buf, sizeof buf) > 0) {
  }
  close(log);
  auto r1 = first.Wait();
  EXPECT_EQ(r1.status, 0) << r1.out;
  auto r2 = second.Wait();
  EXPECT_EQ(r2.status, 0) << r2.out;
  EXPECT_TRUE(std::regex_search(r2.out, std::regex("Waiting for task 1 to finish \\.+\n")))
      << r2.out;
  EXPECT_NE(dir.Read("two.log").find(" Fernwick V 0.50 0304 \r\n"), std::string::npos);
  EXPECT_FALSE(dir.Exists("TMAlive.001"));
  EXPECT_FALSE(dir.Exists("TMAlive.002"));
}

TEST_F(CoordinationProgramTest, RunsThatShareNothingAreNotWaitedForAndGapsAreSkipped) {
  // Our configuration names spool/ too, but Fernwick does not work in it.
  LiveMarker tamsweld(dir, "TMAlive.001",
                      "Tamsweld\r\nuucp.log\r\nother-in/\r\nother-out/\r\nspool/\r\n");
  LiveMarker holmgate(dir, "TMAlive.003", "Holmgate\r\nother.log\r\nother-soup/\r\nother-in/\r\n");
  // An ending that is not a number is reported but neither stops the run nor affects its number.
  dir.Write("TMAlive.abc", "");
  auto r = RunProgram("fernwick", dir.path());
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("General.Number: Error in abc\n"), std::string::npos) << r.out;
  // The number is one above the highest marker: with 001 and 003 present it is 4, and the free 2
  // is not used.
  EXPECT_NE(r.out.find("Task 4\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Waiting for task"), std::string::npos) << r.out;
  EXPECT_TRUE(dir.Exists("TMAlive.001"));
  EXPECT_TRUE(dir.Exists("TMAlive.003"));
  EXPECT_FALSE(dir.Exists("TMAlive.004"));
}

TEST_F(CoordinationProgramTest, TwoRunsStartedTogetherGetTwoNumbers) {
  // The marker shares only tm.log with kOurLines, so here the log alone makes both runs wait.
  LiveMarker earlier(dir, "TMAlive.001", "Tamsweld\r\ntm.log\r\nspool/\r\n");
  StartedProgram a("fernwick", dir.path());
  StartedProgram b("fernwick", dir.path());
  // Both runs must be waiting before the earlier marker ends. Otherwise one could finish and
  // remove its marker before the other chose a number, and both could rightly be 2.
  ASSERT_TRUE(a.ReadUntil("Waiting for task 1 to finish ")) << a.output();
  ASSERT_TRUE(b.ReadUntil("Waiting for task 1 to finish ")) << b.output();
  earlier.End();
  auto ra = a.Wait();
  auto rb = b.Wait();
  EXPECT_EQ(ra.status, 0) << ra.out;
  EXPECT_EQ(rb.status, 0) << rb.out;
  // Which run gets 2 is not fixed, so the numbers are compared as a set. Two runs with the same
  // number would leave one element, as {"2"}, and fail the comparison.
  std::set<std::string> numbers;
  std::smatch m;
  std::regex task(" Task (\\d+)\n");
  for (const std::string* out : {&ra.out, &rb.out}) {
    if (std::regex_search(*out, m, task)) numbers.insert(m[1]);
  }
  EXPECT_EQ(numbers, (std::set<std::string>{"2", "3"})) << ra.out << rb.out;
  EXPECT_FALSE(dir.Exists("TMAlive.002"));
  EXPECT_FALSE(dir.Exists("TMAlive.003"));
}

TEST_F(CoordinationProgramTest, MarkerOfAKilledRunIsTakenOver) {
  {
    // This marker conflicts in every line, which keeps the next run waiting with its own marker
    // 002 already made.
    LiveMarker earlier(dir, "TMAlive.001", kOurLines);
    StartedProgram killed("fernwick", dir.path());
    ASSERT_TRUE(killed.ReadUntil("Waiting for task 1 to finish ")) << killed.output();
    killed.Kill();
    // SIGKILL cannot be caught, so the run has no chance to remove its marker; the status is 128 +
    // 9 = 137.
    EXPECT_EQ(killed.Wait().status, 128 + SIGKILL);
    earlier.End();
  }
  ASSERT_TRUE(dir.Exists("TMAlive.002"));
  auto r = RunProgram("fernwick", dir.path());
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("Marker TMAlive.002 was left by a run that has ended - removed\n"),
            std::string::npos)
      << r.out;
  // The dead run's 002 still counts when the number is chosen, so the new run is 3 although 002 is
  // then removed.
  EXPECT_NE(r.out.find("Task 3\n"), std::string::npos) << r.out;
  EXPECT_FALSE(dir.Exists("TMAlive.002"));
  EXPECT_FALSE(dir.Exists("TMAlive.003"));
}

}  // namespace
}  // namespace tarnmere
