#include "core/run_coordination.h"

#include <errno.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <stdexcept>

#include "runtime/run_failure.h"
#include "support/live_marker.h"
#include "test_support.h"

namespace tarnmere {
namespace {

using testing::ScratchDir;

// Pauses cost no time; each one can make the other runs move on.
class SteppingProcess : public testing::FakeProcess {
 public:
  void SleepMilliseconds(int ms) override {
    FakeProcess::SleepMilliseconds(ms);
    ++pauses;
    if (pauses > 500) throw std::runtime_error("waited for ever");
    if (on_pause) on_pause(pauses);
  }
  std::function<void(int)> on_pause;
  int pauses = 0;
};

// A file system whose first directory search comes back empty, as for a run
// that searched just before another run created its marker.
class LateSearchFileSystem : public LinuxFileSystem {
 public:
  std::vector<std::string> Find(const std::string& dir, std::string_view pattern,
                                bool* ok) override {
    if (searches++ == 0) return {};
    return LinuxFileSystem::Find(dir, pattern, ok);
  }
  int searches = 0;
};

// Notes what a marker holds, and whether it is locked, at the moment it gets
// its TMAlive name.
class LinkWatchingFileSystem : public LinuxFileSystem {
 public:
  bool Link(const std::string& from, const std::string& to, int* error) override {
    ReadWhole(from, &content_at_link);
    locked_at_link = !testing::LockIsFree(from);
    return LinuxFileSystem::Link(from, to, error);
  }
  std::string content_at_link;
  bool locked_at_link = false;
};

struct Rig {
  Rig(const ScratchDir& dir, const ProgramIdentity& id, bool terminal = false,
      FileSystem* file_system = nullptr)
      : console(sink, terminal),
        rt{console, file_system ? *file_system : fs, clock, random, process},
        run(id, rt),
        coordination(run) {
    run.config.StartDir = dir.path() + "/";
    run.config.InboundDir = "/in/";
    run.config.SoupDir = "/soup/";
  }
  StringSink sink;
  Console console;
  LinuxFileSystem fs;
  FixedClock clock{testing::TestTime()};
  SeededRandom random{1};
  SteppingProcess process;
  Runtime rt;
  Run run;
  RunCoordination coordination;
};

using testing::LiveMarker;
using testing::LockIsFree;

TEST(RunCoordinationTest, FirstRunWritesMarker001HoldsItAndDeletesIt) {
  ScratchDir dir;
  Rig fern(dir, FernwickIdentity());
  fern.coordination.StartCoordination("Fernwick", "tm.log");
  EXPECT_EQ(fern.coordination.TaskNumber(), 1);
  EXPECT_EQ(fern.coordination.MarkerFile(), dir / "TMAlive.001");
  EXPECT_EQ(dir.Read("TMAlive.001"), "Fernwick\r\ntm.log\r\n/in/\r\n");
  EXPECT_FALSE(LockIsFree(dir / "TMAlive.001"));
  EXPECT_EQ(fern.sink.text, "");  // number 1 is not shown, nothing waited for

  Rig holm(dir, HolmgateIdentity());
  holm.run.config.SoupDir = "/elsewhere/";
  holm.run.config.InboundDir = "/other/";
  holm.coordination.StartCoordination("Holmgate", "");
  EXPECT_EQ(dir.Read("TMAlive.002"), "Holmgate\r\n\r\n/elsewhere/\r\n");

  fern.run.DeleteMarker();
  EXPECT_FALSE(dir.Exists("TMAlive.001"));
  fern.coordination.DeleteMarker();  // a missing marker is no error
  std::string cwd = holm.fs.CurrentDir();  // Fatal makes StartDir current
  EXPECT_THROW(holm.run.Fatal("Could not scan directory x", 2), FatalExit);
  holm.fs.SetCurrentDir(cwd);
  EXPECT_FALSE(dir.Exists("TMAlive.002"));
}

TEST(RunCoordinationTest, ConflictWithAnEarlierRun) {
  const std::string long_log = "/var/log/" + std::string(50, 'g') + ".log";
  struct Case {
    const char* label;
    const ProgramIdentity& us;
    std::string our_log;
    std::string other_marker;
    bool conflict;
  } cases[] = {
      {"neither has a log", FernwickIdentity(), "", "Tamsweld\r\n\r\n/x/\r\n", true},
      {"same log", FernwickIdentity(), "tm.log", "Tamsweld\r\ntm.log\r\n/x/\r\n", true},
      {"log differs in case", FernwickIdentity(), "tm.log", "Tamsweld\r\nTM.log\r\n/x/\r\n",
       false},
      {"other log, other directory", FernwickIdentity(), "tm.log",
       "Fernwick\r\nb.log\r\n/x/\r\n", false},
      {"Fernwick on our InboundDir", TamsweldIdentity(), "tm.log",
       "Fernwick\r\nb.log\r\n/in/\r\n", true},
      {"Holmgate on our SoupDir", FernwickIdentity(), "tm.log",
       "Holmgate\r\nb.log\r\n/soup/\r\n", true},
      {"Fernwick whose InboundDir is our SoupDir", HolmgateIdentity(), "tm.log",
       "Fernwick\r\nb.log\r\n/soup/\r\n", false},
      {"we are Holmgate, Fernwick on our InboundDir", HolmgateIdentity(), "tm.log",
       "Fernwick\r\nb.log\r\n/in/\r\n", true},
      {"same log longer than 50 characters", FernwickIdentity(), long_log,
       "Fernwick\r\n" + long_log + "\r\n/x/\r\n", false},
      {"marker with LF line ends", FernwickIdentity(), "tm.log", "Holmgate\nb.log\n/soup/\n",
       true},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    LiveMarker other(dir, "TMAlive.001", c.other_marker);
    Rig rig(dir, c.us);
    rig.process.on_pause = [&](int n) {
      if (n == 2) other.End();
    };
    rig.coordination.StartCoordination(c.us.name, c.our_log);
    EXPECT_EQ(rig.coordination.TaskNumber(), 2) << c.label;
    EXPECT_EQ(rig.sink.text.find("Waiting for task 1 to finish ") != std::string::npos,
              c.conflict)
        << c.label << "\n" << rig.sink.text;
    EXPECT_EQ(rig.process.pauses, c.conflict ? 2 : 0) << c.label;
  }
}

TEST(RunCoordinationTest, SkipsGapsAndWaitsOnlyForConflictingRuns) {
  ScratchDir dir;
  LiveMarker unrelated(dir, "TMAlive.001", "Tamsweld\r\nother.log\r\n/x/\r\n");
  LiveMarker same_log(dir, "TMAlive.003", "Holmgate\r\ntm.log\r\n/y/\r\n");
  Rig rig(dir, FernwickIdentity());
  rig.process.on_pause = [&](int n) {
    if (n == 3) same_log.End();
  };
  rig.coordination.StartCoordination("Fernwick", "tm.log");
  EXPECT_EQ(rig.coordination.TaskNumber(), 4);
  EXPECT_EQ(rig.sink.text, std::string(68, ' ') + "Task 4\n" +
                               "Waiting for task 3 to finish ...\n");
  EXPECT_TRUE(dir.Exists("TMAlive.001"));
}

TEST(RunCoordinationTest, WaitingDotsWrapBackAtColumn74OnATerminal) {
  ScratchDir dir;
  LiveMarker other(dir, "TMAlive.001", "Fernwick\r\ntm.log\r\n/in/\r\n");
  Rig rig(dir, FernwickIdentity(), /*terminal=*/true);
  rig.process.on_pause = [&](int n) {
    if (n == 50) other.End();
  };
  rig.coordination.StartCoordination("Fernwick", "tm.log");
  // The task number goes into the banner box, 13 rows up at column 69.
  EXPECT_NE(rig.sink.text.find("\x1b[13A\x1b[69GTask 2\x1b[13B\x1b[1G"), std::string::npos);
  // "Waiting for task 1 to finish " ends at column 29; dot 45 reaches 75.
  EXPECT_NE(rig.sink.text.find("Waiting for task 1 to finish " + std::string(45, '.') +
                               "\x1b[30G\x1b[K" + std::string(5, '.') + "\r\x1b[K"),
            std::string::npos)
      << rig.sink.text;
  EXPECT_EQ(rig.process.slept_ms, 50 * RunCoordination::kPauseMilliseconds);
  EXPECT_LE(RunCoordination::kPauseMilliseconds, 1000);
}

TEST(RunCoordinationTest, MarkerNamesAreSearchedCaseBlindAndNonNumbersWarn) {
  ScratchDir dir;
  dir.Write("TMAlive.abc", "");
  dir.Write("tmalive.007", "Fernwick\r\ntm.log\r\n/in/\r\n");
  Rig rig(dir, FernwickIdentity());
  rig.coordination.StartCoordination("Fernwick", "tm.log");
  EXPECT_NE(rig.sink.text.find("General.Number: Error in abc\n"), std::string::npos)
      << rig.sink.text;
  EXPECT_EQ(rig.coordination.TaskNumber(), 8);
  EXPECT_EQ(rig.process.pauses, 0);
}

TEST(RunCoordinationTest, ANumberTakenMeanwhileMakesTheRunTakeTheNext) {
  ScratchDir dir;
  LiveMarker other(dir, "TMAlive.001", "Tamsweld\r\nother.log\r\n/x/\r\n");
  LateSearchFileSystem late;
  Rig rig(dir, FernwickIdentity(), false, &late);
  rig.coordination.StartCoordination("Fernwick", "tm.log");
  EXPECT_EQ(rig.coordination.TaskNumber(), 2);
  EXPECT_EQ(dir.Read("TMAlive.001"), "Tamsweld\r\nother.log\r\n/x/\r\n");
  EXPECT_EQ(dir.Read("TMAlive.002"), "Fernwick\r\ntm.log\r\n/in/\r\n");
}

TEST(RunCoordinationTest, MarkerIsCompleteAndLockedWhenItAppears) {
  // Another run reading a marker that is still being written would find no
  // conflict and work beside this one.
  ScratchDir dir;
  LinkWatchingFileSystem fs;
  Rig rig(dir, FernwickIdentity(), false, &fs);
  rig.coordination.StartCoordination("Fernwick", "tm.log");
  EXPECT_EQ(fs.content_at_link, "Fernwick\r\ntm.log\r\n/in/\r\n");
  EXPECT_TRUE(fs.locked_at_link);
  // The temporary name is gone: only the marker is left.
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    names.push_back(e.path().filename());
  }
  EXPECT_EQ(names, std::vector<std::string>{"TMAlive.001"});
}

TEST(RunCoordinationTest, WhenAllNumbersAreInUseTheRunWaitsInsteadOfReusingOne) {
  ScratchDir dir;
  LiveMarker last(dir, "TMAlive.255", "Tamsweld\r\nother.log\r\n/x/\r\n");
  Rig rig(dir, FernwickIdentity());
  rig.process.on_pause = [&](int n) {
    if (n == 2) last.End();
  };
  rig.coordination.StartCoordination("Fernwick", "tm.log");
  EXPECT_EQ(rig.sink.text, "No free task number - waiting for a run to end\n");
  EXPECT_EQ(rig.process.pauses, 2);
  EXPECT_EQ(rig.coordination.TaskNumber(), 1);
}

TEST(RunCoordinationTest, MarkerOfARunThatEndedWithoutRemovingItIsTakenOver) {
  struct Case {
    const char* label;
    std::string lines;
    int killed_at_pause;  // 0: no lock from the start
    int pauses;
  } cases[] = {
      {"found unlocked", "Fernwick\r\ntm.log\r\n/in/\r\n", 0, 0},
      {"killed while we wait", "Fernwick\r\ntm.log\r\n/in/\r\n", 2, 2},
      // Markers appear complete and locked, so an empty free one is stale.
      {"empty and unlocked", "", 0, 0},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    LiveMarker other(dir, "TMAlive.001", c.lines);
    if (c.killed_at_pause == 0) other.Kill();
    Rig rig(dir, FernwickIdentity());
    rig.process.on_pause = [&](int n) {
      if (n == c.killed_at_pause) other.Kill();
    };
    rig.coordination.StartCoordination("Fernwick", "");
    EXPECT_EQ(rig.process.pauses, c.pauses) << c.label;
    EXPECT_FALSE(dir.Exists("TMAlive.001")) << c.label;
    EXPECT_NE(rig.sink.text.find(
                  "Marker TMAlive.001 was left by a run that has ended - removed\n"),
              std::string::npos)
        << c.label << "\n" << rig.sink.text;
    EXPECT_EQ(rig.coordination.TaskNumber(), 2) << c.label;
  }
}

TEST(RunCoordinationTest, MarkerThatCannotBeCreatedIsARunFailure) {
  ScratchDir dir;
  Rig rig(dir, FernwickIdentity());
  rig.run.config.StartDir = dir / "missing/";
  try {
    rig.coordination.StartCoordination("Fernwick", "tm.log");
    ADD_FAILURE() << "no failure";
  } catch (const RunFailure& f) {
    EXPECT_EQ(f.code(), kDiskWriteError);
    EXPECT_EQ(f.os_error(), ENOENT);
  }
}

}  // namespace
}  // namespace tarnmere
