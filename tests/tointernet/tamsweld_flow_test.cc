// tamsweld's conversion on a file system that forgets everything not made
// durable: a power cut at any step of a run, then a normal run, must leave
// every message in the spool as exactly one complete job. A job whose
// execute file is there may already have been run, so it cannot be taken
// back: the journal records a block's jobs before any of them appears, and
// the next run completes what it records.
#include "tointernet/tamsweld_flow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>

#include "fidonet/packet_journal.h"
#include "support/packet_builder.h"
#include "support/power_cut_file_system.h"
#include "support/site_run.h"
#include "test_support.h"

namespace tarnmere {
namespace {

using fixtures::PacketBuilder;
using testing::FakeRuntime;
using testing::PowerCutFileSystem;
using testing::PowerCutNow;

constexpr int64_t kNow = 2000000000;  // long after the packets were written

class TamsweldPowerCutTest : public ::testing::Test {
 protected:
  void NewSite() {
    fs_ = std::make_unique<PowerCutFileSystem>();
    for (const char* d : {"/site", "/site/out", "/site/spool"}) fs_->MakeDirectory(d);
    for (int p = 0; p < 2; ++p) {
      PacketBuilder b;
      b.Origin({2, 280, 5, 0}).Destination({2, 280, 2, 0});
      for (int i = 0; i < 3; ++i) {
        std::string subject =
            std::string("p").append(std::to_string(p)).append("m").append(std::to_string(i));
        subjects_.insert(subject);
        if (i == 1) {
          b.Echomail("FIDO.TEST", "All", "Bo", subject, "text\r");
        } else {
          b.Netmail("jo@host.org", "Bo", subject, "text\r");
        }
      }
      fs_->PutDurable("/site/out/" + std::to_string(p) + ".pkt", b.Bytes());
    }
  }
  void RunOnce(uint64_t checkpoint_interval = kSpoolCheckpointMessages) {
    testing::SiteRun site(TamsweldIdentity(), *fs_, kNow);
    TamsweldFlow flow(site.run, 64);
    flow.Convert(checkpoint_interval);
    output_ += site.output();
  }
  // Every message in exactly one complete job, every Message-ID different,
  // no leftover of an abandoned job, the packets and journals gone.
  void ExpectEveryMessage(const std::string& context) {
    std::map<std::string, int> jobs_of;
    std::set<std::string> ids;
    int jobs = 0;
    int data_files = 0;
    for (const std::string& name : fs_->ListDir("/site/spool")) {
      if (name.size() >= 4 && name.substr(name.size() - 4) == ".DAT") ++data_files;
    }
    for (const std::string& name : fs_->ListDir("/site/spool")) {
      if (name.size() < 4 || name.substr(name.size() - 4) != ".XQT") continue;
      ++jobs;
      const std::string id = name.substr(0, name.size() - 4);
      std::optional<std::string> data = fs_->Read("/site/spool/" + id + ".DAT");
      ASSERT_TRUE(data) << context << ": " << id << " has no data file";
      auto field = [&data](const std::string& header) {
        size_t s = data->find("\n" + header);
        if (s == std::string::npos) return std::string("?");
        s += header.size() + 1;
        return data->substr(s, data->find('\n', s) - s);
      };
      ++jobs_of[field("Subject: ")];
      ids.insert(field("Message-ID: "));
      EXPECT_NE(data->find("\n\ntext\n"), std::string::npos) << context << ": " << id;
    }
    for (const std::string& s : subjects_) {
      EXPECT_EQ(jobs_of[s], 1) << context << ": " << s << "\n" << output_;
    }
    EXPECT_EQ(data_files, jobs) << context << ": a data file without its job";
    EXPECT_EQ(jobs_of.size(), subjects_.size()) << context;
    EXPECT_EQ(ids.size(), static_cast<size_t>(jobs)) << context;
    EXPECT_TRUE(fs_->ListDir("/site/out").empty()) << context;
    for (const std::string& name : fs_->ListDir("/site")) {
      EXPECT_NE(name.rfind("TMJournal.", 0), 0u) << context << ": " << name << " left";
    }
  }

  // The state a run leaves when the power fails at the first step after
  // which the journal of the first packet holds a record that is_wanted.
  JournalRecord StopWhenRecorded(const std::function<bool(const JournalRecord&)>& is_wanted,
                                 uint64_t checkpoint_interval = kSpoolCheckpointMessages) {
    for (uint64_t n = 1; n < 300; ++n) {
      NewSite();
      fs_->CutAtStep(n);
      try {
        RunOnce(checkpoint_interval);
      } catch (const PowerCutNow&) {
      }
      fs_->PowerCut();
      for (const std::string& name : fs_->ListDir("/site")) {
        if (name.rfind("TMJournal.", 0) != 0 || name.size() != 26) continue;
        std::optional<JournalRecord> r = DecodeJournal(*fs_->Read("/site/" + name));
        if (r && r->packet == "/site/out/0.pkt" && is_wanted(*r)) return *r;
      }
    }
    ADD_FAILURE() << "no cut leaves the record wanted";
    return {};
  }
  // Right after the block of the first packet was recorded: every job of
  // it still under its temporary name.
  JournalRecord StopAfterTheBlockIsRecorded() {
    return StopWhenRecorded([](const JournalRecord& r) { return r.links.size() == 3; });
  }

  std::unique_ptr<PowerCutFileSystem> fs_;
  std::set<std::string> subjects_;
  std::string output_;
};

TEST_F(TamsweldPowerCutTest, PowerCutAtAnyStepLosesAndRepeatsNothing) {
  NewSite();
  RunOnce();
  ExpectEveryMessage("no cut");
  const uint64_t steps = fs_->steps();
  ASSERT_GT(steps, 50u);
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

TEST_F(TamsweldPowerCutTest, TheNextRunCompletesARecordedBlock) {
  JournalRecord record = StopAfterTheBlockIsRecorded();
  ASSERT_EQ(record.messages, 3u);
  for (const PendingLink& link : record.links) {
    EXPECT_TRUE(fs_->Read(link.temp)) << link.temp;
    EXPECT_FALSE(fs_->Read(link.target)) << link.target;
  }
  // Another program has since taken the name of the second job.
  fs_->PutDurable(record.links[1].target, "foreign");
  output_.clear();
  RunOnce();
  EXPECT_EQ(fs_->Read(record.links[1].target), std::optional<std::string>("foreign"));
  EXPECT_FALSE(fs_->Read(record.links[1].temp));
  EXPECT_EQ(output_.find("Removed"), std::string::npos) << output_;
  ASSERT_TRUE(fs_->Remove(record.links[1].target));
  ExpectEveryMessage("after the stop");
}

// The files of recorded jobs are gone: the UUCP package took a job moved
// into place before the stop; a data file removed by hand loses its job,
// which the run says.
TEST_F(TamsweldPowerCutTest, RecordedJobsWhoseFilesAreGoneAreNotWrittenAgain) {
  JournalRecord record = StopAfterTheBlockIsRecorded();
  ASSERT_EQ(record.links.size(), 3u);
  auto stem = [](const std::string& path) { return path.substr(0, path.size() - 4); };
  ASSERT_TRUE(fs_->Remove(record.links[0].temp));
  ASSERT_TRUE(fs_->Remove(stem(record.links[0].target) + ".DAT"));
  ASSERT_TRUE(fs_->Remove(stem(record.links[2].target) + ".DAT"));
  output_.clear();
  RunOnce();
  EXPECT_NE(output_.find("The data file of the job " + record.links[2].target +
                         " was removed before the job could be completed; the job is lost"),
            std::string::npos)
      << output_;
  const std::vector<std::string> spool = fs_->ListDir("/site/spool");
  EXPECT_EQ(std::count_if(spool.begin(), spool.end(),
                          [](const std::string& n) { return n.ends_with(".XQT"); }),
            4);  // the second job of the block and the second packet's three
  EXPECT_EQ(std::count_if(spool.begin(), spool.end(),
                          [](const std::string& n) { return n.ends_with(".tmp"); }),
            0);
  EXPECT_TRUE(fs_->ListDir("/site/out").empty());
}

// The moves of a packet's jobs stop after the first (the spool directory
// was taken away, say): the journal goes back to that job, and the packet
// is not taken for converted whole at its end.
TEST_F(TamsweldPowerCutTest, MovesStoppedAtAPacketsEndAreConvertedAgain) {
  struct MovesFail : PowerCutFileSystem {
    int moves_left = 1;
    bool RenameNoReplace(const std::string& from, const std::string& to, int* error) override {
      if (to.ends_with(".XQT") && moves_left-- <= 0) {
        *error = ENOENT;
        return false;
      }
      return PowerCutFileSystem::RenameNoReplace(from, to, error);
    }
  };
  NewSite();
  auto failing = std::make_unique<MovesFail>();
  for (const char* d : {"/site", "/site/out", "/site/spool"}) failing->MakeDirectory(d);
  for (const char* p : {"/site/out/0.pkt", "/site/out/1.pkt"}) failing->PutDurable(p, *fs_->Read(p));
  fs_ = std::move(failing);
  RunOnce();
  EXPECT_NE(output_.find("Conversion stopped"), std::string::npos) << output_;
  static_cast<MovesFail&>(*fs_).moves_left = 1000;
  output_.clear();
  RunOnce();
  ExpectEveryMessage("after the moves stopped");
}

// Journals of earlier versions name one job, recorded before it was
// written: a job that appeared counts; one that did not is written again.
TEST_F(TamsweldPowerCutTest, AJournalWithOnePendingJobIsSettled) {
  for (bool appeared : {true, false}) {
    SCOPED_TRACE(appeared ? "job there" : "job missing");
    JournalRecord record = StopWhenRecorded(
        [](const JournalRecord& r) { return r.messages == 1 && r.links.size() == 1; }, 1);
    // As that version left it: the first message pending.
    const std::string temp = record.links[0].temp;
    const std::string target = record.links[0].target;
    record.links.clear();
    record.pending = target;
    record.pending_offset = record.offset;
    record.pending_hash = record.prefix_hash;
    record.messages = 0;
    PacketReader reader(*fs_, 64);
    ASSERT_TRUE(reader.OpenPacket(record.packet));
    record.offset = reader.Position();  // after the packet header
    record.prefix_hash = reader.PrefixHash();
    reader.ClosePacket();
    if (appeared) {
      fs_->PutDurable(target, *fs_->Read(temp));
      ASSERT_TRUE(fs_->Remove(temp));
    }
    PacketJournal journal(*fs_, "/site/");
    fs_->PutDurable(journal.PathFor(record.packet), EncodeJournal(record));
    output_.clear();
    RunOnce();
    ExpectEveryMessage("settled");
  }
}

}  // namespace
}  // namespace tarnmere
