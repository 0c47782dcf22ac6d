// The packet loop with fernwick's SOUP writer on a file system that forgets
// everything not made durable: a power cut at any step of a run, then a
// normal run, must leave every message in the SOUP packet exactly once.
// Removing any sync that this rests on makes the sweep fail.
#include "fidonet/packet_loop.h"

#include <gtest/gtest.h>

#include <set>

#include "core/bytes.h"
#include "fidonet/packet_journal.h"
#include "fidonet/packet_reader.h"
#include "soup/soup_format.h"
#include "support/packet_builder.h"
#include "runtime/file_system_wrapper.h"
#include "runtime/run_failure.h"
#include "support/power_cut_file_system.h"
#include "support/site_run.h"
#include "test_support.h"
#include "tointernet/fernwick_flow.h"

namespace tarnmere {
namespace {

using fixtures::PacketBuilder;
using testing::FakeRuntime;
using testing::PowerCutFileSystem;
using testing::PowerCutNow;

constexpr int64_t kNow = 2000000000;  // long after the packets were written

// Subjects and Message-IDs of a binary-framed SOUP file; false when the
// framing is broken.
bool ReadSoup(const std::string& file, std::multiset<std::string>* subjects,
              std::multiset<std::string>* ids) {
  size_t pos = 0;
  while (pos < file.size()) {
    if (file.size() - pos < 4) return false;
    uint32_t len = GetBe32(file, pos);
    if (pos + 4 + len > file.size()) return false;
    std::string m = file.substr(pos + 4, len);
    auto field = [&m](const std::string& name) {
      size_t s = m.find("\n" + name);
      if (s == std::string::npos) return std::string("?");
      s += name.size() + 1;
      return m.substr(s, m.find('\n', s) - s);
    };
    subjects->insert(field("Subject: "));
    ids->insert(field("Message-ID: "));
    pos += 4 + len;
  }
  return true;
}

class PowerCutTest : public ::testing::Test {
 protected:
  // A fresh site: two packets for the gate, one not for it. With
  // mail_first, all netmail comes first (two messages, one checkpoint
  // interval) and only echomail follows; with damaged_first, the first
  // packet has no packet end and is kept as 0.BAD.
  void NewSite(bool mail_first = false, bool damaged_first = false) {
    damaged_first_ = damaged_first;
    fs_ = std::make_unique<PowerCutFileSystem>();
    for (const char* d : {"/site", "/site/out", "/site/soup"}) fs_->MakeDirectory(d);
    for (int p = 0; p < 2; ++p) {
      PacketBuilder b;
      b.Origin({2, 280, 5, 0}).Destination({2, 280, 2, 0});
      for (int i = 0; i < 5; ++i) {
        std::string subject = std::string("p").append(std::to_string(p)).append("m").append(
            std::to_string(i));
        if (mail_first ? p == 1 || i >= 2 : i % 2) {
          b.Echomail("FIDO.TEST", "All", "Bo", subject, "text\r");
        } else {
          b.Netmail("jo@host.org", "Bo", subject, "text\r");
        }
      }
      fs_->PutDurable("/site/out/" + std::to_string(p) + ".pkt",
                      b.Bytes(/*end_marker=*/!(damaged_first && p == 0)));
    }
    PacketBuilder other;
    other.Origin({2, 280, 5, 0}).Destination({2, 280, 9, 0}).Netmail("x", "y", "z", "t\r");
    fs_->PutDurable("/site/out/other.pkt", other.Bytes());
  }
  // One run of the conversion, as the program does it (on fs_ unless
  // another file system is given); true when it kept messages for later.
  bool RunOnce(FileSystem* other = nullptr) {
    testing::SiteRun site(FernwickIdentity(), other ? *other : *fs_, kNow);
    FernwickFlow flow(site.run, 64);
    flow.Convert(/*checkpoint_interval=*/2);
    output_ += site.output();
    return site.run.KeptForLater();
  }
  // Every message exactly once, every Message-ID different, every file
  // whole, the packets for the gate gone and the other one left.
  void ExpectExactlyOnce(const std::string& context) {
    std::multiset<std::string> subjects, ids;
    for (const char* f : {"/site/soup/mail.msg", "/site/soup/news.msg"}) {
      std::optional<std::string> bytes = fs_->Read(f);
      ASSERT_TRUE(bytes) << context << ": " << f << " missing\n" << output_;
      ASSERT_TRUE(ReadSoup(*bytes, &subjects, &ids)) << context << ": " << f << " cut";
    }
    std::multiset<std::string> expected;
    for (const char* s : {"p0m0", "p0m1", "p0m2", "p0m3", "p0m4", "p1m0", "p1m1", "p1m2",
                          "p1m3", "p1m4"}) {
      expected.insert(s);
    }
    EXPECT_EQ(subjects, expected) << context << "\n" << output_;
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size()) << context;
    EXPECT_EQ(fs_->Read("/site/soup/REPLIES"),
              std::optional<std::string>("mail\tmail\tb\nnews\tnews\tB\n"))
        << context;
    EXPECT_EQ(fs_->ListDir("/site/out"),
              (damaged_first_ ? std::vector<std::string>{"0.BAD", "other.pkt"}
                              : std::vector<std::string>{"other.pkt"}))
        << context;
    for (const std::string& name : fs_->ListDir("/site")) {
      EXPECT_NE(name.rfind("TMJournal.", 0), 0u) << context << ": " << name << " left";
    }
  }

  // A power cut at every step of a run on a fresh site, then a normal run.
  void SweepCuts(bool mail_first, bool damaged_first) {
    NewSite(mail_first, damaged_first);
    RunOnce();
    ExpectExactlyOnce("no cut");
    const uint64_t steps = fs_->steps();
    ASSERT_GT(steps, 50u);
    for (uint64_t n = 1; n <= steps && !HasFailure(); ++n) {
      NewSite(mail_first, damaged_first);
      output_.clear();
      fs_->CutAtStep(n);
      EXPECT_THROW(RunOnce(), PowerCutNow) << "step " << n;
      fs_->PowerCut();
      RunOnce();
      ExpectExactlyOnce("cut at step " + std::to_string(n));
    }
  }
  // The state line of the journal of packet, or "" when it has none.
  std::string JournalState(const std::string& packet) {
    for (const std::string& name : fs_->ListDir("/site")) {
      if (name.rfind("TMJournal.", 0) != 0 || name.size() != 26) continue;
      std::string text = *fs_->Read("/site/" + name);
      if (text.find("Packet " + packet + "\r\n") == std::string::npos) continue;
      size_t s = text.find("State ");
      return text.substr(s + 6, text.find('\r', s) - s - 6);
    }
    return "";
  }
  // True when a journal records packet as converted whole: its own, done,
  // or a later packet's, naming it among the packets of its checkpoint.
  bool RecordedAsConverted(const std::string& packet) {
    if (JournalState(packet) == "done") return true;
    for (const std::string& name : fs_->ListDir("/site")) {
      if (name.rfind("TMJournal.", 0) != 0 || name.size() != 26) continue;
      const std::string text = *fs_->Read("/site/" + name);
      for (size_t at = 0; at < text.size(); at = text.find('\n', at) + 1) {
        const std::string line = text.substr(at, text.find('\r', at) - at);
        if (line.rfind("Converted ", 0) == 0 && line.ends_with(" " + packet)) return true;
        if (text.find('\n', at) == std::string::npos) break;
      }
    }
    return false;
  }

  std::unique_ptr<PowerCutFileSystem> fs_;
  std::string output_;
  bool damaged_first_ = false;
};

TEST_F(PowerCutTest, PowerCutAtAnyStepLosesAndRepeatsNothing) { SweepCuts(false, false); }

// A power cut during the rerun itself, after a first cut: recovery must
// itself be safe to repeat.
TEST_F(PowerCutTest, PowerCutDuringRecoveryIsRecoveredToo) {
  NewSite();
  RunOnce();
  const uint64_t steps = fs_->steps();
  for (uint64_t first = 7; first <= steps; first += 11) {
    for (uint64_t second = 1; second <= 12; ++second) {
      NewSite();
      output_.clear();
      fs_->CutAtStep(first);
      EXPECT_THROW(RunOnce(), PowerCutNow);
      fs_->PowerCut();
      fs_->CutAtStep(fs_->steps() + second);
      try {
        RunOnce();
      } catch (const PowerCutNow&) {
      }
      fs_->PowerCut();
      RunOnce();
      ExpectExactlyOnce("cuts at " + std::to_string(first) + " and then +" +
                        std::to_string(second));
      if (HasFailure()) return;
    }
  }
}

// A journal an earlier version left mid-packet fingerprints the packet
// with FNV-1a: the packet is still recognised and carried on after its
// last recorded message, never converted again from its start.
TEST_F(PowerCutTest, JournalWithTheOlderFingerprintIsCarriedOn) {
  NewSite();
  RunOnce();
  const uint64_t steps = fs_->steps();
  int cases = 0;
  for (uint64_t n = 1; n <= steps && !HasFailure(); ++n) {
    NewSite();
    output_.clear();
    fs_->CutAtStep(n);
    EXPECT_THROW(RunOnce(), PowerCutNow);
    fs_->PowerCut();
    PacketJournal journal(*fs_, "/site/");
    const std::string path = journal.PathFor("/site/out/0.pkt");
    std::optional<std::string> text = fs_->Read(path);
    std::optional<JournalRecord> r = text ? DecodeJournal(*text) : std::nullopt;
    if (!r || r->state != JournalState::kConverting || r->messages == 0 || !fs_->Read(r->packet)) {
      continue;
    }
    ++cases;
    PacketReader reader(*fs_, 64);
    ASSERT_TRUE(reader.OpenPacket(r->packet));
    reader.SetHashKind(FingerprintKind::kFnv64);
    ASSERT_TRUE(reader.SkipTo(r->offset));
    r->prefix_hash = reader.PrefixHash();
    r->hash_kind = FingerprintKind::kFnv64;
    reader.ClosePacket();
    const std::string older = EncodeJournal(*r);
    ASSERT_EQ(older.find("Fingerprint"), std::string::npos);
    fs_->PutDurable(path, older);
    RunOnce();
    EXPECT_EQ(output_.find("changed since"), std::string::npos) << output_;
    ExpectExactlyOnce("older journal after a cut at step " + std::to_string(n));
  }
  EXPECT_GT(cases, 0);
}

TEST_F(PowerCutTest, FullDiskStopsAndTheNextRunCarriesOn) {
  for (uint64_t budget : {0, 300, 1500, 4000}) {
    NewSite();
    output_.clear();
    fs_->FailAppendsAfter(budget, ENOSPC);
    RunOnce();
    EXPECT_NE(output_.find("No space left on device"), std::string::npos) << output_;
    fs_->FailAppendsAfter(UINT64_MAX, 0);
    RunOnce();
    ExpectExactlyOnce("budget " + std::to_string(budget));
  }
}

TEST_F(PowerCutTest, PacketThatCannotBeRemovedIsNotConvertedTwice) {
  NewSite();
  // The FidoNet software gave the gate no right to remove packets.
  struct NoRemove : PowerCutFileSystem {
    bool Remove(const std::string& path) override {
      return path.find(".pkt") == std::string::npos && PowerCutFileSystem::Remove(path);
    }
  };
  auto fs = std::make_unique<NoRemove>();
  for (const char* d : {"/site", "/site/out", "/site/soup"}) fs->MakeDirectory(d);
  PacketBuilder b;
  b.Origin({2, 280, 5, 0}).Destination({2, 280, 2, 0}).Netmail("jo@host.org", "Bo", "once", "x\r");
  fs->PutDurable("/site/out/a.pkt", b.Bytes());
  fs_ = std::move(fs);
  RunOnce();
  RunOnce();
  EXPECT_NE(output_.find("Could not delete a.pkt; it will not be converted again"),
            std::string::npos);
  EXPECT_NE(output_.find("a.pkt was converted by an earlier run and still cannot be deleted"),
            std::string::npos)
      << output_;
  std::multiset<std::string> subjects, ids;
  ASSERT_TRUE(ReadSoup(fs_->Read("/site/soup/mail.msg").value_or("\x01"), &subjects, &ids));
  EXPECT_EQ(subjects, (std::multiset<std::string>{"once"}));

  // A new packet under the same name is a new packet.
  PacketBuilder c;
  c.Origin({2, 280, 5, 0}).Destination({2, 280, 2, 0}).Netmail("jo@host.org", "Bo", "new", "y\r");
  fs_->PutDurable("/site/out/a.pkt", c.Bytes());
  RunOnce();
  subjects.clear();
  ASSERT_TRUE(ReadSoup(fs_->Read("/site/soup/mail.msg").value_or("\x01"), &subjects, &ids));
  EXPECT_EQ(subjects, (std::multiset<std::string>{"once", "new"}));
}

// All netmail first, then only echomail: REPLIES, made with the first
// netmail, is never listed again, and a checkpoint falls before the first
// echomail makes another file in the SOUP directory.
TEST_F(PowerCutTest, PowerCutAtAnyStepWithMailBeforeNews) { SweepCuts(true, false); }

// A damaged packet is kept as .BAD; that rename must be durable before its
// journal goes.
TEST_F(PowerCutTest, PowerCutAtAnyStepWithADamagedPacket) { SweepCuts(false, true); }

// A .BAD kept by an earlier run is never replaced, not even when it only
// appears after the loop looked for a free name (a file system that never
// admits to one shows that no look-then-rename is left).
TEST_F(PowerCutTest, KeptPacketNeverReplacesAnEarlierOne) {
  NewSite(/*mail_first=*/false, /*damaged_first=*/true);
  struct BadAppearsLate : FileSystemWrapper {
    using FileSystemWrapper::FileSystemWrapper;
    bool Exists(const std::string& path) override {
      return path.find(".BA") == std::string::npos && FileSystemWrapper::Exists(path);
    }
  };
  fs_->PutDurable("/site/out/0.BAD", "kept earlier");
  fs_->PutDurable("/site/out/0.BA1", "kept earlier too");
  BadAppearsLate late(*fs_);
  RunOnce(&late);
  EXPECT_EQ(fs_->Read("/site/out/0.BAD"), std::optional<std::string>("kept earlier"));
  EXPECT_EQ(fs_->Read("/site/out/0.BA1"), std::optional<std::string>("kept earlier too"));
  EXPECT_EQ(fs_->ListDir("/site/out"),
            (std::vector<std::string>{"0.BA1", "0.BA2", "0.BAD", "other.pkt"}));
  EXPECT_NE(output_.find("0.pkt: its whole messages were converted and the packet is kept as "
                         "0.BA2"),
            std::string::npos)
      << output_;
}

// After a power cut the packet in progress is left for a later run (its
// writer locks it); the packets converted meanwhile must not be cut back
// when it is taken up again.
TEST_F(PowerCutTest, PacketLeftForLaterAfterACutKeepsLaterOutput) {
  NewSite();
  RunOnce();
  const uint64_t steps = fs_->steps();
  for (uint64_t n = 1; n <= steps && !HasFailure(); ++n) {
    NewSite();
    output_.clear();
    fs_->CutAtStep(n);
    EXPECT_THROW(RunOnce(), PowerCutNow) << "step " << n;
    fs_->PowerCut();
    if (fs_->Read("/site/out/0.pkt")) fs_->LockedByOther("/site/out/0.pkt");
    RunOnce();
    fs_->PowerCut();  // the lock ends; everything was made durable
    RunOnce();
    ExpectExactlyOnce("cut at step " + std::to_string(n));
  }
}

// A packet converted but not yet removed at a power cut is removed by the
// rerun; a second cut anywhere in that rerun must not bring it back
// without its journal.
TEST_F(PowerCutTest, PowerCutWhileRemovingAPacketConvertedEarlier) {
  NewSite();
  RunOnce();
  const uint64_t steps = fs_->steps();
  int cases = 0;
  for (uint64_t n = 1; n <= steps && !HasFailure(); ++n) {
    NewSite();
    fs_->CutAtStep(n);
    EXPECT_THROW(RunOnce(), PowerCutNow);
    fs_->PowerCut();
    if (!fs_->Read("/site/out/0.pkt") || !RecordedAsConverted("/site/out/0.pkt")) continue;
    ++cases;
    for (uint64_t second = 1;; ++second) {
      NewSite();
      output_.clear();
      fs_->CutAtStep(n);
      EXPECT_THROW(RunOnce(), PowerCutNow);
      fs_->PowerCut();
      fs_->CutAtStep(fs_->steps() + second);
      bool cut = false;
      try {
        RunOnce();
      } catch (const PowerCutNow&) {
        cut = true;
      }
      fs_->PowerCut();
      RunOnce();
      ExpectExactlyOnce("cuts at " + std::to_string(n) + " and then +" + std::to_string(second));
      if (!cut || HasFailure()) break;
    }
  }
  EXPECT_GT(cases, 0);
}

// A packet that cannot be removed keeps its journal; the packets converted
// after it must survive the next run's recovery.
TEST_F(PowerCutTest, UnremovablePacketsKeepEachOthersOutput) {
  struct NoRemove : PowerCutFileSystem {
    bool Remove(const std::string& path) override {
      return path.find(".pkt") == std::string::npos && PowerCutFileSystem::Remove(path);
    }
  };
  auto fs = std::make_unique<NoRemove>();
  for (const char* d : {"/site", "/site/out", "/site/soup"}) fs->MakeDirectory(d);
  for (const char* name : {"a", "b"}) {
    PacketBuilder b;
    b.Origin({2, 280, 5, 0}).Destination({2, 280, 2, 0}).Netmail("jo@host.org", "Bo", name, "x\r");
    fs->PutDurable(std::string("/site/out/") + name + ".pkt", b.Bytes());
  }
  fs_ = std::move(fs);
  RunOnce();
  RunOnce();
  std::multiset<std::string> subjects, ids;
  ASSERT_TRUE(ReadSoup(fs_->Read("/site/soup/mail.msg").value_or("\x01"), &subjects, &ids));
  EXPECT_EQ(subjects, (std::multiset<std::string>{"a", "b"})) << output_;
}

// A packet that cannot be read to its end stays where it is; the packets
// after it are converted, and their output survives the run that finally
// reads the first one.
TEST_F(PowerCutTest, ReadErrorMidwayLeavesThePacketAndKeepsLaterOutput) {
  // Reads of 0.pkt fail after its first 300 bytes while `failing` is set.
  struct FailingReads : FileSystemWrapper {
    using FileSystemWrapper::FileSystemWrapper;
    bool failing = true;
    std::unique_ptr<InputFile> OpenRead(const std::string& path) override {
      std::unique_ptr<InputFile> file = FileSystemWrapper::OpenRead(path);
      if (!file || !failing || path.find("0.pkt") == std::string::npos) return file;
      struct Failing : InputFile {
        std::unique_ptr<InputFile> real;
        size_t done = 0;
        size_t Read(char* buf, size_t n) override {
          if (done >= 300) return 0;
          size_t got = real->Read(buf, std::min<size_t>(n, 300 - done));
          done += got;
          return got;
        }
        uint64_t Size() override { return real->Size(); }
        bool TryLock() override { return real->TryLock(); }
        int error() const override { return done >= 300 ? EIO : 0; }
      };
      auto failing_file = std::make_unique<Failing>();
      failing_file->real = std::move(file);
      return failing_file;
    }
  };
  NewSite();
  FailingReads faults(*fs_);
  EXPECT_TRUE(RunOnce(&faults));
  EXPECT_NE(output_.find("Problem with 0.pkt"), std::string::npos) << output_;
  EXPECT_TRUE(fs_->Read("/site/out/0.pkt"));
  EXPECT_FALSE(fs_->Read("/site/out/1.pkt"));
  faults.failing = false;
  EXPECT_FALSE(RunOnce(&faults));
  ExpectExactlyOnce("after a read error");
}

}  // namespace
}  // namespace tarnmere
