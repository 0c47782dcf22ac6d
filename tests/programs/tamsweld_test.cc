// Whole-program tests of tamsweld: packets built here go through the real
// binary in a scratch directory, under a frozen clock, and the UUCP jobs it
// writes into the spool directory are compared byte for byte.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "support/article_checks.h"
#include "support/delivery_checks.h"
#include "support/packet_builder.h"
#include "support/program_runner.h"
#include "test_support.h"
#include "uucp/spool_writer.h"

namespace tarnmere {
namespace {

using fixtures::PacketBuilder;
using testing::ProgramResult;
using testing::RunProgram;
using testing::ScratchDir;

const char kFrozenTime[] = "2026-12-16 09:05:00";
const FidoAddress kGate{2, 280, 2, 0};

std::string Config(const std::string& extra = "") {
  return "F 2:280/1\r\nG 2:280/2\r\nI gate@example.org\r\nP in\r\nO out\r\nA spool\r\n"
         "D tm.log 128\r\n" +
         extra;
}

// What a spool directory holds; stray lists every file that is not part
// of a complete job and every job that is not consistent, with the reason.
testing::Delivery ReadSpool(const std::string& spool) {
  testing::Delivery d = testing::SpoolDelivery(spool);
  d.stray.insert(d.stray.end(), d.damaged.begin(), d.damaged.end());
  return d;
}

using testing::HeaderValue;

class TamsweldTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* d : {"in", "out", "spool"}) dir.MakeDir(d);
    dir.Write("Tarnmere.Cfg", Config());
  }
  ProgramResult RunTamsweld() {
    return RunProgram("tamsweld", dir.path(), {}, testing::FrozenClock(kFrozenTime));
  }
  PacketBuilder ForGate() {
    PacketBuilder b;
    b.Origin({2, 280, 5, 0}).Destination(kGate);
    return b;
  }
  // The job files in the spool directory (not the shared Message-ID file).
  std::set<std::string> SpoolFiles() {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir / "spool")) {
      names.insert(e.path().filename().string());
    }
    names.erase(std::string(SpoolWriter::kSpoolMessageIdFileName));
    return names;
  }
  ScratchDir dir;
};

// Every line of a job ends with LF alone, as a Linux UUCP package and
// rnews expect; the news article's size is counted in bytes after the
// batch line.
TEST_F(TamsweldTest, MailJobAndNewsJobByteForByte) {
  ForGate()
      .Netmail("UUCP", "Joe User", "Hello there",
               "\x01MSGID: 2:280/5 12345678\rTo: Jo Doe <jo@host.org>\rFirst line\r\rSecond\r"
               "--- \r")
      .Echomail("FIDO.TEST", "All", "Joe User", "News subject",
                "\x01PID: x\rAn article\r--- \r * Origin: a node (2:280/5)\rSEEN-BY: 280/1\r")
      .WriteTo(dir / "out/0001.pkt");
  ProgramResult r = RunTamsweld();
  ASSERT_EQ(r.status, 0) << r.out;

  EXPECT_EQ(SpoolFiles(),
            (std::set<std::string>{"4m0000.XQT", "4m0000.DAT", "4n0000.XQT", "4n0000.DAT"}));
  EXPECT_EQ(dir.Read("spool/4m0000.XQT"),
            "#-f Joe.User@example.org\n"
            "# FidoNet gateway job, Wuucp 0.25\n"
            "U Joe.User example\n"
            "F D.exampleM0000\n"
            "I D.exampleM0000\n"
            "C rmail jo@host.org\n");
  // The first number of a fresh Message-ID file is 0; the random part (7)
  // is what the generator, seeded from the frozen clock, draws first.
  EXPECT_EQ(dir.Read("spool/4m0000.DAT"),
            "From Joe.User Wed Dec 16 09:05:00 2026 remote from example\n"
            "From: Joe.User@example.org\n"
            "Date: 16 Dec 26 09:05:00\n"
            "Subject: Hello there\n"
            "Message-ID: <7000_26121695.00000000@example.org>\n"
            "Organization: example.org\n"
            "X-Mailer: Tamsweld0.50Linux/Wuucp0.25\n"
            "X-Files: The Truth is elsewhere\n"
            "To: jo@host.org\n"
            "\n"
            "\n"
            "First line\n"
            "\n"
            "Second\n"
            "--- \n");
  EXPECT_EQ(dir.Read("spool/4n0000.XQT"),
            "# FidoNet gateway job, Wuucp 0.25\n"
            "U news example\n"
            "F D.exampleN0000\n"
            "I D.exampleN0000\n"
            "C rnews\n");
  const std::string article =
      "Path: example!Joe.User\n"
      "From: Joe.User@example.org\n"
      "Date: 16 Dec 26 09:05:00\n"
      "Newsgroups: fido.test\n"
      "Subject: News subject\n"
      "Message-ID: <7000_26121695.00000001@example.org>\n"
      "Organization: example.org\n"
      "X-Mailer: Tamsweld0.50Linux/Wuucp0.25\n"
      "X-Files: The Truth is elsewhere\n"
      "\n"
      "An article\n"
      "--- \n";
  EXPECT_EQ(dir.Read("spool/4n0000.DAT"),
            std::string("#! rnews ").append(std::to_string(article.size())).append("\n") + article);
  EXPECT_FALSE(dir.Exists("out/0001.pkt"));
  EXPECT_NE(r.out.find("msg mail from Joe.User@example.org to jo@host.org added to spool \n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("msg to fido.test added to spool \n"), std::string::npos) << r.out;
}

// One packet, one clock tick: the jobs take the names 0000, 0001, ... in
// the order of the messages.
TEST_F(TamsweldTest, RoutingDecidesTheJob) {
  dir.Write("Tarnmere.Cfg", Config("L LISTED list@lists.example.net\r\n"
                                   "N FIDO.RENAMED alt.renamed\r\n"
                                   "B Spam@Example.com\r\n"));
  struct Case {
    const char* what;
    const char* to;
    const char* area;  // empty: netmail
    const char* text;
    const char* job;   // "4m" or "4n"
    const char* command;
    const char* header;  // a header line the data file must hold
  } cases[] = {
      {"list server", "All", "LISTED", "l\r", "4m", "C rmail list@lists.example.net",
       "To: list@lists.example.net\n"},
      {"blocked", "UUCP", "", "To: spam@example.COM\r", "4m", "C rmail Bo@example.org",
       "Subject: destination not allowed spam@example.COMsubject\n"},
      {"renamed", "All", "FIDO.RENAMED", "r\r", "4n", "C rnews", "Newsgroups: alt.renamed\n"},
      {"no destination", "Someone", "", "none\r", "4m", "C rmail Bo@example.org",
       "Subject: no valid address found subject\n"},
      {"address rmail cannot take", "UUCP", "", "To: o'brien@host.org\r", "4m",
       "C rmail Bo@example.org", "Subject: no valid address found subject\n"},
      {"plain", "jo@host.org", "", "p\r", "4m", "C rmail jo@host.org", "To: jo@host.org\n"},
  };
  PacketBuilder b = ForGate();
  for (const Case& c : cases) {
    if (*c.area) {
      b.Echomail(c.area, c.to, "Bo", "subject", c.text);
    } else {
      b.Netmail(c.to, "Bo", "subject", c.text);
    }
  }
  b.WriteTo(dir / "out/r.pkt");
  ProgramResult r = RunTamsweld();
  ASSERT_EQ(r.status, 0) << r.out;

  std::map<std::string, std::string> sequence{{"4m", "0000"}, {"4n", "0000"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string& seq = sequence[c.job];
    const std::string job = std::string(c.job).append(seq);
    seq = NextJobSequence(seq);
    const std::string xqt = dir.Read("spool/" + job + ".XQT");
    EXPECT_NE(xqt.find(std::string("\n").append(c.command).append("\n")), std::string::npos)
        << xqt;
    const std::string data = dir.Read("spool/" + job + ".DAT");
    EXPECT_NE(data.find(c.header), std::string::npos) << data;
    if (std::string(c.command).find("Bo@") != std::string::npos) {
      EXPECT_NE(data.find("\nFrom: Bounce-daemon@example.org\n"), std::string::npos) << data;
    }
  }
  EXPECT_EQ(SpoolFiles().size(), 2 * std::size(cases));
  EXPECT_NE(r.out.find("Could not hand msg from Bo to o'brien@host.org (subject) to rmail"),
            std::string::npos)
      << r.out;
  const std::string log = dir.Read("tm.log");
  for (const char* text : {"L Redirected LISTED to list@lists.example.net",
                           "B Blocked msg to spam@example.COM",
                           "R Redirected FIDO.RENAMED to alt.renamed",
                           "? Bounced mail from Bo to Someone : no valid address"}) {
    // "L 09:05:00  Redirected ...": code, the frozen time, the text.
    const std::string line = std::string(text, 2).append("09:05:00  ").append(text + 2);
    EXPECT_NE(log.find(line + "\r\n"), std::string::npos) << line << "\n" << log;
  }
}

TEST_F(TamsweldTest, MissingSpoolDirectoryKeepsThePacketWithOneReason) {
  std::filesystem::remove(dir / "spool");
  PacketBuilder b = ForGate();
  for (int i = 0; i < 3; ++i) {
    b.Netmail("jo@host.org", "Bo", std::string("m").append(std::to_string(i)), "x\r");
  }
  b.WriteTo(dir / "out/a.pkt");
  const std::string bytes = dir.Read("out/a.pkt");
  ProgramResult r = RunTamsweld();
  ASSERT_EQ(r.status, 4) << r.out;
  const std::string warning = "Could not write Header to spool dir - No such file or directory\n";
  const size_t at = r.out.find(warning);
  EXPECT_NE(at, std::string::npos) << r.out;
  EXPECT_EQ(r.out.find(warning, at + 1), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Could not add"), std::string::npos) << r.out;
  EXPECT_FALSE(dir.Exists("spool"));
  EXPECT_EQ(dir.Read("out/a.pkt"), bytes);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "out"),
                          std::filesystem::directory_iterator()),
            1);

  dir.MakeDir("spool");
  r = RunTamsweld();
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(SpoolFiles(), (std::set<std::string>{"4m0000.XQT", "4m0000.DAT", "4m0001.XQT",
                                                 "4m0001.DAT", "4m0002.XQT", "4m0002.DAT"}));
  EXPECT_TRUE(std::filesystem::is_empty(dir / "out"));
}

// Many messages converted within one frozen clock tick: every message gets
// a job of its own and no file is overwritten.
TEST_F(TamsweldTest, AThousandMessagesInOneClockTickGiveAThousandJobs) {
  const int kMessages = 1000;
  PacketBuilder b = ForGate();
  std::multiset<std::string> subjects;
  for (int i = 0; i < kMessages; ++i) {
    const std::string subject = std::string("n").append(std::to_string(i));
    if (i % 4 == 0) {
      b.Echomail("FIDO.TEST", "All", "Bo", subject, "x\r");
    } else {
      b.Netmail("jo@host.org", "Bo", subject, "x\r");
    }
    subjects.insert(subject);
  }
  b.WriteTo(dir / "out/big.pkt");
  ProgramResult r = RunTamsweld();
  ASSERT_EQ(r.status, 0) << r.out;

  testing::Delivery spool = ReadSpool(dir / "spool");
  EXPECT_EQ(spool.stray, std::vector<std::string>{});
  EXPECT_EQ(spool.jobs, static_cast<size_t>(kMessages));
  EXPECT_EQ(spool.subjects, subjects);
  EXPECT_EQ(spool.message_ids.size(), static_cast<size_t>(kMessages));
  EXPECT_FALSE(dir.Exists("out/big.pkt"));
}

// Two to four runs from start directories of their own, each with its own
// packets and Message-ID file, write into one spool directory at the same
// time and in the same clock tick, round after round.
TEST_F(TamsweldTest, SeveralRunsAtOnceShareOneSpoolDirectory) {
  const int kRoundsEach = 3;
  const int kPerRun = 60;
  const std::string spool = dir / "spool";
  const std::vector<std::string> sites = {"a", "b", "c", "d"};
  for (const std::string& site : sites) {
    for (const char* d : {"", "/in", "/out"}) dir.MakeDir(site + d);
    dir.Write(site + "/Tarnmere.Cfg",
              "F 2:280/1\r\nG 2:280/2\r\nI gate@example.org\r\nP in\r\nO out\r\nA " + spool +
                  "\r\nD tm.log 128\r\n");
  }
  std::multiset<std::string> subjects;
  for (size_t runs = 2; runs <= sites.size(); ++runs) {
    for (int round = 0; round < kRoundsEach; ++round) {
      SCOPED_TRACE(std::to_string(runs) + " runs, round " + std::to_string(round));
      const std::string tag = std::to_string(runs).append("r").append(std::to_string(round));
      for (size_t s = 0; s < runs; ++s) {
        PacketBuilder b = ForGate();
        for (int i = 0; i < kPerRun; ++i) {
          const std::string subject =
              std::string(sites[s]).append(tag).append("-").append(std::to_string(i));
          if (i % 3 == 0) {
            b.Echomail("FIDO.TEST", "All", "Bo", subject, "x\r");
          } else {
            b.Netmail("jo@host.org", "Bo", subject, "x\r");
          }
          subjects.insert(subject);
        }
        b.WriteTo(dir / (sites[s] + "/out/" + tag + ".pkt"));
      }
      std::vector<std::unique_ptr<testing::StartedProgram>> started;
      for (size_t s = 0; s < runs; ++s) {
        started.push_back(std::make_unique<testing::StartedProgram>(
            "tamsweld", dir / sites[s], std::vector<std::string>{},
            testing::FrozenClock(kFrozenTime)));
      }
      for (const testing::GuardedResult& r : testing::WaitForAll(started, 60000)) {
        ASSERT_FALSE(r.hung) << "a run hung:\n" << r.out;
        ASSERT_EQ(r.status, 0) << r.out;
      }
    }
  }
  testing::Delivery contents = ReadSpool(spool);
  EXPECT_EQ(contents.stray, std::vector<std::string>{});
  EXPECT_EQ(contents.jobs, subjects.size());
  EXPECT_EQ(contents.subjects, subjects);
  EXPECT_EQ(contents.message_ids.size(), subjects.size());
}

// What runs killed while writing a job left is removed by the next run;
// the job a live run holds locked, and complete jobs, stay.
TEST_F(TamsweldTest, LeftoversOfKilledRunsAreSweptButNotALiveRunsJob) {
  dir.Write("spool/4m00AA.DAT", "From Bo Wed Dec 16 09:04:00 2026 remote from example\nFrom: B");
  dir.Write("spool/4n00AB.tmp", "# FidoNet gateway job, Wuucp 0.25\nU news exa");
  dir.Write("spool/4m00AC.DAT", "");  // a live run has just taken this name
  dir.Write("spool/4m00AD.DAT", "complete\n");
  dir.Write("spool/4m00AD.XQT", "complete\n");
  int live = open((dir / "spool/4m00AC.DAT").c_str(), O_RDWR);
  ASSERT_GE(live, 0);
  ASSERT_EQ(flock(live, LOCK_EX), 0);
  ForGate().Netmail("jo@host.org", "Bo", "new", "x\r").WriteTo(dir / "out/a.pkt");
  ProgramResult r = RunTamsweld();
  close(live);
  ASSERT_EQ(r.status, 0) << r.out;
  for (const char* name : {"4m00AA.DAT", "4n00AB.tmp"}) {
    EXPECT_NE(r.out.find(std::string("Removed ") + name +
                         ", left in the spool directory by a run that was stopped while "
                         "writing it\n"),
              std::string::npos)
        << r.out;
  }
  EXPECT_EQ(SpoolFiles(), (std::set<std::string>{"4m0000.DAT", "4m0000.XQT", "4m00AC.DAT",
                                                 "4m00AD.DAT", "4m00AD.XQT"}));
}

// SIGKILL at any moment: while a data file is written, before or after its
// name reaches the journal, between the execute file's temporary name and
// its link. After the kills and one rerun every message is in exactly one
// job and nothing else is left in the spool directory.
TEST_F(TamsweldTest, KilledAtRandomMomentsThenRerunLeavesEveryMessageInOneJob) {
  std::multiset<std::string> subjects;
  for (int p = 0; p < 2; ++p) {
    PacketBuilder b = ForGate();
    for (int i = 0; i < 60; ++i) {
      const std::string subject =
          std::string("p").append(std::to_string(p)).append("m").append(std::to_string(i));
      if (i % 3 == 0) {
        b.Echomail("FIDO.TEST", "All", "Bo", subject, "x\r");
      } else {
        b.Netmail("jo@host.org", "Bo", subject, "x\r");
      }
      subjects.insert(subject);
    }
    b.WriteTo(dir / ("out/" + std::to_string(p) + ".pkt"));
  }
  for (int kill = 0; kill < 14; ++kill) {
    testing::StartedProgram run("tamsweld", dir.path(), {}, testing::FrozenClock(kFrozenTime));
    usleep(20000 + (kill % 7) * 31000);
    run.Kill(SIGKILL);
    run.Wait();
  }
  ProgramResult rerun = RunTamsweld();
  ASSERT_EQ(rerun.status, 0) << rerun.out;
  testing::Delivery spool = ReadSpool(dir / "spool");
  EXPECT_EQ(spool.stray, std::vector<std::string>{});
  EXPECT_EQ(spool.subjects, subjects);
  EXPECT_EQ(spool.message_ids.size(), subjects.size());
  EXPECT_TRUE(std::filesystem::is_empty(dir / "out"));
}

// The check that stands in for a news server refuses what a server
// refuses; every news job tamsweld writes, hostile areas and names
// included, passes it.
TEST(ArticleCheckTest, RefusesWhatANewsServerRefuses) {
  const std::string good =
      "Path: a!b\nFrom: b@a.example\nNewsgroups: x.y\nSubject: s\n"
      "Message-ID: <1@a.example>\nDate: 16 Dec 26 09:05:00\n\nbody\n";
  EXPECT_EQ(testing::ArticleRefusal(good), "");
  struct Case {
    std::string from, to;
  } cases[] = {
      {"\nbody\n", "\r\nbody\r\n"},
      {"Subject: s\n", "Subject : s\n"},
      {"Subject: s\n", "Subject s\n"},
      {"Subject: s\n", ""},
      {"Path: a!b\n", ""},
      {"Date: 16 Dec 26 09:05:00\n", ""},
      {"x.y\n", "x y\n"},
      {"x.y\n", "x..y\n"},
      {"x.y\n", "x.y,\n"},
      {"x.y\n", "x.\x1b\n"},
  };
  for (const Case& c : cases) {
    std::string bad = good;
    bad.replace(bad.find(c.from), c.from.size(), c.to);
    EXPECT_NE(testing::ArticleRefusal(bad), "") << bad;
  }
  std::string why;
  EXPECT_EQ(testing::BatchArticle("#! rnews 5\nabcde", &why), "abcde");
  EXPECT_EQ(testing::BatchArticle("#! rnews 6\nabcde", &why), "");
  EXPECT_NE(why, "");
}

// Every news job tamsweld writes is an article a news server takes,
// hostile names included. An area, or a rename target, that gives no
// newsgroup name a server takes is skipped with a warning that names the
// message and the area; the rest of the packet goes on.
TEST_F(TamsweldTest, EveryNewsJobIsAnArticleANewsServerTakes) {
  dir.Write("Tarnmere.Cfg",
            Config("N FIDO.RENAMED alt.bad name\r\nN FIDO.GOOD alt.c++_x-y.2\r\n"));
  struct Area {
    const char* area;
    const char* group;  // nullptr: no name a server takes
  } areas[] = {
      {"FIDO.TEST", "fido.test"},  {"FIDO.GOOD", "alt.c++_x-y.2"},
      {"AREA WITH BLANKS", nullptr}, {"ctl\x1b[31marea", nullptr},
      {"8bit.\xe4rea", nullptr},    {"A,B", nullptr},
      {"FIDO..TEST", nullptr},       {".FIDO", nullptr},
      {"FIDO.", nullptr},            {"FIDO.RENAMED", nullptr},
  };
  const char* names[] = {"Bo", "Eve\x1b]0;owned\x07", "Jo Colon: x", ""};
  PacketBuilder b = ForGate();
  for (const Area& a : areas) {
    for (const char* name : names) {
      b.Echomail(a.area, "All", name, std::string("about ").append(a.area), "text\r");
    }
  }
  b.WriteTo(dir / "out/n.pkt");
  ProgramResult r = RunTamsweld();
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_FALSE(dir.Exists("out/n.pkt"));

  std::multiset<std::string> groups;
  for (const std::string& name : SpoolFiles()) {
    if (name.rfind("4n", 0) != 0 || name.size() != 10 || name.substr(6) != ".DAT") continue;
    std::string why;
    const std::string article = testing::BatchArticle(dir.Read("spool/" + name), &why);
    ASSERT_EQ(why, "") << name;
    EXPECT_EQ(testing::ArticleRefusal(article), "") << name << "\n" << article;
    groups.insert(HeaderValue("\n" + article, "Newsgroups"));
  }
  std::multiset<std::string> expected;
  size_t skipped = 0;
  for (const Area& a : areas) {
    for (size_t i = 0; i < std::size(names); ++i) {
      if (a.group) expected.insert(a.group);
    }
    if (a.group) continue;
    skipped += std::size(names);
    if (std::string(a.area).find_first_of("\x1b\xe4") != std::string::npos) continue;
    const std::string warning = std::string("Could not post msg from Bo in area ")
                                    .append(a.area)
                                    .append(" (about ")
                                    .append(a.area)
                                    .append("): ");
    EXPECT_NE(r.out.find(warning), std::string::npos) << warning << "\n" << r.out;
  }
  EXPECT_EQ(groups, expected);
  EXPECT_NE(r.out.find("(about FIDO.RENAMED): alt.bad name is no newsgroup name a news server "
                       "takes - skipped\n"),
            std::string::npos)
      << r.out;
  size_t warnings = 0;
  for (size_t at = 0; (at = r.out.find("Could not post msg from ", at)) != std::string::npos; ++at) {
    ++warnings;
  }
  EXPECT_EQ(warnings, skipped);
}

}  // namespace
}  // namespace tarnmere
