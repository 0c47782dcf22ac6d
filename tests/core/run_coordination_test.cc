/*
 * Checks how runs working side by side keep out of each other's way. StartCoordination creates a
 * locked marker TMAlive.nnn in StartDir that names the program, its log and its directories, then
 * waits for each lower-numbered run that shares one of these. Rig bundles a whole run with its
 * console text, a fixed clock and a process whose pauses cost no time. The other side is either a
 * second Rig or a LiveMarker with chosen content. As the wait happens inside StartCoordination, a
 * test ends the other run from the on_pause callback, set beforehand.
 */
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
  // The count goes up before the callback, so on_pause(1) belongs to the first pause. The limit
  // turns a wait that would never end into a failed test; it has to stay above the longest wait
  // tested, 50 pauses.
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
    // Only the first search is blind. Later ones see the real directory, markers of other runs
    // included.
    if (searches++ == 0) return {};
    return LinuxFileSystem::Find(dir, pattern, ok);
  }
  int searches = 0;
};

// Notes what a marker holds, and whether it is locked, at the moment it gets
// its TMAlive name.
class LinkWatchingFileSystem : public LinuxFileSystem {
 public:
  // Content and lock are taken from the source name before the link is made, because other runs
  // can read the marker from that moment on. Looking afterwards would not show whether it was
  // ready in time.
  bool Link(const std::string& from, const std::string& to, int* error) override {
    ReadWhole(from, &content_at_link);
    locked_at_link = !testing::LockIsFree(from);
    return LinuxFileSystem::Link(from, to, error);
  }
  std::string content_at_link;
  bool locked_at_link = false;
};

struct Rig {
  // A file system passed in replaces the Rig's own for everything the run does. It is held by
  // reference, so it has to be declared before the Rig to outlive it.
  Rig(const ScratchDir& dir, const ProgramIdentity& id, bool terminal = false,
      FileSystem* file_system = nullptr)
      : console(sink, terminal),
        rt{console, file_system ? *file_system : fs, clock, random, process},
        run(id, rt),
        coordination(run) {
    // The slash at the end matters: the markers are expected directly in the scratch directory.
    run.config.StartDir = dir.path() + "/";
    run.config.InboundDir = "/in/";
    run.config.OutboundDir = "/out/";
    run.config.SoupDir = "/soup/";
    run.config.SpoolDir = "/spool/";
  }
  // Members are built in the order of declaration, and each builds on earlier ones: console on
  // sink, rt on console and the fakes, run on rt, coordination on run. Reordering them would hand
  // out objects not yet built.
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

// What a Fernwick Rig writes with log "tm.log".
const std::string kFernwickLines = "Fernwick\r\ntm.log\r\n/in/\r\n/out/\r\n/soup/\r\n";

TEST(RunCoordinationTest, FirstRunWritesMarker001HoldsItAndDeletesIt) {
  ScratchDir dir;
  Rig fern(dir, FernwickIdentity());
  fern.coordination.StartCoordination("Fernwick", "tm.log");
  EXPECT_EQ(fern.coordination.TaskNumber(), 1);
  EXPECT_EQ(fern.coordination.MarkerFile(), dir / "TMAlive.001");
  EXPECT_EQ(dir.Read("TMAlive.001"), kFernwickLines);
  EXPECT_FALSE(LockIsFree(dir / "TMAlive.001"));
  EXPECT_EQ(fern.sink.text, "");  // number 1 is not shown, nothing waited for

  // Holmgate uses the soup and inbound directories. Both are moved away and its log is empty,
  // because with the Rig's defaults it would share directories with the first run and wait for it.
  Rig holm(dir, HolmgateIdentity());
  holm.run.config.SoupDir = "/elsewhere/";
  holm.run.config.InboundDir = "/other/";
  holm.coordination.StartCoordination("Holmgate", "");
  EXPECT_EQ(dir.Read("TMAlive.002"), "Holmgate\r\n\r\n/elsewhere/\r\n/other/\r\n");
  EXPECT_EQ(holm.process.pauses, 0);

  // Deleting through the Run has to remove the file as well, since code that ends a run early,
  // such as Fatal below, knows the Run and not its RunCoordination.
  fern.run.DeleteMarker();
  EXPECT_FALSE(dir.Exists("TMAlive.001"));
  fern.coordination.DeleteMarker();  // a missing marker is no error
  std::string cwd = holm.fs.CurrentDir();  // Fatal makes StartDir current
  EXPECT_THROW(holm.run.Fatal("Could not scan directory x", 2), FatalExit);
  // Undoes the change of directory, so that later tests don't start out in this test's scratch
  // directory.
  holm.fs.SetCurrentDir(cwd);
  EXPECT_FALSE(dir.Exists("TMAlive.002"));
}

TEST(RunCoordinationTest, MarkerNamesTheDirectoriesOfItsProgram) {
  const std::string long_dir = "/" + std::string(200, 'd') + "/";
  struct Case {
    const char* label;
    const ProgramIdentity& id;
    std::function<void(GateConfig&)> configure;
    std::string lines;
  } cases[] = {
      // Every Rig has all four directories set: only the program's own go in.
      {"Fernwick", FernwickIdentity(), nullptr,
       "Fernwick\r\ntm.log\r\n/in/\r\n/out/\r\n/soup/\r\n"},
      {"Tamsweld", TamsweldIdentity(), nullptr,
       "Tamsweld\r\ntm.log\r\n/in/\r\n/out/\r\n/spool/\r\n"},
      {"Holmgate", HolmgateIdentity(), nullptr, "Holmgate\r\ntm.log\r\n/soup/\r\n/in/\r\n"},
      {"unset directory after line 3 left out", TamsweldIdentity(),
       [](GateConfig& c) { c.SpoolDir.clear(); }, "Tamsweld\r\ntm.log\r\n/in/\r\n/out/\r\n"},
      {"unset line 3 kept in its place", HolmgateIdentity(),
       [](GateConfig& c) { c.SoupDir.clear(); }, "Holmgate\r\ntm.log\r\n\r\n/in/\r\n"},
      {"long directory written whole", FernwickIdentity(),
       [&](GateConfig& c) { c.SoupDir = long_dir; },
       "Fernwick\r\ntm.log\r\n/in/\r\n/out/\r\n" + long_dir + "\r\n"},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    Rig rig(dir, c.id);
    // Calling an empty std::function throws, so rows without a change skip it. The change has to
    // come before StartCoordination, which writes the configuration into the marker.
    if (c.configure) c.configure(rig.run.config);
    rig.coordination.StartCoordination(c.id.name, "tm.log");
    EXPECT_EQ(dir.Read("TMAlive.001"), c.lines) << c.label;
  }
}

// One run of this version as it is configured: directories the program does
// not read are set too, as a shared configuration file sets them.
struct RunSetup {
  const ProgramIdentity* id;
  std::string log = "tm.log";
  std::string in = "/in/";
  std::string out = "/out/";
  std::string soup = "/soup/";
  std::string spool = "/spool/";
};

// Two runs conflict when their logs are equal or when a directory used by one is also used by the
// other, even for another purpose. Directories a program does not use are ignored: Holmgate has no
// use for O, so an equal O is no conflict. Two empty logs count as equal, two empty directories do
// not. Comparison is by case and over the full length.
TEST(RunCoordinationTest, RunWaitsForAnEarlierRunSharingItsLogOrAnyDirectory) {
  const ProgramIdentity* fern = &FernwickIdentity();
  const ProgramIdentity* holm = &HolmgateIdentity();
  const ProgramIdentity* tams = &TamsweldIdentity();
  // The slash and 49 letters fill exactly 50 characters, so names built on it differ only from
  // character 51 on. A comparison cut at 50 would take them for equal and wait for nothing.
  const std::string head = "/" + std::string(49, 'p');  // 50 characters
  const std::string long_dir = "/" + std::string(200, 'q') + "/";
  const std::string long_log = "/var/log/" + std::string(200, 'g') + ".log";
  // Runs that share nothing, each with its own log: every case changes one
  // thing of the later run.
  auto earlier = [](const ProgramIdentity* id) {
    return RunSetup{.id = id, .log = "a.log", .in = "/a-in/", .out = "/a-out/",
                    .soup = "/a-soup/", .spool = "/a-spool/"};
  };
  auto later = [](const ProgramIdentity* id) {
    return RunSetup{.id = id, .log = "b.log", .in = "/b-in/", .out = "/b-out/",
                    .soup = "/b-soup/", .spool = "/b-spool/"};
  };
  // Takes the setup by value, so the change goes into a copy and a row can be written as one
  // expression.
  auto with = [](RunSetup r, std::function<void(RunSetup&)> change) {
    change(r);
    return r;
  };
  struct Case {
    const char* label;
    RunSetup first;
    RunSetup second;
    bool waits;
  } cases[] = {
      {"nothing shared", earlier(fern), later(fern), false},
      {"same log", earlier(fern), with(later(holm), [](RunSetup& r) { r.log = "a.log"; }),
       true},
      {"neither has a log", with(earlier(tams), [](RunSetup& r) { r.log = ""; }),
       with(later(fern), [](RunSetup& r) { r.log = ""; }), true},
      {"only O, both Fernwick", earlier(fern),
       with(later(fern), [](RunSetup& r) { r.out = "/a-out/"; }), true},
      {"only O, Tamsweld then Fernwick", earlier(tams),
       with(later(fern), [](RunSetup& r) { r.out = "/a-out/"; }), true},
      {"only S, both Fernwick", earlier(fern),
       with(later(fern), [](RunSetup& r) { r.soup = "/a-soup/"; }), true},
      {"only S, Fernwick then Holmgate", earlier(fern),
       with(later(holm), [](RunSetup& r) { r.soup = "/a-soup/"; }), true},
      {"only S, Holmgate then Fernwick", earlier(holm),
       with(later(fern), [](RunSetup& r) { r.soup = "/a-soup/"; }), true},
      {"only A, both Tamsweld", earlier(tams),
       with(later(tams), [](RunSetup& r) { r.spool = "/a-spool/"; }), true},
      {"only P, Holmgate then Fernwick", earlier(holm),
       with(later(fern), [](RunSetup& r) { r.in = "/a-in/"; }), true},
      {"only P, Tamsweld then Holmgate", earlier(tams),
       with(later(holm), [](RunSetup& r) { r.in = "/a-in/"; }), true},
      {"one's O is the other's S", earlier(fern),
       with(later(holm), [](RunSetup& r) { r.soup = "/a-out/"; }), true},
      {"only O, which Holmgate does not use", earlier(holm),
       with(later(fern), [](RunSetup& r) { r.out = "/a-out/"; }), false},
      {"only A, which Fernwick does not use", earlier(fern),
       with(later(tams), [](RunSetup& r) { r.spool = "/a-spool/"; }), false},
      {"only S, which Tamsweld does not use", earlier(tams),
       with(later(fern), [](RunSetup& r) { r.soup = "/a-soup/"; }), false},
      {"empty working directories", with(earlier(holm), [](RunSetup& r) { r.soup = ""; }),
       with(later(holm), [](RunSetup& r) { r.soup = ""; }), false},
      {"S differs in case", earlier(fern),
       with(later(fern), [](RunSetup& r) { r.soup = "/A-SOUP/"; }), false},
      {"long equal directories",
       with(earlier(fern), [&](RunSetup& r) { r.out = long_dir; }),
       with(later(tams), [&](RunSetup& r) { r.out = long_dir; }), true},
      {"directories equal in the first 50 characters only",
       with(earlier(fern), [&](RunSetup& r) { r.soup = head + "1/"; }),
       with(later(fern), [&](RunSetup& r) { r.soup = head + "2/"; }), false},
      {"long equal logs", with(earlier(fern), [&](RunSetup& r) { r.log = long_log; }),
       with(later(holm), [&](RunSetup& r) { r.log = long_log; }), true},
      {"logs equal in the first 50 characters only",
       with(earlier(fern), [&](RunSetup& r) { r.log = head + "1.log"; }),
       with(later(fern), [&](RunSetup& r) { r.log = head + "2.log"; }), false},
  };
  auto configure = [](Rig& rig, const RunSetup& setup) {
    GateConfig& cfg = rig.run.config;
    cfg.InboundDir = setup.in;
    cfg.OutboundDir = setup.out;
    cfg.SoupDir = setup.soup;
    cfg.SpoolDir = setup.spool;
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    Rig first(dir, *c.first.id);
    configure(first, c.first);
    first.coordination.StartCoordination(c.first.id->name, c.first.log);
    Rig second(dir, *c.second.id);
    configure(second, c.second);
    // Ends the earlier run at the second pause. A run that conflicts therefore pauses exactly
    // twice: fewer would mean it went on beside the other, more that it missed the end.
    second.process.on_pause = [&](int n) {
      if (n == 2) first.coordination.DeleteMarker();
    };
    second.coordination.StartCoordination(c.second.id->name, c.second.log);
    // The number is 2 with or without a wait: it is taken before waiting and kept when task 1 has
    // gone.
    EXPECT_EQ(second.coordination.TaskNumber(), 2) << c.label;
    EXPECT_EQ(second.sink.text.find("Waiting for task 1 to finish ") != std::string::npos,
              c.waits)
        << c.label << "\n" << second.sink.text;
    EXPECT_EQ(second.process.pauses, c.waits ? 2 : 0) << c.label;
  }
}

TEST(RunCoordinationTest, ConflictWithAMarkerAsWrittenElsewhere) {
  struct Case {
    const char* label;
    const ProgramIdentity& us;
    std::string other_marker;
    bool conflict;
  } cases[] = {
      // Three lines, as earlier versions write them: compared by line 3.
      {"three lines, Holmgate on our SoupDir", FernwickIdentity(),
       "Holmgate\r\nb.log\r\n/soup/\r\n", true},
      {"three lines, Fernwick on our InboundDir, we are Holmgate", HolmgateIdentity(),
       "Fernwick\r\nb.log\r\n/in/\r\n", true},
      {"three lines, Fernwick on our InboundDir, we are Tamsweld", TamsweldIdentity(),
       "Fernwick\r\nb.log\r\n/in/\r\n", true},
      {"three lines, Tamsweld on our OutboundDir", FernwickIdentity(),
       "Tamsweld\r\nb.log\r\n/out/\r\n", true},
      {"three lines, nothing shared", HolmgateIdentity(), "Tamsweld\r\nb.log\r\n/x/\r\n",
       false},
      {"three lines, same log", FernwickIdentity(), "Tamsweld\r\ntm.log\r\n/x/\r\n", true},
      {"log differs in case", FernwickIdentity(), "Tamsweld\r\nTM.log\r\n/x/\r\n", false},
      {"LF line ends", FernwickIdentity(), "Holmgate\nb.log\n/x/\n/soup/\n", true},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    LiveMarker other(dir, "TMAlive.001", c.other_marker);
    Rig rig(dir, c.us);
    rig.process.on_pause = [&](int n) {
      if (n == 2) other.End();
    };
    rig.coordination.StartCoordination(c.us.name, "tm.log");
    EXPECT_EQ(rig.coordination.TaskNumber(), 2) << c.label;
    EXPECT_EQ(rig.sink.text.find("Waiting for task 1 to finish ") != std::string::npos,
              c.conflict)
        << c.label << "\n" << rig.sink.text;
    EXPECT_EQ(rig.process.pauses, c.conflict ? 2 : 0) << c.label;
  }
}

// The new number is one above the highest found, 3 + 1 = 4; the free number 2 is not filled. The
// log is shared with task 3 only, so task 1 is never waited for. Each pause prints a dot, three
// here. Off a terminal, 68 blanks put the task number at column 69 instead of cursor movements.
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

// The text takes columns 1 to 29, so dots 1 to 45 fill columns 30 to 74 and leave the cursor at
// 75. The run then goes back to column 30, clears the rest and prints dots 46 to 50. When the
// other run ends, the whole line is cleared.
TEST(RunCoordinationTest, WaitingDotsWrapBackAtColumn74OnATerminal) {
  ScratchDir dir;
  LiveMarker other(dir, "TMAlive.001", kFernwickLines);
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
  // The other run's end is noticed only at the next look, so the pause bounds how long this run
  // idles for nothing.
  EXPECT_LE(RunCoordination::kPauseMilliseconds, 1000);
}

// dir.Write leaves plain files without a lock. Marker 007 names the same log and directories as
// this run, yet there is no pause, because no live run holds it. It still counts for the
// numbering: 7 + 1 = 8.
TEST(RunCoordinationTest, MarkerNamesAreSearchedCaseBlindAndNonNumbersWarn) {
  ScratchDir dir;
  dir.Write("TMAlive.abc", "");
  dir.Write("tmalive.007", kFernwickLines);
  Rig rig(dir, FernwickIdentity());
  rig.coordination.StartCoordination("Fernwick", "tm.log");
  EXPECT_NE(rig.sink.text.find("General.Number: Error in abc\n"), std::string::npos)
      << rig.sink.text;
  EXPECT_EQ(rig.coordination.TaskNumber(), 8);
  EXPECT_EQ(rig.process.pauses, 0);
}

// The blind search suggests number 1, but that name exists and can't be linked again, so the run
// moves on to 2. Comparing the content of marker 001 proves that the other run's marker was not
// overwritten on the way.
TEST(RunCoordinationTest, ANumberTakenMeanwhileMakesTheRunTakeTheNext) {
  ScratchDir dir;
  LiveMarker other(dir, "TMAlive.001", "Tamsweld\r\nother.log\r\n/x/\r\n");
  LateSearchFileSystem late;
  Rig rig(dir, FernwickIdentity(), false, &late);
  rig.coordination.StartCoordination("Fernwick", "tm.log");
  EXPECT_EQ(rig.coordination.TaskNumber(), 2);
  EXPECT_EQ(dir.Read("TMAlive.001"), "Tamsweld\r\nother.log\r\n/x/\r\n");
  EXPECT_EQ(dir.Read("TMAlive.002"), kFernwickLines);
}

TEST(RunCoordinationTest, MarkerIsCompleteAndLockedWhenItAppears) {
  // Another run reading a marker that is still being written would find no
  // conflict and work beside this one.
  ScratchDir dir;
  LinkWatchingFileSystem fs;
  Rig rig(dir, FernwickIdentity(), false, &fs);
  rig.coordination.StartCoordination("Fernwick", "tm.log");
  EXPECT_EQ(fs.content_at_link, kFernwickLines);
  EXPECT_TRUE(fs.locked_at_link);
  // The temporary name is gone: only the marker is left.
  std::vector<std::string> names;
  // Lists the whole directory, so a leftover under whatever temporary name would show. The log is
  // only named in the marker and not created here.
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    names.push_back(e.path().filename());
  }
  EXPECT_EQ(names, std::vector<std::string>{"TMAlive.001"});
}

// 255 is the highest number, and the next one is taken from above the highest in use, so the run
// has to wait although lower numbers are free. The marker shares nothing with this run: the wait
// is for the number alone. Once it is gone the directory is empty and numbering starts at 1 again,
// which is not shown.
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

// The lock tells a live run from a dead one: a marker without a lock is removed, whatever it says,
// and its run is not waited for. The new number stays 2, because it was chosen while marker 001
// still counted. In the middle row the shared directories cause the wait, as the log is empty, and
// the lock is freed at the second pause while the file stays.
TEST(RunCoordinationTest, MarkerOfARunThatEndedWithoutRemovingItIsTakenOver) {
  struct Case {
    const char* label;
    std::string lines;
    int killed_at_pause;  // 0: no lock from the start
    int pauses;
  } cases[] = {
      {"found unlocked", kFernwickLines, 0, 0},
      {"killed while we wait", kFernwickLines, 2, 2},
      // Markers appear complete and locked, so an empty free one is stale.
      {"empty and unlocked", "", 0, 0},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    LiveMarker other(dir, "TMAlive.001", c.lines);
    if (c.killed_at_pause == 0) other.Kill();
    Rig rig(dir, FernwickIdentity());
    // Pauses are counted from 1, so a row with 0 never gets here and is killed before the start
    // instead.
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

// A name already taken sends the run to the next number, but a missing directory would fail for
// every number. It has to end the run with the system's own error instead of a search without end.
TEST(RunCoordinationTest, MarkerThatCannotBeCreatedIsARunFailure) {
  ScratchDir dir;
  Rig rig(dir, FernwickIdentity());
  rig.run.config.StartDir = dir / "missing/";
  // Caught by hand rather than with EXPECT_THROW, so that the code and the system error can be
  // compared.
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
