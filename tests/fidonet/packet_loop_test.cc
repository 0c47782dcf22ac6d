// The packet loop with fernwick's SOUP writer on a file system that forgets
// everything not made durable: a power cut at any step of a run, then a
// normal run, must leave every message in the SOUP packet exactly once.
// Removing any sync that this rests on makes the sweep fail.
#include "fidonet/packet_loop.h"

#include <gtest/gtest.h>

#include <set>

#include "core/bytes.h"
#include "soup/soup_format.h"
#include "support/packet_builder.h"
#include "support/power_cut_file_system.h"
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
  // A fresh site: two packets for the gate, one not for it.
  void NewSite() {
    fs_ = std::make_unique<PowerCutFileSystem>();
    for (const char* d : {"/site", "/site/out", "/site/soup"}) fs_->MakeDirectory(d);
    for (int p = 0; p < 2; ++p) {
      PacketBuilder b;
      b.Origin({2, 280, 5, 0}).Destination({2, 280, 2, 0});
      for (int i = 0; i < 5; ++i) {
        std::string subject = std::string("p").append(std::to_string(p)).append("m").append(
            std::to_string(i));
        if (i % 2) {
          b.Echomail("FIDO.TEST", "All", "Bo", subject, "text\r");
        } else {
          b.Netmail("jo@host.org", "Bo", subject, "text\r");
        }
      }
      fs_->PutDurable("/site/out/" + std::to_string(p) + ".pkt", b.Bytes());
    }
    PacketBuilder other;
    other.Origin({2, 280, 5, 0}).Destination({2, 280, 9, 0}).Netmail("x", "y", "z", "t\r");
    fs_->PutDurable("/site/out/other.pkt", other.Bytes());
  }
  // One run of the conversion, as the program does it.
  void RunOnce() {
    FakeRuntime f;
    f.clock.SetEpochSeconds(kNow);
    Runtime rt{f.console, *fs_, f.clock, f.random, f.process};
    tarnmere::Run run(FernwickIdentity(), rt);
    run.config.OutboundDir = "/site/out/";
    run.config.SoupDir = "/site/soup/";
    run.config.StartDir = "/site/";
    run.config.GateAddress = {2, 280, 2, 0};
    run.config.DefaultDomain = "example.org";
    FernwickFlow flow(run, 64);
    flow.Convert(/*checkpoint_interval=*/2);
    output_ += f.sink.text;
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
    EXPECT_EQ(fs_->ListDir("/site/out"), (std::vector<std::string>{"other.pkt"})) << context;
    for (const std::string& name : fs_->ListDir("/site")) {
      EXPECT_NE(name.rfind("TMJournal.", 0), 0u) << context << ": " << name << " left";
    }
  }

  std::unique_ptr<PowerCutFileSystem> fs_;
  std::string output_;
};

TEST_F(PowerCutTest, PowerCutAtAnyStepLosesAndRepeatsNothing) {
  NewSite();
  RunOnce();
  ExpectExactlyOnce("no cut");
  const uint64_t steps = fs_->steps();
  ASSERT_GT(steps, 50u);
  for (uint64_t n = 1; n <= steps; ++n) {
    NewSite();
    output_.clear();
    fs_->CutAtStep(n);
    EXPECT_THROW(RunOnce(), PowerCutNow) << "step " << n;
    fs_->PowerCut();
    RunOnce();
    ExpectExactlyOnce("cut at step " + std::to_string(n));
    if (HasFailure()) break;
  }
}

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
  ASSERT_TRUE(ReadSoup(*fs_->Read("/site/soup/mail.msg"), &subjects, &ids));
  EXPECT_EQ(subjects, (std::multiset<std::string>{"once"}));

  // A new packet under the same name is a new packet.
  PacketBuilder c;
  c.Origin({2, 280, 5, 0}).Destination({2, 280, 2, 0}).Netmail("jo@host.org", "Bo", "new", "y\r");
  fs_->PutDurable("/site/out/a.pkt", c.Bytes());
  RunOnce();
  subjects.clear();
  ASSERT_TRUE(ReadSoup(*fs_->Read("/site/soup/mail.msg"), &subjects, &ids));
  EXPECT_EQ(subjects, (std::multiset<std::string>{"once", "new"}));
}

}  // namespace
}  // namespace tarnmere
