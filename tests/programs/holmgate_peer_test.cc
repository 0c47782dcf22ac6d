// holmgate's packets judged by their readers: a real FidoNet tosser
// (crashmail) must import every message with nothing bad and no dupes, and
// fernwick must read them back.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

#include "support/packet_checks.h"
#include "support/program_runner.h"
#include "support/soup_builder.h"
#include "support/tosser.h"
#include "test_support.h"

namespace tarnmere {
namespace {

using fixtures::SoupBuilder;
using testing::ProgramResult;
using testing::RunProgram;
using testing::ScratchDir;

// Runs holmgate once per test on a fixed load of mail and news, then hands the packets to other
// programs. The fixture's SetUp builds the SOUP files, runs the program and keeps every strictly
// parsed message in written. One test compares that list with what the tosser imported, using the
// MSGID as the key; the other copies the packet files to a second site and lets fernwick turn them
// back into news.
const char kFrozenTime[] = "2026-12-16 09:05:00";

// The subject also becomes the Message-ID, so callers need a subject that is unique and has no
// spaces.
std::string Mail(const std::string& to, const std::string& subject, const std::string& body) {
  return "From: Jo Doe <jo@host.org>\nTo: " + to + "\nSubject: " + subject +
         "\nDate: Wed, 16 Dec 2026 08:00:00 +0000\nMessage-ID: <" + subject +
         "@host.org>\n\n" + body;
}

std::string Article(const std::string& groups, const std::string& subject) {
  return "Path: news.host.org!not-for-mail\nFrom: Per <per@example.com>\nNewsgroups: " + groups +
         "\nSubject: " + subject + "\nMessage-ID: <" + subject +
         "@example.com>\n\nArticle text of " + subject + "\n";
}

class HolmgatePeerTest : public ::testing::Test {
 protected:
  // Runs anew before each test. A failed ASSERT here keeps the test body from running, so the
  // tests can rely on a finished run and parsed packets.
  void SetUp() override {
    for (const char* d : {"in", "out", "soup"}) dir.MakeDir(d);
    dir.Write("Tarnmere.Cfg",
              "F 2:280/1\r\nG 2:280/2\r\nI gate@example.org\r\nP in\r\nO out\r\nS soup\r\n"
              "U Sysop 2:280/1\r\n");
    std::string long_body;
    // Gives 16,890 bytes of body, a long text that is still far below the size at which holmgate
    // splits a message.
    for (int i = 0; i < 1200; ++i) long_body += "Long line " + std::to_string(i) + "\n";
    std::vector<std::string> news;
    // Many articles within one second: MSGIDs must still all differ.
    for (int i = 0; i < 40; ++i) {
      // Every fourth article, 10 of the 40, goes to two groups and so becomes two messages, each
      // needing a MSGID of its own.
      news.push_back(Article(i % 4 == 0 ? "alt.one,alt.two" : "alt.one", "art" + std::to_string(i)));
    }
    SoupBuilder()
        .Area("0000001", "Email", "bn",
              {Mail("Sysop@example.org", "to-sysop", "Hello Sysop\n"),
               Mail("someone@example.org, other@example.org", "copies", "Two addressees\n"),
               Mail("Sysop@example.org", "long", long_body)})
        .Area("0000002", "alt.one", "Bn", news)
        .WriteTo(dir);
    ProgramResult r = RunProgram("holmgate", dir.path(), {}, testing::FrozenClock(kFrozenTime));
    ASSERT_EQ(r.status, 0) << r.out;
    // The directory is listed in no particular order, so written has none either and must be
    // searched by MSGID, not by position.
    for (const auto& e : std::filesystem::directory_iterator(dir / "in")) {
      std::string why;
      auto p = testing::ParsePacketStrict(dir.Read("in/" + e.path().filename().string()), &why);
      ASSERT_TRUE(p) << why;
      for (auto& m : p->messages) written.push_back(m);
    }
  }
  ScratchDir dir;
  std::vector<testing::StrictMessage> written;
};

TEST_F(HolmgatePeerTest, TosserImportsEveryMessageWithNothingBadAndNoDupes) {
  TARNMERE_SKIP_WITHOUT_TOSSER();
  testing::TossResult toss = testing::TossPackets(dir, "in");
  ASSERT_EQ(toss.status, 0) << toss.Describe();
  EXPECT_TRUE(toss.bad.empty()) << toss.Describe();
  EXPECT_TRUE(toss.dupes.empty()) << toss.Describe();
  EXPECT_TRUE(toss.bad_packets.empty()) << toss.Describe();
  EXPECT_TRUE(toss.left_in_inbound.empty()) << toss.Describe();
  ASSERT_EQ(toss.messages.size(), written.size()) << toss.Describe();

  // Each message as written, matched by its MSGID, arrives with its area,
  // names, subject and text.
  std::map<std::string, const testing::StrictMessage*> by_msgid;
  // The map points into written, which must not change while it is used. Messages without a MSGID
  // would share the empty key, so the size check below also notices two of those.
  for (const auto& m : written) by_msgid[m.Kludge("MSGID").value_or("")] = &m;
  ASSERT_EQ(by_msgid.size(), written.size()) << "a MSGID repeats";
  for (const testing::TossedMessage& t : toss.messages) {
    auto it = by_msgid.find(t.Kludge("MSGID").value_or(""));
    ASSERT_NE(it, by_msgid.end()) << t.subject;
    const testing::StrictMessage& w = *it->second;
    EXPECT_EQ(t.from, w.from);
    EXPECT_EQ(t.to, w.to);
    EXPECT_EQ(t.subject, w.subject);
    std::string text = w.text;
    // Only an AREA line at the very start marks echomail. In "AREA:ALT.ONE" the return is at index
    // 12, so the name is the 7 characters from index 5, and 13 bytes are then removed because the
    // tosser reports the area separately from the text.
    if (text.rfind("AREA:", 0) == 0) {
      EXPECT_EQ(t.area, text.substr(5, text.find('\r') - 5));
      text.erase(0, text.find('\r') + 1);
    } else {
      EXPECT_EQ(t.area, "");
    }
    EXPECT_EQ(t.WrittenText(), text) << t.subject;
  }
}

// fernwick, configured with holmgate's destination as its gate, reads the
// packets back: every article reaches its news file, nothing is refused.
TEST_F(HolmgatePeerTest, FernwickReadsThePacketsBack) {
  ScratchDir back;
  for (const char* d : {"in", "out", "soup"}) back.MakeDir(d);
  // The gate address here is 2:280/1, the destination holmgate wrote into its packets.
  back.Write("Tarnmere.Cfg",
             "F 2:280/9\r\nG 2:280/1\r\nI gate@example.org\r\nP in\r\nO out\r\nS soup\r\n");
  for (const auto& e : std::filesystem::directory_iterator(dir / "in")) {
    // One program's inbound is the other's outbound: fernwick takes its packets from "out".
    std::filesystem::copy_file(e.path(), back / ("out/" + e.path().filename().string()));
  }
  ProgramResult r = RunProgram("fernwick", back.path(), {}, testing::FrozenClock(kFrozenTime));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find("Problem with"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find(".BAD"), std::string::npos) << r.out;
  // An empty directory shows that fernwick took up every packet and left none behind.
  EXPECT_TRUE(std::filesystem::is_empty(back / "out")) << r.out;
  const std::string news = back.Read("soup/news.msg");
  for (int i = 0; i < 40; ++i) {
    // The line end in the pattern keeps "art1" from being found in "art10".
    EXPECT_NE(news.find("Subject: art" + std::to_string(i) + "\n"), std::string::npos) << i;
  }
}

}  // namespace
}  // namespace tarnmere
