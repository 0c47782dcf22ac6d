// holmgate's conversion over a file system that forgets what was not made
// durable: whatever step a power cut hits, a second run leaves every message
// of the SOUP packet in exactly one published packet, every packet whole.
#include "tofidonet/holmgate_flow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "core/bytes.h"
#include "core/text.h"
#include "fidonet/packet_journal.h"
#include "support/packet_checks.h"
#include "support/power_cut_file_system.h"
#include "support/site_run.h"
#include "support/soup_builder.h"

namespace tarnmere {
namespace {

using testing::PowerCutFileSystem;
using testing::PowerCutNow;

constexpr int64_t kNow = 2000000000;

std::string Mail(int i) {
  return "From: Jo <jo@host.org>\nTo: a@example.org, b@example.org\nSubject: mail " +
         std::to_string(i) + "\nMessage-ID: <" + std::to_string(i) + "@h>\n\ntext\n";
}

std::string Article(int i) {
  return "From: Jo <jo@host.org>\nNewsgroups: alt.one,alt.two\nSubject: news " +
         std::to_string(i) + "\nMessage-ID: <n" + std::to_string(i) + "@h>\n\ntext\n";
}

class HolmgatePowerCutTest : public ::testing::Test {
 protected:
  void NewSite() {
    fs_ = std::make_unique<PowerCutFileSystem>();
    for (const char* d : {"/site", "/site/soup", "/site/in"}) fs_->MakeDirectory(d);
    PutSoupPacket(0);
  }
  // A SOUP packet of messages_ mails and as many articles, numbered from first.
  void PutSoupPacket(int first) {
    std::string mail, news;
    for (int i = first; i < first + messages_; ++i) {
      mail += fixtures::FrameSoupMessage('b', Mail(i));
      news += fixtures::FrameSoupMessage('B', Article(i));
    }
    fs_->PutDurable("/site/soup/AREAS", "0000001\tEmail\tbn\n0000002\talt.one\tBn\n");
    fs_->PutDurable("/site/soup/0000001.msg", mail);
    fs_->PutDurable("/site/soup/0000002.msg", news);
  }
  void RunOnce() {
    testing::SiteRun site(HolmgateIdentity(), *fs_, kNow);
    GateConfig& cfg = site.run.config;
    cfg.InboundDir = "/site/in/";
    cfg.OwnAddress = {2, 280, 1, 0};
    cfg.MaxPktSize = 1;  // a new packet after every message but the last two
    cfg.PidText = "Holmgate 0.50 Linux";
    HolmgateFlow flow(site.run);
    flow.Convert();
    output_ += site.output();
  }
  // Every message and copy in exactly one whole published packet, every
  // MSGID serial different, the SOUP packet, journals and temporary files
  // gone.
  void ExpectEveryMessage(const std::string& context, size_t packets_converted = 1) {
    std::map<std::string, int> seen;
    std::set<std::string> serials;
    size_t messages = 0;
    for (const std::string& name : fs_->ListDir("/site/in")) {
      ASSERT_EQ(name.size(), 12u) << context << ": " << name << " left in the inbound directory";
      ASSERT_EQ(name.substr(8), ".PKT") << context << ": " << name;
      std::string why;
      std::optional<testing::StrictPacket> p =
          testing::ParsePacketStrict(*fs_->Read("/site/in/" + name), &why);
      ASSERT_TRUE(p) << context << ": " << name << ": " << why;
      for (const testing::StrictMessage& m : p->messages) {
        ++messages;
        std::string area = m.Lines().at(0).rfind("AREA:", 0) == 0 ? m.Lines()[0] : "";
        ++seen[m.subject + "|" + m.to + "|" + area];
        serials.insert(m.Kludge("MSGID").value_or(""));
      }
    }
    EXPECT_EQ(seen.size(), 4u * messages_ * packets_converted) << context << "\n" << output_;
    for (const auto& [key, count] : seen) EXPECT_EQ(count, 1) << context << ": " << key;
    EXPECT_EQ(serials.size(), messages) << context << ": a MSGID serial repeats";
    EXPECT_TRUE(fs_->ListDir("/site/soup").empty()) << context;
    for (const std::string& name : fs_->ListDir("/site")) {
      EXPECT_NE(name.rfind("TMSoupJournal.", 0), 0u) << context << ": " << name << " left";
    }
  }

  // Published packets, and files of the inbound directory that are not.
  size_t Published() {
    size_t n = 0;
    for (const std::string& name : fs_->ListDir("/site/in")) n += name.size() == 12;
    return n;
  }
  size_t Unpublished() { return fs_->ListDir("/site/in").size() - Published(); }

  // Of the pending packets the area journals name: how many are still
  // there and how many are gone (published).
  std::pair<size_t, size_t> NamedPending() {
    size_t there = 0, gone = 0;
    for (const std::string& name : fs_->ListDir("/site")) {
      if (name.rfind("TMSoupJournal.", 0) != 0 || name.size() != 30) continue;
      std::optional<JournalRecord> r = DecodeJournal(*fs_->Read("/site/" + name));
      if (!r) continue;
      for (const PendingLink& l : r->links) (fs_->Read(l.temp) ? there : gone)++;
    }
    return {there, gone};
  }

  std::unique_ptr<PowerCutFileSystem> fs_;
  std::string output_;
  int messages_ = 3;  // mails and as many articles
};

TEST_F(HolmgatePowerCutTest, PowerCutAtAnyStepLosesAndRepeatsNothing) {
  NewSite();
  RunOnce();
  ExpectEveryMessage("no cut");
  const uint64_t steps = fs_->steps();
  ASSERT_GT(steps, 30u);
  for (uint64_t n = 1; n <= steps && !HasFailure(); ++n) {
    NewSite();
    output_.clear();
    fs_->CutAtStep(n);
    EXPECT_THROW(RunOnce(), PowerCutNow) << "step " << n;
    fs_->PowerCut();
    RunOnce();
    ExpectEveryMessage("cut at step " + std::to_string(n));
  }
}

// With twenty messages an area, each area's packets (a new one after every
// message) are committed in two groups, the first of them full.
TEST_F(HolmgatePowerCutTest, PowerCutAtAnyStepOfGroupsOfSeveralPackets) {
  messages_ = 20;
  NewSite();
  RunOnce();
  ExpectEveryMessage("no cut");
  ASSERT_GT(Published(), 2 * HolmgateFlow::kGroupPackets);
  const uint64_t steps = fs_->steps();
  for (uint64_t n = 1; n <= steps && !HasFailure(); ++n) {
    NewSite();
    output_.clear();
    fs_->CutAtStep(n);
    EXPECT_THROW(RunOnce(), PowerCutNow) << "step " << n;
    fs_->PowerCut();
    RunOnce();
    ExpectEveryMessage("cut at step " + std::to_string(n));
  }
}

// What a finished run wrote stays whatever happens to the next one: a
// power cut at any step of a run converting the next SOUP packet loses and
// repeats nothing of either.
TEST_F(HolmgatePowerCutTest, PowerCutInTheNextRunKeepsWhatTheLastOneWrote) {
  messages_ = 4;
  NewSite();
  RunOnce();
  const uint64_t first_run = fs_->steps();
  PutSoupPacket(100);
  RunOnce();
  ExpectEveryMessage("no cut", 2);
  const uint64_t second_run = fs_->steps() - first_run;
  for (uint64_t n = 1; n <= second_run && !HasFailure(); ++n) {
    NewSite();
    output_.clear();
    RunOnce();
    PutSoupPacket(100);
    fs_->CutAtStep(fs_->steps() + n);
    EXPECT_THROW(RunOnce(), PowerCutNow) << "step " << n;
    fs_->PowerCut();
    if (fs_->Read("/site/soup/AREAS")) RunOnce();
    ExpectEveryMessage("cut at step " + std::to_string(n) + " of the next run", 2);
  }
}

// A run killed while it publishes a group leaves some of the group's
// packets published and the others pending; the next run publishes the
// rest and converts none of their messages again, even when the power
// fails at any step of that run.
TEST_F(HolmgatePowerCutTest, KilledRunsGroupIsRolledForward) {
  messages_ = 8;
  NewSite();
  RunOnce();
  const uint64_t steps = fs_->steps();
  auto kill_at = [this](uint64_t n) {
    NewSite();
    output_.clear();
    fs_->CutAtStep(n);
    EXPECT_THROW(RunOnce(), PowerCutNow) << "step " << n;
    fs_->ProcessKilled();
  };
  std::vector<uint64_t> partly_published;
  for (uint64_t n = 1; n <= steps && !HasFailure(); ++n) {
    kill_at(n);
    const auto [there, gone] = NamedPending();
    if (there > 0 && gone > 0) partly_published.push_back(n);
    // Killed after its last step, the run left no SOUP packet to convert.
    if (fs_->Read("/site/soup/AREAS")) RunOnce();
    ExpectEveryMessage("killed at step " + std::to_string(n));
  }
  EXPECT_GE(partly_published.size(), 2u);
  for (uint64_t n : partly_published) {
    for (uint64_t m = 1; !HasFailure(); ++m) {
      kill_at(n);
      const uint64_t before = fs_->steps();
      fs_->CutAtStep(before + m);
      bool cut = false;
      try {
        RunOnce();
      } catch (const PowerCutNow&) {
        cut = true;
      }
      fs_->PowerCut();
      if (!cut) break;  // past the last step of the run
      RunOnce();
      ExpectEveryMessage("killed at step " + std::to_string(n) + ", then cut at step " +
                         std::to_string(m));
    }
  }
}

// A packet of a recorded group that cannot get a name (every name it may
// take is in use) takes the journal back to the packets before it; the
// others go and their messages are converted again by a later run, even
// when the power fails at any step of the first one.
TEST_F(HolmgatePowerCutTest, PacketThatCannotBeNamedTakesTheGroupBack) {
  messages_ = 8;
  NewSite();
  RunOnce();
  std::vector<std::string> names = fs_->ListDir("/site/in");
  ASSERT_GE(names.size(), 4u);
  const uint32_t first = static_cast<uint32_t>(std::stoul(names.front().substr(0, 8), nullptr, 16));
  auto block_names = [&] {
    for (uint32_t v = first + 3; v < first + 3 + 1000; ++v) {
      fs_->PutDurable("/site/in/" + EightHexDigits(v) + ".PKT", "taken");
    }
  };
  auto unblock_names = [&] {
    for (uint32_t v = first + 3; v < first + 3 + 1000; ++v) {
      const std::string path = "/site/in/" + EightHexDigits(v) + ".PKT";
      if (fs_->Read(path) == std::optional<std::string>("taken")) fs_->Remove(path);
    }
    fs_->SyncDirectory("/site/in");
  };
  NewSite();
  block_names();
  RunOnce();
  EXPECT_NE(output_.find("Could not write a packet"), std::string::npos) << output_;
  EXPECT_EQ(Published(), 3u + 1000u);
  EXPECT_EQ(Unpublished(), 0u);
  unblock_names();
  RunOnce();
  ExpectEveryMessage("names freed");
  const uint64_t steps = fs_->steps();
  for (uint64_t n = 1; n <= steps && !HasFailure(); ++n) {
    NewSite();
    output_.clear();
    block_names();
    fs_->CutAtStep(fs_->steps() + n);
    bool cut = false;
    try {
      RunOnce();
    } catch (const PowerCutNow&) {
      cut = true;
    }
    fs_->PowerCut();
    if (!cut) break;
    unblock_names();
    RunOnce();
    ExpectEveryMessage("cut at step " + std::to_string(n));
  }
}

// A journal of an earlier version names one pending packet: still there,
// it never appeared and goes, its messages converted again; gone, it
// appeared and its messages are not converted again.
TEST_F(HolmgatePowerCutTest, JournalsNamingOnePendingPacketAreStillRead) {
  for (bool appeared : {false, true}) {
    NewSite();
    output_.clear();
    const std::string area = "/site/soup/0000001.msg";
    const std::string content = *fs_->Read(area);
    JournalRecord r;
    r.packet = area;
    r.messages = 0;
    r.prefix_hash = Fnv64(content);
    r.packet_size = content.size();
    r.pending = "/site/in/TMPkt00000001.0ld0ld00.pnd";
    r.pending_offset = 2;  // the first two mails
    int error = 0;
    ASSERT_TRUE(PacketJournal(*fs_, "/site/", kAreaJournalPrefix).Save(r, &error));
    if (!appeared) fs_->PutDurable(r.pending, "a packet that never appeared");
    RunOnce();
    if (!appeared) {
      ExpectEveryMessage("pending packet still there");
      continue;
    }
    size_t mails = 0;
    for (const std::string& name : fs_->ListDir("/site/in")) {
      std::string why;
      std::optional<testing::StrictPacket> p =
          testing::ParsePacketStrict(*fs_->Read("/site/in/" + name), &why);
      ASSERT_TRUE(p) << name << ": " << why;
      for (const testing::StrictMessage& m : p->messages) {
        EXPECT_NE(m.subject, "mail 0");
        EXPECT_NE(m.subject, "mail 1");
        mails += m.subject.rfind("mail ", 0) == 0;
      }
    }
    EXPECT_EQ(mails, 2u * (messages_ - 2)) << output_;
  }
}

// A packet that passes the file size limit in the middle of a group: the
// packets of the group finished before it still appear, nothing
// half-written stays, and a later run without the limit converts the rest
// once.
TEST_F(HolmgatePowerCutTest, WriteFailureInTheMiddleOfAGroupKeepsWhatWasFinished) {
  messages_ = 8;
  NewSite();
  RunOnce();
  std::vector<uint64_t> sizes;
  for (const std::string& name : fs_->ListDir("/site/in")) {
    sizes.push_back(fs_->Read("/site/in/" + name)->size());
  }
  std::sort(sizes.begin(), sizes.end());
  // The last packet of an area holds two messages: the largest fails.
  ASSERT_LT(sizes[sizes.size() - 3], sizes.back());
  NewSite();
  output_.clear();
  fs_->FailAppendsBeyondFileSize(sizes.back() - 1, EFBIG);
  {
    testing::SiteRun site(HolmgateIdentity(), *fs_, kNow);
    GateConfig& cfg = site.run.config;
    cfg.InboundDir = "/site/in/";
    cfg.OwnAddress = {2, 280, 1, 0};
    cfg.MaxPktSize = 1;
    cfg.PidText = "Holmgate 0.50 Linux";  // as in RunOnce: the same packet sizes
    HolmgateFlow flow(site.run);
    flow.Convert();
    output_ += site.output();
    EXPECT_TRUE(site.run.KeptForLater()) << output_;
  }
  EXPECT_NE(output_.find("Could not write a packet"), std::string::npos) << output_;
  EXPECT_GE(Published(), 5u) << output_;
  EXPECT_EQ(Unpublished(), 0u);
  fs_->FailAppendsBeyondFileSize(0, 0);
  RunOnce();
  ExpectEveryMessage("after the file size limit");
}

// A full disk stops the conversion with status 4; a later run with room
// converts the rest, and nothing is lost or written twice.
TEST_F(HolmgatePowerCutTest, FullDiskKeepsTheRestForALaterRun) {
  for (uint64_t room : {0u, 300u, 900u, 2000u}) {
    NewSite();
    output_.clear();
    fs_->FailAppendsAfter(room, ENOSPC);
    {
      testing::SiteRun site(HolmgateIdentity(), *fs_, kNow);
      GateConfig& cfg = site.run.config;
      cfg.InboundDir = "/site/in/";
      cfg.OwnAddress = {2, 280, 1, 0};
      cfg.MaxPktSize = 1;
      HolmgateFlow flow(site.run);
      flow.Convert();
      output_ += site.output();
      EXPECT_TRUE(site.run.KeptForLater()) << room << "\n" << output_;
    }
    EXPECT_NE(output_.find("No space left on device"), std::string::npos) << output_;
    fs_->FailAppendsAfter(UINT64_MAX, ENOSPC);
    RunOnce();
    ExpectEveryMessage("room " + std::to_string(room));
  }
}

}  // namespace
}  // namespace tarnmere
