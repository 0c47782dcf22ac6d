// Whole-program tests of the three gateways under faults of their output
// directory and under runs that start at the same moment on one site. The
// guarantee checked after each fault and one normal rerun: every input
// message is in the output exactly once, and every output file is whole
// (each SOUP length prefix, each packet, each UUCP job reads).
//
// Faults that need a file system of their own (read-only, too small) are
// made with a mount in a private mount namespace when the tests run as
// root, since the permission bits do not stop root.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <thread>

#include "support/delivery_checks.h"
#include "support/packet_builder.h"
#include "support/program_runner.h"
#include "support/soup_builder.h"
#include "test_support.h"

namespace tarnmere {
namespace {

using fixtures::PacketBuilder;
using fixtures::SoupBuilder;
using testing::Delivery;
using testing::GuardedResult;
using testing::ProgramResult;
using testing::ScratchDir;
using testing::StartedProgram;

const char kFrozenTime[] = "2026-12-16 09:05:00";
// No run of these tests takes more than a few seconds; a run still going
// after this is waiting for something that never comes.
const int kHangGuardMs = 60000;

struct Gateway {
  const char* program;
  const char* input;   // where its input is dropped
  const char* output;  // where it delivers
  Delivery (*read)(const std::string& dir);
  // The status of a run that finds its input gone: a holmgate run without
  // AREAS cannot read a file it needs.
  int status_without_input;
  char output_key;  // the configuration letter of the output directory
};

const Gateway kFernwick{"fernwick", "out", "soup", testing::SoupDelivery, 0, 'S'};
const Gateway kHolmgate{"holmgate", "soup", "in", testing::InboundDelivery, 2, 'P'};
const Gateway kTamsweld{"tamsweld", "out", "spool", testing::SpoolDelivery, 0, 'A'};

bool UnderCi() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string(ci) == "true";
}

// Whether this process can make mounts of its own: root, with unshare and
// mount at hand and a kernel that allows a mount namespace here.
std::string MountsUnavailable() {
  if (geteuid() != 0) return "a private mount namespace needs root";
  if (access("/usr/bin/unshare", X_OK) != 0 || access("/usr/bin/mount", X_OK) != 0) {
    return "unshare or mount is missing";
  }
  if (std::system("/usr/bin/unshare --mount true >/dev/null 2>&1") != 0) {
    return "this host refuses a private mount namespace";
  }
  return "";
}

std::string Mail(const std::string& subject, const std::string& body) {
  return "From: Jo Doe <jo@host.org>\nTo: a@example.org\nSubject: " + subject +
         "\nDate: Wed, 16 Dec 2026 08:00:00 +0000\nMessage-ID: <1@host.org>\n\n" + body;
}

std::string Article(const std::string& subject, const std::string& body) {
  return "Path: news.host.org!not-for-mail\nFrom: Jo Doe <jo@host.org>\nNewsgroups: alt.test"
         "\nSubject: " +
         subject + "\nDate: Wed, 16 Dec 2026 08:00:00 +0000\nMessage-ID: <2@host.org>\n\n" + body;
}

class GatewayFaultTest : public ::testing::TestWithParam<Gateway> {
 protected:
  void SetUp() override { Reset(); }
  void Reset() {
    std::filesystem::remove_all(dir.path());
    std::filesystem::create_directories(dir.path());
    for (const char* d : {"in", "out", "soup", "spool"}) dir.MakeDir(d);
    // K 16: holmgate starts new packets along the way.
    dir.Write("Tarnmere.Cfg",
              "F 2:280/1\r\nG 2:280/2\r\nI gate@example.org\r\nP in\r\nO out\r\nS soup\r\n"
              "A spool\r\nK 16\r\n");
  }
  const Gateway& g() const { return GetParam(); }
  std::string Output() const { return dir / g().output; }
  std::string Moved() const { return dir / (std::string(g().output) + ".moved"); }

  // Drops count messages for the gateway into the start directory site
  // ("" or "name/"), their subjects starting with tag; the i-th text is
  // size(i) bytes. Returns the subjects.
  std::multiset<std::string> Drop(const std::string& tag, int count,
                                  size_t (*size)(int) = nullptr, const std::string& site = "") {
    if (size == nullptr) size = [](int i) -> size_t { return 40 + (i * 37) % 900; };
    std::multiset<std::string> subjects;
    std::vector<std::string> mails, news;
    // Packets of at most 500 messages: a fault that comes after the first
    // packet's output appears always meets files still to be opened.
    for (int first = 0, n = 0; first < count; first += 500, ++n) {
      PacketBuilder b;
      b.Origin({2, 280, 5, 0}).Destination({2, 280, 2, 0});
      for (int i = first; i < std::min(count, first + 500); ++i) {
        const std::string subject = std::string(tag).append("-").append(std::to_string(i));
        subjects.insert(subject);
        if (std::string(g().program) == "holmgate") {
          const std::string body = std::string(size(i), 'a' + i % 26) + "\n";
          if (i % 3 == 0) {
            news.push_back(Article(subject, body));
          } else {
            mails.push_back(Mail(subject, body));
          }
          continue;
        }
        const std::string text = std::string(size(i), 'a' + i % 26) + "\r";
        if (i % 3 == 0) {
          b.Echomail("FIDO.TEST", "All", "Bo", subject, text);
        } else {
          b.Netmail("jo@host.org", "Bo", subject, text);
        }
      }
      if (std::string(g().program) != "holmgate") {
        const std::string name = n == 0 ? tag : std::string(tag).append("-").append(std::to_string(n));
        b.WriteTo(dir / (site + "out/" + name + ".pkt"));
      }
    }
    if (std::string(g().program) == "holmgate") {
      EXPECT_TRUE(std::filesystem::is_empty(dir / (site + "soup"))) << "a SOUP packet is still there";
      SoupBuilder()
          .Area("0000001", "Email", "bn", mails)
          .Area("0000002", "alt.test", "Bn", news)
          .WriteTo(dir, site + "soup");
    }
    return subjects;
  }
  bool InputConsumed() const { return std::filesystem::is_empty(dir / g().input); }

  // Starts the program, after the prefix commands (which exec it), under
  // the frozen clock.
  std::unique_ptr<StartedProgram> Start(std::vector<std::string> prefix = {},
                                        const std::string& site = "") {
    prefix.push_back(testing::BinPath(g().program));
    const std::string program = prefix.front();
    prefix.erase(prefix.begin());
    return std::make_unique<StartedProgram>(program, dir / site, prefix,
                                            testing::FrozenClock(kFrozenTime));
  }
  GuardedResult Run(const std::vector<std::string>& prefix = {}) {
    std::vector<std::unique_ptr<StartedProgram>> one;
    one.push_back(Start(prefix));
    GuardedResult r = testing::WaitForAll(one, kHangGuardMs)[0];
    EXPECT_FALSE(r.hung) << g().program << " hung:\n" << r.out;
    return r;
  }

  // Everything in the output directory and, where a test moved it away,
  // the moved one; files no program takes are a failure only in the
  // directory that stays in use.
  Delivery Delivered() {
    Delivery d = g().read(Output());
    EXPECT_EQ(d.stray, std::vector<std::string>{});
    if (std::filesystem::exists(Moved())) {
      Delivery moved = g().read(Moved());
      moved.stray.clear();
      d.Add(moved);
    }
    EXPECT_EQ(d.damaged, std::vector<std::string>{});
    return d;
  }

  // Fails unless every expected message was delivered exactly once, and
  // prints the counts for the record.
  void ExpectExactlyOnce(const std::string& fault, int runs,
                         const std::multiset<std::string>& expected) {
    testing::Tally t = testing::Count(expected, Delivered().subjects);
    std::printf("[ tally    ] %s | %s | %d runs | in %zu | out %zu | lost %zu | duplicated %zu\n",
                fault.c_str(), g().program, runs, t.in, t.out, t.lost, t.duplicated);
    EXPECT_EQ(t.lost_names, "") << fault << ": lost";
    EXPECT_EQ(t.duplicated_names, "") << fault << ": duplicated";
    EXPECT_TRUE(InputConsumed()) << fault << ": input left";
  }

  // Skips a test that needs mounts on a developer machine that cannot make
  // them, and fails it under CI, whose machines can.
  bool NeedMounts() {
    const std::string why = MountsUnavailable();
    if (why.empty()) return true;
    if (UnderCi()) ADD_FAILURE() << why;
    return false;
  }

  ScratchDir dir;
};

// Two to four runs started at once on one site, round after round with new
// input dropped in between: the runs take turns, none waits forever, and
// every message is delivered once.
TEST_P(GatewayFaultTest, RunsStartedAtOnceOnOneSiteDeliverEveryMessageOnce) {
  std::multiset<std::string> expected;
  int total_runs = 0;
  for (int runs = 2; runs <= 4; ++runs) {
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE(std::to_string(runs) + " runs, round " + std::to_string(round));
      std::multiset<std::string> dropped =
          Drop(std::to_string(runs).append("r").append(std::to_string(round)), 40);
      expected.insert(dropped.begin(), dropped.end());
      std::vector<std::unique_ptr<StartedProgram>> started;
      for (int i = 0; i < runs; ++i) started.push_back(Start());
      int converted = 0;
      for (const GuardedResult& r : testing::WaitForAll(started, kHangGuardMs)) {
        ASSERT_FALSE(r.hung) << g().program << " hung:\n" << r.out;
        if (r.status == 0) ++converted;
        if (r.status != 0) {
          ASSERT_EQ(r.status, g().status_without_input) << r.out;
        }
      }
      // Where a run without input is an error, exactly one run had input.
      if (g().status_without_input != 0) {
        EXPECT_EQ(converted, 1);
      }
      total_runs += runs;
      ASSERT_TRUE(InputConsumed());
    }
  }
  ExpectExactlyOnce("runs at once", total_runs, expected);
}

// A read-only output directory that already holds deliveries: nothing is
// written, nothing is taken from the input, the run ends with status 4,
// and the rerun with a writable directory delivers it all.
TEST_P(GatewayFaultTest, ReadOnlyOutputDirectoryKeepsTheInputForTheRerun) {
  std::multiset<std::string> expected = Drop("before", 20);
  ASSERT_EQ(Run().status, 0);
  std::multiset<std::string> more = Drop("readonly", 20);
  expected.insert(more.begin(), more.end());
  std::map<std::string, uintmax_t> before;
  for (const std::string& name : testing::FileNames(Output())) {
    before[name] = std::filesystem::file_size(Output() + "/" + name);
  }

  GuardedResult r;
  if (geteuid() == 0) {
    if (!NeedMounts()) {
      GTEST_SKIP() << MountsUnavailable();
    }
    r = Run({"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
             "mount --bind \"$1\" \"$1\" && mount -o remount,bind,ro \"$1\" || exit 125\n"
             "shift; exec \"$@\"",
             "sh", Output()});
  } else {
    ASSERT_EQ(chmod(Output().c_str(), 0555), 0);
    r = Run();
    ASSERT_EQ(chmod(Output().c_str(), 0755), 0);
  }
  ASSERT_EQ(r.status, 4) << r.out;
  EXPECT_NE(r.out.find(geteuid() == 0 ? "Read-only file system" : "Permission denied"),
            std::string::npos)
      << r.out;
  std::map<std::string, uintmax_t> after;
  for (const std::string& name : testing::FileNames(Output())) {
    after[name] = std::filesystem::file_size(Output() + "/" + name);
  }
  EXPECT_EQ(after, before);
  EXPECT_FALSE(InputConsumed());

  GuardedResult rerun = Run();
  ASSERT_EQ(rerun.status, 0) << rerun.out;
  ExpectExactlyOnce("read-only output", 3, expected);
}

// The output directory is moved away just after the first delivery
// appears, while the run goes on; the operator makes a new one and runs
// again. Each message is in the moved directory or the new one, once.
TEST_P(GatewayFaultTest, OutputDirectoryMovedAwayMidRunThenRerun) {
  auto delivered_something = [this] {
    for (const std::string& name : testing::FileNames(Output())) {
      if (name == "mail.msg" || name == "news.msg") return true;
      if (name.size() > 4 && (name.substr(name.size() - 4) == ".PKT" ||
                              name.substr(name.size() - 4) == ".XQT")) {
        return true;
      }
    }
    return false;
  };
  // fernwick keeps its SOUP files open for the whole run: once both are
  // open, a move changes nothing for it and the fault would not be met.
  // holmgate and tamsweld name a new file for every packet.
  auto files_still_to_open = [this] {
    if (std::string(g().program) != "fernwick") return true;
    return !std::filesystem::exists(Output() + "/mail.msg") ||
           !std::filesystem::exists(Output() + "/news.msg");
  };
  // The run is stopped as soon as its first output appears, and the move
  // comes while it is stopped, however fast the run is. A run that got too
  // far before the stop reached it is finished and the attempt made again.
  std::multiset<std::string> expected;
  std::unique_ptr<StartedProgram> run;
  bool caught = false;
  for (int attempt = 0; attempt < 20 && !caught; ++attempt) {
    Reset();
    expected = Drop("moved", 1500);
    run = Start();
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!delivered_something() && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ASSERT_TRUE(delivered_something()) << run->Wait().out;
    if (!run->Pause()) continue;
    caught = files_still_to_open();
    if (!caught) {
      run->Resume();
      run->Wait();
    }
  }
  ASSERT_TRUE(caught) << "every run got past its last new file before it could be stopped";
  std::filesystem::rename(Output(), Moved());
  run->Resume();
  std::vector<std::unique_ptr<StartedProgram>> one;
  one.push_back(std::move(run));
  GuardedResult r = testing::WaitForAll(one, kHangGuardMs)[0];
  ASSERT_FALSE(r.hung) << r.out;
  EXPECT_EQ(r.status, 4) << r.out;
  EXPECT_NE(r.out.find("No such file or directory"), std::string::npos) << r.out;

  std::filesystem::create_directory(Output());
  GuardedResult rerun = Run();
  ASSERT_EQ(rerun.status, 0) << rerun.out;
  ExpectExactlyOnce("output moved away", 2, expected);
}

// The output directory is a file system of 64 kilobytes that fills up in
// the middle of the run; what it holds is kept, room is made, and the
// rerun delivers the rest.
TEST_P(GatewayFaultTest, SmallFileSystemFillsMidRunThenRerun) {
  if (!NeedMounts()) {
    GTEST_SKIP() << MountsUnavailable();
  }
  std::multiset<std::string> expected = Drop("full", 300);
  const std::string keep = dir / "kept";
  dir.MakeDir("kept");
  // The small file system lives only as long as the namespace: its files
  // are copied out after the run, as an operator would save them.
  GuardedResult r = Run({"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh",
                         "-c",
                         "out=$1 keep=$2; shift 2\n"
                         "mount -t tmpfs -o size=64k tmpfs \"$out\" || exit 125\n"
                         "\"$@\"; rc=$?\n"
                         "cp -a \"$out/.\" \"$keep/\" || exit 125\n"
                         "exit $rc",
                         "sh", Output(), keep});
  ASSERT_EQ(r.status, 4) << r.out;
  EXPECT_NE(r.out.find("No space left on device"), std::string::npos) << r.out;
  EXPECT_FALSE(std::filesystem::is_empty(keep)) << "nothing fitted";
  std::filesystem::remove_all(Output());
  std::filesystem::rename(keep, Output());

  GuardedResult rerun = Run();
  ASSERT_EQ(rerun.status, 0) << rerun.out;
  ExpectExactlyOnce("64k file system full", 2, expected);
}

INSTANTIATE_TEST_SUITE_P(Gateways, GatewayFaultTest,
                         ::testing::Values(kFernwick, kHolmgate, kTamsweld),
                         [](const auto& info) { return std::string(info.param.program); });

// A file size limit, with its signal ignored, makes a write fail as on a
// full disk at a point that moves through the run as the limit grows
// (fernwick has its own sweep).
using GatewayFileSizeTest = GatewayFaultTest;

TEST_P(GatewayFileSizeTest, WriteFailsPastAFileSizeLimitThenRerun) {
  // Texts that grow, so that each limit stops the run at another message.
  auto growing = [](int i) -> size_t { return 100 + i * 250; };
  for (int limit : {1500, 3000, 4500, 9000, 15000}) {
    SCOPED_TRACE(std::string("limit ").append(std::to_string(limit)));
    Reset();
    std::multiset<std::string> expected = Drop(std::string("limit").append(std::to_string(limit)), 60, growing);
    GuardedResult full = Run({"/bin/sh", "-c", "trap '' XFSZ; exec \"$@\"", "sh",
                              "/usr/bin/prlimit", std::string("--fsize=").append(std::to_string(limit))});
    ASSERT_EQ(full.status, 4) << full.out;
    EXPECT_NE(full.out.find("File too large"), std::string::npos) << full.out;
    GuardedResult rerun = Run();
    ASSERT_EQ(rerun.status, 0) << rerun.out;
    ExpectExactlyOnce(std::string("file size limit ").append(std::to_string(limit)), 2, expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Gateways, GatewayFileSizeTest, ::testing::Values(kHolmgate, kTamsweld),
                         [](const auto& info) { return std::string(info.param.program); });

// Runs of two to four sites, each with its own start directory and input,
// deliver into one output directory at the same moment, round after round
// (tamsweld has its own such test for the spool directory).
using GatewaySharedOutputTest = GatewayFaultTest;

TEST_P(GatewaySharedOutputTest, SitesSharingTheOutputDirectoryDeliverEveryMessageOnce) {
  const std::vector<std::string> sites = {"a", "b", "c", "d"};
  for (const std::string& site : sites) {
    for (const char* d : {"", "/in", "/out", "/soup"}) dir.MakeDir(site + d);
    std::string config =
        "F 2:280/1\r\nG 2:280/2\r\nI gate@example.org\r\nP in\r\nO out\r\nS soup\r\nK 16\r\n";
    const std::string own = std::string(1, g().output_key).append(" ").append(g().output);
    config.replace(config.find(own), own.size(),
                   std::string(1, g().output_key).append(" ").append(Output()));
    dir.Write(site + "/Tarnmere.Cfg", config);
  }
  std::multiset<std::string> expected;
  int total_runs = 0;
  for (size_t runs = 2; runs <= sites.size(); ++runs) {
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE(std::to_string(runs) + " runs, round " + std::to_string(round));
      std::vector<std::unique_ptr<StartedProgram>> started;
      for (size_t s = 0; s < runs; ++s) {
        const std::string tag =
            std::string(sites[s]).append(std::to_string(runs)).append("r").append(std::to_string(round));
        std::multiset<std::string> dropped = Drop(tag, 60, nullptr, sites[s] + "/");
        expected.insert(dropped.begin(), dropped.end());
      }
      for (size_t s = 0; s < runs; ++s) started.push_back(Start({}, sites[s]));
      for (const GuardedResult& r : testing::WaitForAll(started, kHangGuardMs)) {
        ASSERT_FALSE(r.hung) << g().program << " hung:\n" << r.out;
        ASSERT_EQ(r.status, 0) << r.out;
      }
      for (size_t s = 0; s < runs; ++s) {
        EXPECT_TRUE(std::filesystem::is_empty(dir / (sites[s] + "/" + g().input))) << sites[s];
      }
      total_runs += static_cast<int>(runs);
    }
  }
  ExpectExactlyOnce("sites sharing the output", total_runs, expected);
}

INSTANTIATE_TEST_SUITE_P(Gateways, GatewaySharedOutputTest, ::testing::Values(kFernwick, kHolmgate),
                         [](const auto& info) { return std::string(info.param.program); });

}  // namespace
}  // namespace tarnmere
