// The power-cut double is what the no-loss, no-duplicate tests stand on: if
// it kept something a real disk may forget, or cut after the step instead
// of before it, those tests would pass for code that loses messages.
#include "support/power_cut_file_system.h"

#include <errno.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "runtime/run_failure.h"

namespace tarnmere {
namespace {

using testing::PowerCutFileSystem;
using testing::PowerCutNow;
using Files = std::map<std::string, std::string>;

// Every regular file under dir with its current bytes.
Files AllFiles(PowerCutFileSystem& fs, const std::string& dir = "/") {
  Files files;
  for (const std::string& name : fs.ListDir(dir)) {
    // The root is left out of the prefix, or its entries would come out as "//in" and not match
    // the expected keys.
    std::string path = (dir == "/" ? "" : dir) + "/" + name;
    if (fs.IsDirectory(path)) {
      files.merge(AllFiles(fs, path));
    } else {
      files[path] = fs.Read(path).value();
    }
  }
  return files;
}

// Closing is not syncing: with sync false the bytes are visible afterwards but still lost in a
// cut. The new name of a created file is not durable in either case, as its directory is not
// synced here.
void AppendTo(FileSystem& fs, const std::string& path, const std::string& bytes, bool sync) {
  auto out = fs.OpenAppend(path, true);
  ASSERT_TRUE(out);
  ASSERT_TRUE(out->Append(bytes));
  if (sync) {
    ASSERT_TRUE(out->Sync());
  }
  ASSERT_TRUE(out->Close());
}

// The common start: two directories and one file that outlive a cut. None of these calls counts as
// a step, so steps() is still 0 afterwards.
void Prepare(PowerCutFileSystem& fs) {
  fs.MakeDirectory("/in");
  fs.MakeDirectory("/out");
  fs.PutDurable("/in/a", "old");
}

// Each case is compared twice: before the cut the running program must see all its changes, after
// it only those that were synced. File data and directory entries become durable separately, by
// Sync and by SyncDirectory.
TEST(PowerCutFileSystemTest, CutKeepsOnlyWhatWasMadeDurable) {
  struct Case {
    const char* name;
    std::function<void(PowerCutFileSystem&)> act;
    Files before_cut;
    Files after_cut;
  };
  const Case cases[] = {
      {"unsynced append", [](auto& fs) { AppendTo(fs, "/in/a", "+new", false); },
       {{"/in/a", "old+new"}}, {{"/in/a", "old"}}},
      {"synced append", [](auto& fs) { AppendTo(fs, "/in/a", "+new", true); },
       {{"/in/a", "old+new"}}, {{"/in/a", "old+new"}}},
      {"sync through another handle of the file",
       [](auto& fs) {
         // Sync belongs to the file, not to the handle: bytes appended through writer are made
         // durable by syncer, although that handle wrote nothing.
         auto writer = fs.OpenAppend("/in/a", false);
         auto syncer = fs.OpenExisting("/in/a");
         ASSERT_TRUE(writer && syncer);
         ASSERT_TRUE(writer->Append("+new") && syncer->Sync());
       },
       {{"/in/a", "old+new"}}, {{"/in/a", "old+new"}}},
      {"new file synced, its directory not",
       [](auto& fs) { AppendTo(fs, "/in/b", "b", true); },
       {{"/in/a", "old"}, {"/in/b", "b"}}, {{"/in/a", "old"}}},
      {"new file and its directory synced",
       [](auto& fs) {
         AppendTo(fs, "/in/b", "b", true);
         fs.SyncDirectory("/in");
       },
       {{"/in/a", "old"}, {"/in/b", "b"}}, {{"/in/a", "old"}, {"/in/b", "b"}}},
      {"directory synced, new file's data not",
       [](auto& fs) {
         // The reverse of the case before: the name is durable but the data is not, so the file
         // comes back empty instead of missing.
         AppendTo(fs, "/in/b", "b", false);
         fs.SyncDirectory("/in");
       },
       {{"/in/a", "old"}, {"/in/b", "b"}}, {{"/in/a", "old"}, {"/in/b", ""}}},
      {"rename, directory not synced", [](auto& fs) { ASSERT_TRUE(fs.Rename("/in/a", "/in/c")); },
       {{"/in/c", "old"}}, {{"/in/a", "old"}}},
      {"rename, directory synced",
       [](auto& fs) {
         ASSERT_TRUE(fs.Rename("/in/a", "/in/c"));
         fs.SyncDirectory("/in");
       },
       {{"/in/c", "old"}}, {{"/in/c", "old"}}},
      {"rename across directories, only the target synced",
       [](auto& fs) {
         // The new entry in /out is durable, the removal from /in is not. After the cut the file
         // stands under both names, which is how a moved message can turn up twice.
         ASSERT_TRUE(fs.Rename("/in/a", "/out/a"));
         fs.SyncDirectory("/out");
       },
       {{"/out/a", "old"}}, {{"/in/a", "old"}, {"/out/a", "old"}}},
      {"rename onto another name of the same file",
       [](auto& fs) {
         int error = 0;
         // After the link both names mean one file, and a POSIX rename between two such names does
         // nothing. Both must therefore remain, even before the cut.
         ASSERT_TRUE(fs.Link("/in/a", "/in/b", &error));
         fs.SyncDirectory("/in");
         ASSERT_TRUE(fs.Rename("/in/a", "/in/b"));
       },
       {{"/in/a", "old"}, {"/in/b", "old"}}, {{"/in/a", "old"}, {"/in/b", "old"}}},
      {"remove, directory not synced", [](auto& fs) { ASSERT_TRUE(fs.Remove("/in/a")); }, {},
       {{"/in/a", "old"}}},
      {"remove, directory synced",
       [](auto& fs) {
         ASSERT_TRUE(fs.Remove("/in/a"));
         fs.SyncDirectory("/in");
       },
       {}, {}},
      {"link, directory not synced",
       [](auto& fs) {
         int error = 0;
         ASSERT_TRUE(fs.Link("/in/a", "/in/b", &error));
       },
       {{"/in/a", "old"}, {"/in/b", "old"}}, {{"/in/a", "old"}}},
      {"truncate after the last sync",
       [](auto& fs) {
         // Truncation is lost like an append: "old" shrinks to "o" for the running program, and
         // the cut brings the synced three bytes back.
         auto out = fs.OpenAppend("/in/a", false);
         ASSERT_TRUE(out && out->Truncate(1));
       },
       {{"/in/a", "o"}}, {{"/in/a", "old"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PowerCutFileSystem fs;
    Prepare(fs);
    c.act(fs);
    EXPECT_EQ(AllFiles(fs), c.before_cut);
    fs.PowerCut();
    EXPECT_EQ(AllFiles(fs), c.after_cut);
  }
}

// Traced for n = 3: "1" and "2" are written, the third Append throws before it writes, steps() is
// 2 and the file holds "old12", 3 + 3 - 1 = 5 bytes. With n = 5 the four appends end before the
// chosen step, so nothing is thrown.
TEST(PowerCutFileSystemTest, CutHitsTheChosenStepAndNoLaterOne) {
  const std::string chunks[] = {"1", "2", "3", "4"};
  for (uint64_t n = 1; n <= 5; ++n) {
    SCOPED_TRACE(n);
    PowerCutFileSystem fs;
    Prepare(fs);
    auto out = fs.OpenAppend("/in/a", false);  // opening an existing file is no step
    ASSERT_TRUE(out);
    fs.CutAtStep(n);
    std::string written = "old";
    try {
      for (const std::string& chunk : chunks) {
        ASSERT_TRUE(out->Append(chunk));
        // Reached only when Append has returned, so written never holds the chunk that was cut.
        written += chunk;
      }
      // Getting here means that no append threw, which is right only for the last n.
      EXPECT_EQ(n, 5u) << "no cut";
    } catch (const PowerCutNow& cut) {
      EXPECT_EQ(cut.step, n);
    }
    EXPECT_EQ(fs.steps(), n - 1);
    EXPECT_EQ(fs.Read("/in/a"), written);
    EXPECT_EQ(written.size(), 3 + n - 1);
  }
}

// A run set up with a step of every kind pending: an unsynced append, an
// open output file, a new file whose directory was not synced.
struct Rig {
  // Declared before out, so the open file is destroyed while its file system still exists.
  PowerCutFileSystem fs;
  std::unique_ptr<OutputFile> out;
  Rig() {
    Prepare(fs);
    // The data is synced but the entry in /in is not, so this file vanishes in a cut unless a
    // directory sync comes first.
    AppendTo(fs, "/in/fresh", "f", true);
    out = fs.OpenAppend("/in/a", false);
    EXPECT_TRUE(out && out->Append("+pending"));
  }
};

TEST(PowerCutFileSystemTest, EveryKindOfStepIsCutBeforeItHappens) {
  struct Case {
    const char* name;
    std::function<void(Rig&)> step;
  };
  const Case cases[] = {
      {"append", [](Rig& r) { r.out->Append("x"); }},
      {"sync", [](Rig& r) { r.out->Sync(); }},
      {"truncate", [](Rig& r) { r.out->Truncate(0); }},
      {"close", [](Rig& r) { r.out->Close(); }},
      {"open creating", [](Rig& r) { r.fs.OpenAppend("/in/new", true); }},
      {"create exclusive", [](Rig& r) { r.fs.CreateExclusive("/in/new"); }},
      {"remove", [](Rig& r) { r.fs.Remove("/in/a"); }},
      {"rename", [](Rig& r) { r.fs.Rename("/in/a", "/in/fresh"); }},
      {"link", [](Rig& r) { r.fs.Link("/in/a", "/in/b", nullptr); }},
      {"directory sync", [](Rig& r) { r.fs.SyncDirectory("/in"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Three equal rigs: one is left alone for comparison, one shows that the operation counts as
    // exactly one step, and one is cut at that step. All have the same step count after setup, so
    // the number taken from stepped fits cut as well.
    Rig untouched, stepped, cut;
    uint64_t before = stepped.fs.steps();
    c.step(stepped);
    EXPECT_EQ(stepped.fs.steps(), before + 1) << "counts as one step";

    // CutAtStep takes the absolute step number, counted from the creation of the file system, not
    // a distance from now.
    cut.fs.CutAtStep(before + 1);
    EXPECT_THROW(c.step(cut), PowerCutNow);
    EXPECT_EQ(cut.fs.steps(), before);
    EXPECT_EQ(AllFiles(cut.fs), AllFiles(untouched.fs));
    cut.fs.PowerCut();
    untouched.fs.PowerCut();
    // The comparison before the cut cannot notice a sync, as that changes no visible bytes. Had
    // the sync taken hold, /in/a would now read "old+pending" instead of "old"; had the directory
    // sync, /in/fresh would still be there.
    EXPECT_EQ(AllFiles(cut.fs), AllFiles(untouched.fs));
  }
}

// Follows one rig through three states: cut but still unwinding, where changes are refused with
// EIO and reads still work; power back, with only durable data left; and new work through a new
// handle.
TEST(PowerCutFileSystemTest, NothingChangesUntilPowerReturnsAndOldHandlesStayDead) {
  Rig r;
  auto in = r.fs.OpenRead("/in/a");
  ASSERT_TRUE(in);
  Files at_cut = AllFiles(r.fs);
  r.fs.CutAtStep(r.fs.steps() + 1);
  EXPECT_THROW(r.out->Append("x"), PowerCutNow);

  // Cleanup during the unwinding: no effect, no second throw.
  EXPECT_FALSE(r.out->Append("y"));
  EXPECT_EQ(r.out->error(), EIO);
  EXPECT_FALSE(r.fs.Remove("/in/a"));
  int error = 0;
  EXPECT_FALSE(r.fs.OpenAppend("/in/new", true, &error));
  EXPECT_EQ(error, EIO);
  EXPECT_EQ(AllFiles(r.fs), at_cut);

  r.fs.PowerCut();
  EXPECT_EQ(AllFiles(r.fs), (Files{{"/in/a", "old"}}));
  EXPECT_FALSE(r.out->Append("z"));
  EXPECT_EQ(r.out->error(), EIO);
  EXPECT_FALSE(r.out->Sync());
  EXPECT_FALSE(r.out->IsStillAt("/in/a"));
  char buf[8];
  // A read of 0 bytes could also mean the end of the file; only error() tells the dead handle
  // apart.
  EXPECT_EQ(in->Read(buf, sizeof buf), 0u);
  EXPECT_EQ(in->error(), EIO);
  // A fresh handle works, and the cut does not strike a second time.
  AppendTo(r.fs, "/in/a", "+again", false);
  EXPECT_EQ(r.fs.Read("/in/a"), "old+again");
}

// The gateway's way of replacing a file: never a half-written file under
// the name, and the new content once the directory sync is done.
TEST(PowerCutFileSystemTest, TempFileReplacementSurvivesACutAtAnyStep) {
  auto replace = [](PowerCutFileSystem& fs) {
    int error = 0;
    ASSERT_TRUE(WriteTempFile(fs, "/in/a.tmp", "new", &error));
    ASSERT_TRUE(fs.Rename("/in/a.tmp", "/in/a"));
    // Must come last: until the directory is synced, a cut may bring the old file back under the
    // name.
    fs.SyncDirectory("/in");
  };
  auto later_work = [](PowerCutFileSystem& fs) {
    AppendTo(fs, "/out/log", "line", true);
    fs.SyncDirectory("/out");
  };
  // A run without a cut finds the step numbers: replaced is the last step of the replacement,
  // total the last of all.
  PowerCutFileSystem counting;
  Prepare(counting);
  replace(counting);
  const uint64_t replaced = counting.steps();
  later_work(counting);
  const uint64_t total = counting.steps();
  // Without steps after the replacement, the strict check for "new" below would never run.
  ASSERT_GT(total, replaced);

  for (uint64_t n = 1; n <= total; ++n) {
    SCOPED_TRACE(n);
    PowerCutFileSystem fs;
    Prepare(fs);
    fs.CutAtStep(n);
    EXPECT_THROW(
        {
          replace(fs);
          later_work(fs);
        },
        PowerCutNow);
    fs.PowerCut();
    std::optional<std::string> a = fs.Read("/in/a");
    // A cut at n = replaced strikes before the directory sync, so "old" is still allowed there.
    // From replaced + 1 on the sync has happened and only "new" will do.
    if (n > replaced) {
      EXPECT_EQ(a, "new");
    } else {
      // An empty, partial or missing file fails here: an empty optional equals neither string.
      EXPECT_TRUE(a == "old" || a == "new") << a.value_or("(missing)");
    }
  }
}

TEST(PowerCutFileSystemTest, FullDiskWritesWhatFits) {
  PowerCutFileSystem fs;
  Prepare(fs);
  auto out = fs.OpenAppend("/in/a", false);
  ASSERT_TRUE(out);
  // The five bytes are shared by the appends that follow: "abc" takes three, "defg" gets only "de"
  // in and fails, and "h" finds no room. A failed append can thus leave part of its bytes behind.
  fs.FailAppendsAfter(5, ENOSPC);
  EXPECT_TRUE(out->Append("abc"));
  EXPECT_FALSE(out->Append("defg"));
  EXPECT_EQ(out->error(), ENOSPC);
  EXPECT_FALSE(out->Append("h"));
  EXPECT_EQ(fs.Read("/in/a"), "oldabcde");
}

// An operation that is refused must not use up a step number, or the cuts chosen by number would
// shift. The successful forms of these calls do count.
TEST(PowerCutFileSystemTest, RefusedCallsReportErrnoAndAreNoSteps) {
  struct Case {
    const char* name;
    std::function<std::unique_ptr<OutputFile>(PowerCutFileSystem&, int*)> open;
    int expected;
  };
  const Case cases[] = {
      {"create in a missing directory",
       [](auto& fs, int* e) { return fs.OpenAppend("/nowhere/x", true, e); }, ENOENT},
      {"append to a missing file without create",
       [](auto& fs, int* e) { return fs.OpenAppend("/in/x", false, e); }, ENOENT},
      {"exclusive create of an existing file",
       [](auto& fs, int* e) { return fs.CreateExclusive("/in/a", e); }, EEXIST},
      {"create in a read-only directory",
       [](auto& fs, int* e) { return fs.CreateExclusive("/out/x", e); }, EROFS},
      {"append in a read-only directory",
       [](auto& fs, int* e) { return fs.OpenAppend("/out/log", true, e); }, EROFS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PowerCutFileSystem fs;
    Prepare(fs);
    fs.FailOpenFor("/out/", EROFS);
    int error = 0;
    EXPECT_FALSE(c.open(fs, &error));
    EXPECT_EQ(error, c.expected);
    EXPECT_EQ(fs.steps(), 0u);
    EXPECT_EQ(AllFiles(fs), (Files{{"/in/a", "old"}}));
  }
  PowerCutFileSystem fs;
  Prepare(fs);
  int error = 0;
  EXPECT_FALSE(fs.Link("/in/a", "/in/a", &error));
  EXPECT_EQ(error, EEXIST);
  EXPECT_FALSE(fs.Rename("/in/a", "/nowhere/a"));
  EXPECT_FALSE(fs.Remove("/in/none"));
  EXPECT_EQ(fs.steps(), 0u);
}

TEST(PowerCutFileSystemTest, LookupsFollowTheCurrentState) {
  PowerCutFileSystem fs;
  Prepare(fs);
  fs.PutDurable("/in/B.PKT", "12345", 700);
  fs.MakeDirectory("/in/sub");
  ASSERT_TRUE(fs.SetCurrentDir("/in/sub"));
  EXPECT_FALSE(fs.SetCurrentDir("/missing"));
  EXPECT_EQ(fs.CurrentDir(), "/in/sub");

  bool ok = false;
  // ".." starts from the current directory /in/sub and so means /in. The names come in byte order,
  // capitals first, and include directories.
  EXPECT_EQ(fs.Find("..", "*", &ok), (std::vector<std::string>{"B.PKT", "a", "sub"}));
  EXPECT_TRUE(ok);
  EXPECT_EQ(fs.Find("/in", "b.pkt", &ok), std::vector<std::string>{"B.PKT"});
  // ok separates a missing directory from one in which nothing matches.
  fs.Find("/in/none", "*", &ok);
  EXPECT_FALSE(ok);

  FileInfo info;
  ASSERT_TRUE(fs.Stat("../B.PKT", &info));
  EXPECT_TRUE(info.regular);
  EXPECT_EQ(info.size, 5u);
  EXPECT_EQ(info.modified, 700);
  ASSERT_TRUE(fs.Stat("/in/sub", &info));
  EXPECT_FALSE(info.regular);
  EXPECT_FALSE(fs.OpenRead("/in/sub"));
  EXPECT_FALSE(fs.OpenRead("/in/none"));

  auto held = fs.OpenExisting("/in/a");
  ASSERT_TRUE(held);
  EXPECT_TRUE(held->IsStillAt("../a"));
  ASSERT_TRUE(fs.Rename("/in/B.PKT", "/in/a"));
  // The handle stays with the file it opened. The rename put another file under that name, so the
  // same path no longer leads to it.
  EXPECT_FALSE(held->IsStillAt("/in/a"));
  EXPECT_EQ(fs.Read("/in/a"), "12345");
  EXPECT_FALSE(fs.Exists("/in/B.PKT"));

  auto reader = fs.OpenRead("/in/a");
  ASSERT_TRUE(reader);
  EXPECT_TRUE(reader->TryLock());
  fs.LockedByOther("/in/a");
  EXPECT_FALSE(reader->TryLock());
}

}  // namespace
}  // namespace tarnmere
