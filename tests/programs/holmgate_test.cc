// Whole-program tests of holmgate: SOUP packets built here go through the
// real binary in a scratch directory, under a frozen clock, and the FidoNet
// packets it writes into the inbound directory are read strictly and
// compared field by field.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <unistd.h>
#include <csignal>

#include "support/packet_checks.h"
#include "support/program_runner.h"
#include "support/soup_builder.h"
#include "test_support.h"

namespace tarnmere {
namespace {

using fixtures::SoupBuilder;
using testing::ParsePacketStrict;
using testing::ProgramResult;
using testing::RunProgram;
using testing::ScratchDir;
using testing::StrictMessage;
using testing::StrictPacket;

// A Wednesday: the clock's MSGID serial is 0xF44000 + (2026*12*16*4 + 3) *
// (9+5+0+4) = 029F9C36; later messages in the same second take the next.
const char kFrozenTime[] = "2026-12-16 09:05:00";
const uint32_t kFirstSerial = 0x029F9C36;
const char kFidoDate[] = "16 Dec 26  09:05:00";

std::string Config(const std::string& extra = "") {
  return "F 2:280/1\r\nG 2:280/2\r\nI gate@example.org\r\nP in\r\nO out\r\nS soup\r\n"
         "D tm.log 128\r\n" +
         extra;
}

std::string Serial(uint32_t n) {
  char buf[9];
  snprintf(buf, sizeof buf, "%08X", n);
  return buf;
}

std::string Mail(const std::string& from, const std::string& to, const std::string& subject,
                 const std::string& extra_headers, const std::string& body) {
  return "Received: from relay by gate\nFrom: " + from + "\nTo: " + to + "\nSubject: " +
         subject + "\nDate: Wed, 16 Dec 2026 08:00:00 +0000\nMessage-ID: <1@host.org>\n" +
         extra_headers + "\n" + body;
}

std::string Article(const std::string& groups, const std::string& subject,
                    const std::string& body) {
  return "Path: news.host.org!not-for-mail\nFrom: Jo Doe <jo@host.org>\nNewsgroups: " + groups +
         "\nSubject: " + subject +
         "\nDate: Wed, 16 Dec 2026 08:00:00 +0000\nMessage-ID: <2@host.org>\n\n" + body;
}

class HolmgateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* d : {"in", "out", "soup"}) dir.MakeDir(d);
    dir.Write("Tarnmere.Cfg", Config());
  }
  ProgramResult RunHolmgate() {
    return RunProgram("holmgate", dir.path(), {}, testing::FrozenClock(kFrozenTime));
  }
  std::set<std::string> Files(const std::string& sub) {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir / sub)) {
      names.insert(e.path().filename().string());
    }
    return names;
  }
  StrictPacket Packet(const std::string& name) {
    std::string why;
    std::optional<StrictPacket> p = ParsePacketStrict(dir.Read("in/" + name), &why);
    EXPECT_TRUE(p.has_value()) << name << ": " << why;
    return p.value_or(StrictPacket{});
  }
  // Every message of every packet in "in", in name order.
  std::vector<StrictMessage> AllMessages() {
    std::vector<StrictMessage> all;
    for (const std::string& name : Files("in")) {
      for (StrictMessage& m : Packet(name).messages) all.push_back(std::move(m));
    }
    return all;
  }
  ScratchDir dir;
};

TEST_F(HolmgateTest, MailAndNewsBecomePacketsFieldByField) {
  SoupBuilder()
      .Area("0000001", "Email", "bn",
            {Mail("Jo Doe <jo@host.org>", "Joe.User@example.org", "Hello", "X-Mailer: mutt\n",
                  "Body line\nSecond line\n")})
      .Area("0000002", "alt.test", "Bn", {Article("alt.test", "News subject", "An article\n")})
      .WriteTo(dir);
  ProgramResult r = RunHolmgate();
  ASSERT_EQ(r.status, 0) << r.out;

  // Named after the time of day (09:05:00.00 plus one); the second packet,
  // made within the same tick, takes the next name instead of replacing it.
  ASSERT_EQ(Files("in"), (std::set<std::string>{"0000050A.PKT", "0000050B.PKT"}));
  EXPECT_EQ(Files("soup"), std::set<std::string>{});

  StrictPacket mail = Packet("0000050A.PKT");
  const PacketHeader& h = mail.header;
  EXPECT_EQ(FormatOrigin(h), "2:280/2.0");
  EXPECT_EQ(FormatDestination(h), "2:280/1.0");
  EXPECT_EQ(std::vector<int>({h.year, h.month, h.day, h.hour, h.minute, h.second}),
            std::vector<int>({2026, 11, 16, 9, 5, 0}));
  EXPECT_EQ(h.baud, 9600);
  EXPECT_EQ(h.packetType, 2);
  EXPECT_EQ(h.productCodeLow, 0xFE);
  EXPECT_EQ(h.revisionMinor, 43);
  EXPECT_EQ(std::string(h.password.begin(), h.password.end()), "        ");

  ASSERT_EQ(mail.messages.size(), 1u);
  const StrictMessage& m = mail.messages[0];
  EXPECT_EQ(m.header.origNet, 280);
  EXPECT_EQ(m.header.origNode, 2);
  EXPECT_EQ(m.header.destNet, 280);
  EXPECT_EQ(m.header.destNode, 1);
  EXPECT_EQ(m.header.attribute, 1) << "netmail is private";
  EXPECT_EQ(m.header.cost, 5);
  EXPECT_EQ(m.date, kFidoDate);
  EXPECT_EQ(m.to, "Joe.User@example.org");
  EXPECT_EQ(m.from, "Jo Doe <jo@host.org>");
  EXPECT_EQ(m.subject, "Hello");
  EXPECT_EQ(m.text, "\x01MSGID: 2:280/2 " + Serial(kFirstSerial) +
                        "\r"
                        "\x01PID: Holmgate 0.50 Linux\r"
                        "\x01REPLYTO 2:280/2\r"
                        "\x01Note: gated at example.org\r"
                        "\x01REPLYADDR Jo Doe <jo@host.org>\r"
                        "From : Jo Doe <jo@host.org>\r"
                        "Subj : Hello\r"
                        "Date : Wed, 16 Dec 2026 08:00:00 +0000\r"
                        "\x01Received: from relay by gate\r"
                        "\x01X-Mailer: mutt\r"
                        "\r"
                        "Body line\r"
                        "Second line\r"
                        "\r--- \r");

  StrictPacket news = Packet("0000050B.PKT");
  ASSERT_EQ(news.messages.size(), 1u);
  const StrictMessage& a = news.messages[0];
  EXPECT_EQ(a.header.attribute, 0);
  EXPECT_EQ(a.to, "All");
  EXPECT_EQ(a.text, "AREA:ALT.TEST\r"
                    "\x01MSGID: 2:280/2 " +
                        Serial(kFirstSerial + 1) +
                        "\r"
                        "\x01PID: Holmgate 0.50 Linux\r"
                        "\x01REPLYTO 2:280/2\r"
                        "\x01Note: gated at example.org\r"
                        "\x01REPLYADDR Jo Doe <jo@host.org>\r"
                        "From : Jo Doe <jo@host.org>\r"
                        "Subj : News subject\r"
                        "Date : Wed, 16 Dec 2026 08:00:00 +0000\r"
                        "\r"
                        "An article\r"
                        "\r--- \r"
                        " * Origin: Holmgate Gate (2:280/2)\r");

  const std::string log = dir.Read("tm.log");
  for (const char* line : {"\xFE 09:05:00  1/2: Email: 1\r\n",
                           "E 09:05:00  From Jo Doe <jo@host.org> to Joe.User@example.org\r\n",
                           "\xFE 09:05:00  2/2: alt.test: 1\r\n", "N 09:05:00  ALT.TEST\r\n"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << " in\n" << log;
  }
}

// The same mail framed in each encoding converts to the same FidoNet text.
// (The messages begin with their From line: a mailbox file's first message
// is taken from its first "F" on, and a Received line before it would be
// passed over there.)
TEST_F(HolmgateTest, EveryEncodingGivesTheSameMessages) {
  auto without_received = [](std::string m) { return m.substr(m.find('\n') + 1); };
  const std::string mail = without_received(
      Mail("Jo Doe <jo@host.org>", "Joe.User@example.org", "Hello", "", "Body line\n"));
  const std::string mail2 = without_received(
      Mail("Al <al@host.org>", "Joe.User@example.org", "Again", "", "Other body\n"));
  std::map<char, std::vector<std::string>> texts;
  for (char type : {'u', 'm', 'M', 'b', 'B'}) {
    SCOPED_TRACE(type);
    std::filesystem::remove_all(dir / "in");
    dir.MakeDir("in");
    std::filesystem::remove(dir / "TMSerial.dat");
    SoupBuilder().Area("0000001", "Email", std::string(1, type) + "n", {mail, mail2}).WriteTo(dir);
    ProgramResult r = RunHolmgate();
    ASSERT_EQ(r.status, 0) << r.out;
    for (const StrictMessage& m : AllMessages()) {
      std::string text = m.text;
      // What the framing itself leaves in a text: a mailbox's envelope line
      // starts the next message and stays its first body line; an MMDF
      // separator leaves one 0x01 byte (shown as a blank) in the message
      // before it.
      const std::string envelope = "From someone Wed Dec 16 09:05:00 2026\r";
      if (size_t at = text.find(envelope); at != std::string::npos) text.erase(at, envelope.size());
      if (size_t at = text.find("\r \r"); at != std::string::npos) text.erase(at + 1, 2);
      texts[type].push_back(m.from + "|" + m.to + "|" + m.subject + "|" + text);
    }
    ASSERT_EQ(texts[type].size(), 2u);
  }
  for (char type : {'m', 'M', 'b', 'B'}) EXPECT_EQ(texts[type], texts['u']) << type;
}

TEST_F(HolmgateTest, RoutingByUserListAndRenameRules) {
  dir.Write("Tarnmere.Cfg",
            Config("U Joe.User 2:280/9.3\r\nL LISTAREA list@lists.org\r\nN FIDO.TEST alt.test\r\n"));
  SoupBuilder()
      .Area("0000001", "Email", "bn",
            {Mail("Jo Doe <jo@host.org>", "Joe.User@example.org", "To a user", "", "a\n"),
             Mail("Server <list@lists.org>", "Anyone@example.org", "List post",
                  "Cc: Joe.User@example.org\n", "b\n")})
      .Area("0000002", "alt.test", "Bn", {Article("alt.test", "Renamed", "c\n")})
      .WriteTo(dir);
  ProgramResult r = RunHolmgate();
  ASSERT_EQ(r.status, 0) << r.out;
  std::vector<StrictMessage> all = AllMessages();
  ASSERT_EQ(all.size(), 3u) << "a list-server message gets no carbon copies";

  // The user rule sends netmail to the user's address, point in TOPT.
  EXPECT_EQ(all[0].to, "Joe.User@example.org");
  EXPECT_EQ(all[0].header.destNet, 280);
  EXPECT_EQ(all[0].header.destNode, 9);
  EXPECT_EQ(all[0].Kludge("TOPT"), "3");
  // The list server's mail becomes echomail in its area.
  EXPECT_EQ(all[1].Lines().at(0), "AREA:LISTAREA");
  EXPECT_EQ(all[1].header.attribute, 0);
  // The renamed group.
  EXPECT_EQ(all[2].Lines().at(0), "AREA:FIDO.TEST");

  const std::string log = dir.Read("tm.log");
  EXPECT_NE(log.find("Mail to Joe.User"), std::string::npos) << log;
  EXPECT_NE(log.find("Redirected list@lists.org to LISTAREA"), std::string::npos) << log;
  EXPECT_NE(log.find("Redirected alt.test to FIDO.TEST"), std::string::npos) << log;
}

// Carbon copies and crossposts carry exactly the text of the first message,
// each with a serial of its own.
TEST_F(HolmgateTest, CopiesAndCrosspostsCarryTheWholeText) {
  SoupBuilder()
      .Area("0000001", "Email", "bn",
            {Mail("Jo Doe <jo@host.org>", "a@example.org, b@example.org", "Copies",
                  "Cc: c@example.org\n", "Same text\n")})
      .Area("0000002", "news", "Bn", {Article("alt.one, alt.two,x,alt.three", "Cross", "d\n")})
      .WriteTo(dir);
  ProgramResult r = RunHolmgate();
  ASSERT_EQ(r.status, 0) << r.out;
  std::vector<StrictMessage> all = AllMessages();
  ASSERT_EQ(all.size(), 6u) << "three addressees, three groups (a one-letter group is skipped)";
  std::vector<std::string> to, areas, serials;
  for (size_t i = 0; i < all.size(); ++i) {
    to.push_back(all[i].to);
    serials.push_back(all[i].Kludge("MSGID").value_or(""));
    if (i >= 3) areas.push_back(all[i].Lines().at(0));
  }
  EXPECT_EQ(to[0], "a@example.org");
  EXPECT_EQ(to[1], "b@example.org");
  EXPECT_EQ(to[2], "c@example.org");
  EXPECT_EQ(areas, (std::vector<std::string>{"AREA:ALT.ONE", "AREA:ALT.TWO", "AREA:ALT.THREE"}));
  EXPECT_EQ(std::set<std::string>(serials.begin(), serials.end()).size(), 6u);
  auto without_msgid = [](const StrictMessage& m) {
    std::string t = m.text;
    size_t s = t.find("\x01MSGID:");
    return t.erase(s, t.find('\r', s) - s);
  };
  EXPECT_EQ(without_msgid(all[1]), without_msgid(all[0]));
  EXPECT_EQ(without_msgid(all[2]), without_msgid(all[0]));
  std::string first_news = without_msgid(all[3]);
  for (size_t i = 4; i < 6; ++i) {
    std::string t = without_msgid(all[i]);
    EXPECT_EQ(t.substr(t.find('\r')), first_news.substr(first_news.find('\r')));
  }
}

TEST_F(HolmgateTest, OneCcCopyKeepsOnlyAddresseesARuleNames) {
  dir.Write("Tarnmere.Cfg", Config("C\r\nU Joe.User 2:280/9\r\n"));
  SoupBuilder()
      .Area("0000001", "Email", "bn",
            {Mail("Jo <jo@host.org>", "a@example.org, Joe.User@example.org", "One", "Cc: c@x.org\n",
                  "x\n"),
             Mail("Jo <jo@host.org>", "a@example.org, b@example.org", "None", "", "y\n")})
      .WriteTo(dir);
  ProgramResult r = RunHolmgate();
  ASSERT_EQ(r.status, 0) << r.out;
  std::vector<StrictMessage> all = AllMessages();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].to, "Joe.User@example.org");
  EXPECT_EQ(all[0].header.destNode, 9);
  // When no addressee matches a rule, every one gets a message as before.
  EXPECT_EQ(all[1].to, "a@example.org");
  EXPECT_EQ(all[2].to, "b@example.org");
}

// A new packet is started once the open one passes (K - 1) kilobytes, and
// an empty area still gives its 60-byte packet.
TEST_F(HolmgateTest, PacketSizeRuleAndEmptyArea) {
  dir.Write("Tarnmere.Cfg", Config("K 2\r\n"));
  std::vector<std::string> articles;
  for (int i = 0; i < 6; ++i) {
    articles.push_back(Article("alt.test", "Part " + std::to_string(i), std::string(300, 'x') + "\n"));
  }
  SoupBuilder()
      .Area("0000001", "alt.test", "Bn", articles)
      .Area("0000002", "empty", "Bn", {})
      .WriteTo(dir);
  ProgramResult r = RunHolmgate();
  ASSERT_EQ(r.status, 0) << r.out;
  std::set<std::string> names = Files("in");
  std::vector<size_t> counts;
  size_t empty_packets = 0;
  for (const std::string& n : names) {
    std::string bytes = dir.Read("in/" + n);
    if (bytes.size() == 60) ++empty_packets;
    counts.push_back(Packet(n).messages.size());
  }
  // 1,024 bytes are passed after two messages; the last two always share.
  EXPECT_EQ(counts, (std::vector<size_t>{2, 2, 2, 0}));
  EXPECT_EQ(empty_packets, 1u);
}

// A text above 60,414 bytes is written in parts with their marker lines;
// copies carry every part.
TEST_F(HolmgateTest, LongMessageIsSplitAndCopiesCarryEveryPart) {
  std::string body;
  for (int i = 0; i < 1000; ++i) body += "Line " + std::to_string(i) + std::string(60, '.') + "\n";
  SoupBuilder()
      .Area("0000001", "Email", "bn",
            {Mail("Jo <jo@host.org>", "a@example.org, b@example.org", "Long", "", body)})
      .WriteTo(dir);
  ProgramResult r = RunHolmgate();
  ASSERT_EQ(r.status, 0) << r.out;
  std::vector<StrictMessage> all = AllMessages();
  ASSERT_EQ(all.size(), 4u) << "two parts for each of two addressees";
  for (int copy = 0; copy < 2; ++copy) {
    const StrictMessage& p1 = all[copy * 2];
    const StrictMessage& p2 = all[copy * 2 + 1];
    EXPECT_LE(p1.text.size(), 60414u + 200u);
    std::vector<std::string> l1 = p1.Lines(), l2 = p2.Lines();
    EXPECT_EQ(l1[l1.size() - 3], ">>>> Message truncated (A) <<<< ");
    auto cont = std::find(l2.begin(), l2.end(), " >>>> Continued (B) <<<< ");
    ASSERT_NE(cont, l2.end());
    EXPECT_EQ(*(cont - 1), " ");
    EXPECT_EQ(*(cont + 1), " ");
    EXPECT_EQ(l2[l2.size() - 1], "--- ");
    EXPECT_EQ(p2.to, copy == 0 ? "a@example.org" : "b@example.org");
  }
  EXPECT_EQ(all[2].text.substr(all[2].text.find("\x01PID")),
            all[0].text.substr(all[0].text.find("\x01PID")));
  EXPECT_EQ(all[3].text.substr(all[3].text.find("\x01PID")),
            all[1].text.substr(all[1].text.find("\x01PID")));
  EXPECT_EQ(Files("soup"), std::set<std::string>{});
}

TEST_F(HolmgateTest, MissingAreasFileEndsTheRunWithStatusTwo) {
  ProgramResult r = RunHolmgate();
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.out.find("Could not read \"areas\" file - aborting"), std::string::npos) << r.out;
  EXPECT_EQ(Files("in"), std::set<std::string>{});
}

// Areas that cannot be converted stay listed in AREAS, so a later run
// converts them; nothing of theirs is deleted.
TEST_F(HolmgateTest, UnconvertedAreasStayListed) {
  SoupBuilder()
      .Area("0000001", "alt.good", "Bn", {Article("alt.good", "Fine", "x\n")})
      .RawAreas("../evil\talt.evil\tBn\n")
      .RawAreas("0000003\talt.unreadable\tBn\n")
      .WriteTo(dir);
  dir.Write("evil.msg", Article("alt.evil", "No", "y\n"));
  dir.MakeDir("soup/0000003.msg");  // not a regular file
  ProgramResult r = RunHolmgate();
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("outside the SOUP directory"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Could not read 0000003 soup package"), std::string::npos) << r.out;
  EXPECT_TRUE(dir.Exists("evil.msg"));
  EXPECT_EQ(dir.Read("soup/AREAS"), "../evil\talt.evil\tBn\n0000003\talt.unreadable\tBn\n");
  EXPECT_EQ(AllMessages().size(), 1u);
}

TEST_F(HolmgateTest, AreaFileNamesMatchWithoutRegardToCase) {
  dir.Write("soup/areas", "0000001\talt.test\tBn\n");
  dir.Write("soup/0000001.MSG", fixtures::FrameSoupMessage('B', Article("alt.test", "S", "z\n")));
  ProgramResult r = RunHolmgate();
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(AllMessages().size(), 1u);
  EXPECT_EQ(Files("soup"), std::set<std::string>{});
}

// Without the inbound directory nothing can be written: the run says why,
// keeps the SOUP packet whole for a later run and ends with status 4.
TEST_F(HolmgateTest, MissingInboundDirectoryKeepsEverythingForALaterRun) {
  SoupBuilder()
      .Area("0000001", "alt.one", "Bn", {Article("alt.one", "S", "z\n")})
      .Area("0000002", "alt.two", "Bn", {Article("alt.two", "T", "z\n")})
      .WriteTo(dir);
  const std::string areas = dir.Read("soup/AREAS");
  std::filesystem::remove(dir / "in");
  ProgramResult r = RunHolmgate();
  EXPECT_EQ(r.status, 4) << r.out;
  EXPECT_NE(r.out.find("Could not write a packet in in/ - No such file or directory"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(Files("soup"), (std::set<std::string>{"0000001.msg", "0000002.msg", "AREAS"}));
  EXPECT_EQ(dir.Read("soup/AREAS"), areas);
  dir.MakeDir("in");
  r = RunHolmgate();
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(AllMessages().size(), 2u);
  EXPECT_EQ(Files("soup"), std::set<std::string>{});
}

// A packet file of the FidoNet software's own with the name holmgate would
// take is never replaced.
TEST_F(HolmgateTest, ExistingPacketIsNeverReplaced) {
  dir.Write("in/0000050A.PKT", "theirs");
  SoupBuilder().Area("0000001", "alt.test", "Bn", {Article("alt.test", "S", "z\n")}).WriteTo(dir);
  ProgramResult r = RunHolmgate();
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(dir.Read("in/0000050A.PKT"), "theirs");
  EXPECT_EQ(Packet("0000050B.PKT").messages.size(), 1u);
}

// SIGKILL at any moment (while a packet is written, between its journal
// entry and its name, while an area file is deleted), then one rerun:
// every message is in exactly one whole packet, nothing else is left.
TEST_F(HolmgateTest, KilledAtRandomMomentsThenRerunWritesEveryMessageOnce) {
  dir.Write("Tarnmere.Cfg", Config("K 2\r\n"));
  std::vector<std::string> mails, news;
  std::multiset<std::string> expected;
  for (int i = 0; i < 150; ++i) {
    const std::string n = std::to_string(i);
    mails.push_back(Mail("Jo <jo@host.org>", "a@example.org", "mail" + n, "", "Text " + n + "\n"));
    news.push_back(Article("alt.test", "news" + n, std::string(200, 'x') + "\n"));
    expected.insert("mail" + n);
    expected.insert("news" + n);
  }
  SoupBuilder().Area("0000001", "Email", "bn", mails).Area("0000002", "alt.test", "Bn", news).WriteTo(dir);
  for (int kill = 0; kill < 12; ++kill) {
    testing::StartedProgram run("holmgate", dir.path(), {}, testing::FrozenClock(kFrozenTime));
    usleep(15000 + (kill % 6) * 23000);
    run.Kill(SIGKILL);
    run.Wait();
  }
  // A late run may have finished the packet before its kill.
  ProgramResult r;
  if (dir.Exists("soup/AREAS")) {
    r = RunHolmgate();
    ASSERT_EQ(r.status, 0) << r.out;
  }
  std::multiset<std::string> subjects;
  std::set<std::string> serials;
  for (const StrictMessage& m : AllMessages()) {
    subjects.insert(m.subject);
    serials.insert(m.Kludge("MSGID").value_or(""));
  }
  std::string missing, doubled;
  for (const std::string& e : std::set<std::string>(expected.begin(), expected.end())) {
    if (subjects.count(e) == 0) missing += " " + e;
    if (subjects.count(e) > 1) doubled += " " + e;
  }
  EXPECT_EQ(missing, "") << "lost; rerun said:\n" << r.out;
  EXPECT_EQ(doubled, "") << "written twice; rerun said:\n" << r.out;
  EXPECT_EQ(serials.size(), subjects.size()) << "a MSGID serial repeats";
  for (const std::string& name : Files("in")) {
    EXPECT_EQ(name.substr(name.size() - 4), ".PKT") << name << " left in the inbound directory";
  }
  EXPECT_EQ(Files("soup"), std::set<std::string>{});
}

// Strangers' bytes in every encoding: no crash, every packet whole, every
// area file that was read deleted, the run ends normally.
TEST_F(HolmgateTest, GarbageInEveryEncodingGivesWholePackets) {
  uint32_t seed = 12345;
  auto noise = [&seed](size_t n) {
    std::string bytes;
    for (size_t i = 0; i < n; ++i) {
      seed = seed * 1103515245u + 12345u;
      // Line ends, zero bytes and header-like words come often enough to
      // reach every path of the readers.
      switch ((seed >> 16) % 16) {
        case 0: bytes += "\n"; break;
        case 1: bytes += std::string(2, '\0'); break;
        case 2: bytes += "From: x\n"; break;
        case 3: bytes += "\x01\x01\x01\x01"; break;
        case 4: bytes += "\r"; break;
        case 5: bytes += "#! rnews 12\n"; break;
        case 6: bytes += "To: a,\n  b,"; break;
        default: bytes.push_back(static_cast<char>(seed >> 24));
      }
    }
    return bytes;
  };
  std::string areas;
  const std::string types = "umMbBi";
  for (size_t t = 0; t < types.size(); ++t) {
    std::string prefix = "000000" + std::to_string(t);
    areas += prefix + "\tarea" + std::to_string(t) + "\t" + types[t] + "n\n";
    dir.Write("soup/" + prefix + ".msg", noise(20000));
  }
  areas += std::string("\t\t\n   \n") + noise(300) + "\n";
  dir.Write("soup/AREAS", areas);
  ProgramResult r = RunHolmgate();
  EXPECT_EQ(r.status, 0) << r.out;
  for (const std::string& name : Files("in")) Packet(name);  // each parsed strictly
  for (size_t t = 0; t < types.size(); ++t) {
    EXPECT_FALSE(dir.Exists("soup/000000" + std::to_string(t) + ".msg")) << t;
  }
}

}  // namespace
}  // namespace tarnmere
