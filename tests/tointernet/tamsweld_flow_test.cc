// tamsweld's conversion on a file system that forgets everything not made
// durable: a power cut at any step of a run, then a normal run, must leave
// every message in the spool as a complete job. A job whose execute file is
// there may already have been run, so it cannot be taken back; a cut after
// it and before the journal records the message gives that one message a
// second job, and no more than that.
#include "tointernet/tamsweld_flow.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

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
  void RunOnce() {
    testing::SiteRun site(TamsweldIdentity(), *fs_, kNow);
    TamsweldFlow flow(site.run, 64);
    flow.Convert();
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

}  // namespace
}  // namespace tarnmere
