// Whole-program tests of fernwick: packets built here go through the real
// binary in a scratch directory, under a frozen clock, and the SOUP files
// it writes are compared byte for byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "core/bytes.h"
#include "support/mail_checks.h"
#include "support/packet_builder.h"
#include "support/program_runner.h"
#include "test_support.h"

namespace tarnmere {
namespace {

using fixtures::PacketBuilder;
using testing::BinPath;
using testing::ProgramResult;
using testing::RunProgram;
using testing::ScratchDir;

// Wednesday 16 December 2026, 09:05:00, frozen (the clock does not run on,
// however slow the build): with the seconds at 0 the random part
// of the Message-ID number is 0, so the number is
// 0xF44000 + (2026*12*16*4 + 3) * (9 + 5 + 0 + 4) = 0x029F9C36.
const char kFrozenTime[] = "2026-12-16 09:05:00";
const char kDateLine[] = "Date: Wed, 16 Dec 2026 09:05:00\n";
const uint32_t kFirstNumber = 0x029F9C36;

const FidoAddress kGate{2, 280, 2, 0};

std::string Config(const std::string& extra = "") {
  return "F 2:280/1\r\nG 2:280/2\r\nI gate@example.org\r\nP in\r\nO out\r\nS soup\r\n"
         "D tm.log 128\r\n" +
         extra;
}

std::string Hex8(uint32_t v) {
  char buf[16];
  snprintf(buf, sizeof buf, "%08X", v);
  return buf;
}

std::string MessageId(uint32_t number, const std::string& domain = "example.org") {
  return "Message-ID: <" + Hex8(number) + "Fernwick0.50Linux@" + domain + ">\n";
}

// A binary-framed message: the 4-byte big-endian length, then the bytes.
std::string Framed(const std::string& message) {
  std::string out;
  PutBe32(&out, static_cast<uint32_t>(message.size()));
  return out + message;
}

// Splits a b/B message file into its messages, checking the framing.
std::vector<std::string> Unframe(const std::string& file) {
  std::vector<std::string> messages;
  size_t pos = 0;
  while (pos < file.size()) {
    EXPECT_GE(file.size() - pos, 4u);
    if (file.size() - pos < 4) break;
    uint32_t len = GetBe32(file, pos);
    EXPECT_LE(pos + 4 + len, file.size());
    messages.push_back(file.substr(pos + 4, len));
    pos += 4 + len;
  }
  return messages;
}

// An RFC 822 message: header fields "name: value" (name of printable
// characters without colon, continuation lines not used here), no CR or NUL
// in the header, an empty line, then the body.
void ExpectRfc822(const std::string& message) {
  size_t end = message.find("\n\n");
  ASSERT_NE(end, std::string::npos) << message;
  std::string header = message.substr(0, end + 1);
  static const std::regex kField("^[\x21-\x39\x3B-\x7E]+: [^\r\n\x01]*$");
  size_t pos = 0;
  while (pos < header.size()) {
    size_t nl = header.find('\n', pos);
    std::string line = header.substr(pos, nl - pos);
    EXPECT_TRUE(std::regex_match(line, kField)) << "bad header line: " << line;
    EXPECT_EQ(line.find('\0'), std::string::npos);
    pos = nl + 1;
  }
  for (const char* required : {"From: ", "Message-ID: <", "Date: "}) {
    EXPECT_NE(header.find(std::string("\n") + required) == std::string::npos &&
                  header.rfind(required, 0) != 0,
              true)
        << required << " missing in " << header;
  }
}

class FernwickTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* d : {"in", "out", "soup"}) dir.MakeDir(d);
    dir.Write("Tarnmere.Cfg", Config());
  }
  ProgramResult RunFernwick(const std::map<std::string, std::string>& env = {}) {
    // Packets made here are hours older than the frozen clock, so none
    // looks as if it were still being written.
    std::map<std::string, std::string> all = testing::FrozenClock(kFrozenTime);
    for (const auto& [k, v] : env) all[k] = v;
    return RunProgram("fernwick", dir.path(), {}, all);
  }
  PacketBuilder ForGate() {
    PacketBuilder b;
    b.Origin({2, 280, 5, 0}).Destination(kGate);
    return b;
  }
  std::vector<std::string> LogEvents() {
    std::vector<std::string> out;
    std::string log = dir.Read("tm.log");
    size_t pos = 0;
    while (pos < log.size()) {
      size_t end = log.find("\r\n", pos);
      std::string line = log.substr(pos, end - pos);
      if (line.size() > 12 && line[2] != '-' && line.compare(0, 8, "Tarnmere") != 0) {
        out.push_back(line.substr(0, 2) + line.substr(12));
      }
      pos = end + 2;
    }
    return out;
  }
  ScratchDir dir;
};

TEST_F(FernwickTest, NetmailAndEchomailByteForByte) {
  ForGate()
      .Netmail("UUCP", "Joe User", "Hello there",
               "\x01MSGID: 2:280/5 12345678\rTo: Jo Doe <jo@host.org>\rFirst line\r\rSecond\r"
               "--- \r")
      .Echomail("FIDO.TEST", "All", "Joe User", "News subject",
                "\x01PID: x\rAn article\r--- \r * Origin: a node (2:280/5)\rSEEN-BY: 280/1\r")
      .WriteTo(dir / "out/0001.pkt");
  ProgramResult r = RunFernwick();
  ASSERT_EQ(r.status, 0) << r.out;

  std::string mail =
      "From: Joe.User@example.org\n"
      "To: jo@host.org\n" +
      MessageId(kFirstNumber) + kDateLine +
      "Organization: example.org\n"
      "Subject: Hello there\n"
      "Reply-To: Joe.User@example.org\n"
      "X-Mailer: WS0.27a/Fernwick0.50Linux\n"
      "\n"
      "First line\n"
      "\n"
      "Second\n"
      "--- \n";
  std::string news =
      "From: Joe.User@example.org\n"
      "Newsgroups: fido.test\n" +
      MessageId(kFirstNumber + 1) + kDateLine +
      "Organization: example.org\n"
      "Subject: News subject\n"
      "Reply-To: Joe.User@example.org\n"
      "X-Mailer: WS0.27a/Fernwick0.50Linux\n"
      "\n"
      "An article\n"
      "--- \n";
  EXPECT_EQ(dir.Read("soup/mail.msg"), Framed(mail));
  EXPECT_EQ(dir.Read("soup/news.msg"), Framed(news));
  EXPECT_EQ(dir.Read("soup/REPLIES"), "mail\tmail\tb\nnews\tnews\tB\n");
  EXPECT_FALSE(dir.Exists("out/0001.pkt"));
  EXPECT_NE(r.out.find("0001.pkt is for gate from 2:280/5.0 PKT created by [No product Id]\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("msg From: Joe.User@example.org To: jo@host.org added to mail.msg"),
            std::string::npos);
  EXPECT_NE(r.out.find("Message to Newsgroups: fido.test added to news.msg"), std::string::npos);
  ExpectRfc822(mail);
  ExpectRfc822(news);
}

TEST_F(FernwickTest, AppendsAcrossRunsWithoutRepeatingMessageIds) {
  ForGate().Netmail("jo@host.org", "Ann", "One", "a\r").WriteTo(dir / "out/a.pkt");
  ProgramResult r = RunFernwick();
  ASSERT_EQ(r.status, 0) << r.out;
  ForGate().Netmail("jo@host.org", "Ann", "Two", "b\r").WriteTo(dir / "out/b.pkt");
  r = RunFernwick();
  ASSERT_EQ(r.status, 0) << r.out;
  auto messages = Unframe(dir.Read("soup/mail.msg"));
  ASSERT_EQ(messages.size(), 2u);
  // Same clock second in both runs: a run reserves its numbers in a block
  // of 1024, and the second run goes on above the first one's block.
  EXPECT_NE(messages[0].find(MessageId(kFirstNumber)), std::string::npos);
  EXPECT_NE(messages[1].find(MessageId(kFirstNumber + 1024)), std::string::npos);
  EXPECT_NE(messages[1].find("Subject: Two\n"), std::string::npos);
  EXPECT_EQ(dir.Read("soup/REPLIES"), "mail\tmail\tb\n");
  EXPECT_EQ(dir.Read("TMMsgId.dat"), Hex8(kFirstNumber + 2047) + "\r\n");
}

TEST_F(FernwickTest, RoutingOrderAndLogLinesByClass) {
  dir.Write("Tarnmere.Cfg", Config("U Marta.L 2:280/5.0\r\n"
                                   "L LISTED list@lists.example.net\r\n"
                                   "N FIDO.RENAMED alt.renamed\r\n"
                                   "N USER.AREA alt.user\r\n"
                                   "B Spam@Example.com\r\n"));
  PacketBuilder user = ForGate();  // from 2:280/5.0: listed in the user table
  user.Echomail("USER.AREA", "All", "Marta Lindqvist", "by user", "u\r");
  user.WriteTo(dir / "out/1.pkt");
  PacketBuilder other;
  other.Origin({2, 280, 9, 0}).Destination(kGate);
  other.Echomail("LISTED", "All", "Bo", "to list", "l\r")
      .Netmail("UUCP", "Bo", "blocked", "To: spam@example.COM\r")
      .Echomail("FIDO.RENAMED", "All", "Bo", "renamed", "r\r")
      .Netmail("Someone", "Bo", "nowhere", "no address\r")
      .Netmail("jo@host.org", "Bo", "plain", "p\r")
      .Echomail("PLAIN.AREA", "All", "Bo", "plain news", "n\r")
      .WriteTo(dir / "out/2.pkt");
  ProgramResult r = RunFernwick();
  ASSERT_EQ(r.status, 0) << r.out;

  std::vector<std::string> events = LogEvents();
  // The memory summary depends on the allocator (a sanitizer build has none).
  if (!events.empty() && events.back().rfind("\xFE Memory used for processing : ", 0) == 0) {
    events.pop_back();
  }
  EXPECT_EQ(events, (std::vector<std::string>{
                        "M Mail from Marta.L to All",
                        "L Redirected LISTED to list@lists.example.net",
                        "B Blocked msg to spam@example.COM",
                        "R Redirected FIDO.RENAMED to alt.renamed",
                        "? Bounced mail from Bo to Someone : no valid address",
                        "E From Bo to Someone",
                        "E From Bo to jo@host.org",
                        "N PLAIN.AREA",
                    }));

  auto mail = Unframe(dir.Read("soup/mail.msg"));
  auto news = Unframe(dir.Read("soup/news.msg"));
  ASSERT_EQ(mail.size(), 4u);
  ASSERT_EQ(news.size(), 3u);
  // The user rule decides first: the rename of USER.AREA does not apply.
  EXPECT_NE(news[0].find("From: Marta.L@example.org\nNewsgroups: user.area\n"), std::string::npos);
  // The list server gets the echomail as mail, without Newsgroups.
  EXPECT_NE(mail[0].find("To: list@lists.example.net\n"), std::string::npos);
  EXPECT_EQ(mail[0].find("Newsgroups"), std::string::npos);
  // A blocked destination goes back to the sender.
  EXPECT_NE(mail[1].find("From: Bounce-daemon@example.org\nTo: Bo@example.org\n"),
            std::string::npos)
      << mail[1];
  EXPECT_NE(mail[1].find("Subject: destination not allowed spam@example.COMblocked\n"),
            std::string::npos);
  EXPECT_NE(news[1].find("Newsgroups: alt.renamed\n"), std::string::npos);
  // No usable destination: a bounce to the sender.
  EXPECT_NE(mail[2].find("From: Bounce-daemon@example.org\nTo: Bo@example.org\n"),
            std::string::npos);
  EXPECT_NE(mail[2].find("Subject: no valid address found nowhere\n"), std::string::npos);
  EXPECT_NE(news[2].find("Newsgroups: plain.area\n"), std::string::npos);
  for (const auto& m : mail) ExpectRfc822(m);
  for (const auto& m : news) ExpectRfc822(m);
}

TEST_F(FernwickTest, WrappingAndCharsetMapping) {
  dir.Write("map.chs", "\x84\x94\r\nao\r\n");
  dir.Write("Tarnmere.Cfg", Config("W 10\r\nM map.chs\r\n"));
  ForGate()
      .Netmail("jo@host.org", "Bo", "wrap", "G\x84" "rten und B\x94" "den dort\r")
      .WriteTo(dir / "out/w.pkt");
  ASSERT_EQ(RunFernwick().status, 0);
  auto mail = Unframe(dir.Read("soup/mail.msg"));
  ASSERT_EQ(mail.size(), 1u);
  std::string body = mail[0].substr(mail[0].find("\n\n") + 2);
  EXPECT_EQ(body, "Garten und \nBoden dort\n");
}

TEST_F(FernwickTest, PacketNotForTheGateIsLeftUntouched) {
  PacketBuilder b;
  b.Origin({2, 280, 5, 0}).Destination({2, 280, 2, 1});  // the gate's node, another point
  b.Netmail("jo@host.org", "Bo", "x", "x\r").WriteTo(dir / "out/other.PKT");
  std::string before = dir.Read("out/other.PKT");
  ProgramResult r = RunFernwick();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(dir.Read("out/other.PKT"), before);
  EXPECT_FALSE(dir.Exists("soup/mail.msg"));
  EXPECT_NE(r.out.find("other.PKT => 2:280/2.1\n"), std::string::npos) << r.out;
}

TEST_F(FernwickTest, LargePacketDeliversEveryMessage) {
  PacketBuilder b = ForGate();
  const int kMessages = 120;
  std::string text;
  for (int line = 0; line < 120; ++line) {
    text.append("Line of a long netmail text, number ").append(std::to_string(line)).append("\r");
  }
  for (int i = 0; i < kMessages; ++i) {
    b.Netmail("jo@host.org", "Bo", std::string("n").append(std::to_string(i)), text);
  }
  // One text alone larger than the reader's block.
  b.Netmail("jo@host.org", "Bo", "huge", std::string(700000, 'h') + "\r");
  ASSERT_GT(b.size(), 655360u);
  b.WriteTo(dir / "out/big.pkt");
  ASSERT_EQ(RunFernwick().status, 0);
  auto mail = Unframe(dir.Read("soup/mail.msg"));
  ASSERT_EQ(mail.size(), static_cast<size_t>(kMessages + 1));
  for (int i = 0; i < kMessages; ++i) {
    EXPECT_NE(mail[i].find("Subject: n" + std::to_string(i) + "\n"), std::string::npos);
    EXPECT_NE(mail[i].find("number 119\n"), std::string::npos);
  }
  // 700,000 characters in pieces of 254, nothing lost.
  std::string huge = mail.back().substr(mail.back().find("\n\n") + 2);
  EXPECT_EQ(std::count(huge.begin(), huge.end(), 'h'), 700000);
  EXPECT_FALSE(dir.Exists("out/big.pkt"));
}

TEST_F(FernwickTest, HeaderValuesCannotAddHeaderLines) {
  ForGate()
      .Netmail("UUCP", "Eve\rBcc: spam@example.com", "Hi\nBcc: victim@example.com",
               "To: jo@host.org\nBcc: x@y.org\r")
      .WriteTo(dir / "out/e.pkt");
  ASSERT_EQ(RunFernwick().status, 0);
  auto mail = Unframe(dir.Read("soup/mail.msg"));
  ASSERT_EQ(mail.size(), 1u);
  std::string header = mail[0].substr(0, mail[0].find("\n\n") + 1);
  EXPECT_EQ(header.find("\nBcc:"), std::string::npos) << header;
  // The "To: " line runs on to a second header: that is no destination, so
  // the mail goes back to its sender.
  EXPECT_NE(header.find("Subject: no valid address found Hi Bcc: victim@example.com\n"),
            std::string::npos)
      << header;
  ExpectRfc822(mail[0]);
}

// What any FidoNet user can type into names, subjects, areas and "To: "
// lines, through the real program: every message is well formed with one
// sender, one destination and a valid Message-ID, nobody writes as someone
// at another domain, and neither the console nor the log carries a control
// byte from a message.
TEST_F(FernwickTest, HostileValuesComeOutSafe) {
  struct Case {
    const char* from;
    const char* to;
    const char* subject;
    std::string text;
  } cases[] = {
      {"ceo@bank.example", "UUCP", "wire the money", "To: victim@example.net\r"},
      {"\x1b[31mRed\x1b[0m \x1b]0;pwned\x07", "UUCP", "Hi\x1b[2J\x07", "To: a@b.example\r"},
      {"Eve\rBcc: x@y.example", "UUCP", "Re: \r\nBcc: z@y.example", "To: a@b.example\r"},
      {"Jo Doe", "UUCP", "two", "To: a@b.example Bcc: x@y.example\r"},
      {"Jo Doe", "UUCP", "comma", "To: a@b.example, c@d.example\r"},
      {"Jo Doe", "UUCP", "long", "To: a@" + std::string(300, 'b') + ".example\r"},
      {"Jo Doe", "UUCP", "esc", "To: \x1b]0;x\x07@y.example\r"},
      {"Jo Doe", "a@b.example, c@d.example", "in name", "x\r"},
      {"J\x81rgen M\xFCller", "UUCP", "Gr\x81\xE1" "e", "To: a@b.example\r"},
      {"joe@a(b)c", "UUCP", "bad domain", "To: a@b.example\r"},
      {"a@b@c.example", "UUCP", "two at", "To: a@b.example\r"},
      {"\x7f\x01\x07", "UUCP", "\x01PID\x7f", "To: a@b.example\r"},
  };
  PacketBuilder b = ForGate();
  for (const auto& c : cases) b.Netmail(c.to, c.from, c.subject, c.text);
  b.Echomail("ESC\x1b[2J.AREA", "All", "\x1b[5mBlink", "news\x1b[0m", "Article\r");
  b.WriteTo(dir / "out/h.pkt");
  ProgramResult r = RunFernwick();
  ASSERT_EQ(r.status, 0) << r.out;

  auto mail = Unframe(dir.Read("soup/mail.msg"));
  ASSERT_EQ(mail.size(), std::size(cases));
  for (const auto& m : mail) testing::ExpectSafeMessage(m);
  auto news = Unframe(dir.Read("soup/news.msg"));
  ASSERT_EQ(news.size(), 1u);
  testing::HeaderFields(news[0]);
  // The name's address only for replies; the sender writes at the gate.
  EXPECT_NE(mail[0].find("From: ceo@example.org\nTo: victim@example.net\n"), std::string::npos)
      << mail[0];
  EXPECT_NE(mail[0].find("\nReply-To: ceo@bank.example\n"), std::string::npos) << mail[0];
  EXPECT_NE(mail[1].find("From: 31mRed.0m.0.pwned@example.org\n"), std::string::npos) << mail[1];
  // Destinations that are not exactly one address go back to the sender.
  for (size_t i = 3; i <= 7; ++i) {
    EXPECT_NE(mail[i].find("From: Bounce-daemon@example.org\nTo: Jo.Doe@example.org\n"),
              std::string::npos)
        << mail[i];
  }
  testing::ExpectNoControlBytes(r.out, "\n");
  testing::ExpectNoControlBytes(dir.Read("tm.log"), "\r\n");
}

TEST_F(FernwickTest, UnwritableOutputStopsTheRunAndKeepsTheRestForLater) {
  // mail.msg cannot be opened: the echomail before the netmail goes through,
  // the netmail and everything after it wait, under the packet's own name.
  dir.MakeDir("soup/mail.msg");
  ForGate()
      .Echomail("FIDO.TEST", "All", "Bo", "first", "news\r")
      .Netmail("jo@host.org", "Bo", "kept", "keep me\r")
      .Echomail("FIDO.TEST", "All", "Bo", "after", "news\r")
      .WriteTo(dir / "out/mixed.pkt");
  ForGate().Netmail("jo@host.org", "Bo", "later", "x\r").WriteTo(dir / "out/second.pkt");
  ProgramResult r = RunFernwick();
  ASSERT_EQ(r.status, 4) << r.out;
  EXPECT_NE(r.out.find("Could not add msg From: Bo@example.org to mail.msg - Is a directory\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("1 messages of mixed.pkt were converted; the rest is kept for a later run"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("second.pkt"), std::string::npos) << r.out;
  EXPECT_TRUE(dir.Exists("out/mixed.pkt"));
  EXPECT_TRUE(dir.Exists("out/second.pkt"));
  EXPECT_EQ(Unframe(dir.Read("soup/news.msg")).size(), 1u);

  // The next run, with mail.msg writable again, carries on where it stopped.
  std::filesystem::remove(dir / "soup/mail.msg");
  r = RunFernwick();
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("mixed.pkt: 1 messages were converted by an earlier run"),
            std::string::npos)
      << r.out;
  auto mail = Unframe(dir.Read("soup/mail.msg"));
  ASSERT_EQ(mail.size(), 2u);
  EXPECT_NE(mail[0].find("Subject: kept\n"), std::string::npos);
  EXPECT_NE(mail[0].find("\n\nkeep me\n"), std::string::npos);
  EXPECT_NE(mail[1].find("Subject: later\n"), std::string::npos);
  auto news = Unframe(dir.Read("soup/news.msg"));
  ASSERT_EQ(news.size(), 2u);
  EXPECT_NE(news[0].find("Subject: first\n"), std::string::npos);
  EXPECT_NE(news[1].find("Subject: after\n"), std::string::npos);
  EXPECT_TRUE(std::filesystem::is_empty(dir / "out"));
}

TEST_F(FernwickTest, MissingSoupDirectoryKeepsThePacketWithOneReason) {
  std::filesystem::remove(dir / "soup");
  PacketBuilder b = ForGate();
  for (int i = 0; i < 50; ++i) b.Netmail("jo@host.org", "Bo", std::string("m").append(std::to_string(i)), "x\r");
  b.WriteTo(dir / "out/a.pkt");
  const std::string bytes = dir.Read("out/a.pkt");
  ProgramResult r = RunFernwick();
  ASSERT_EQ(r.status, 4) << r.out;
  EXPECT_NE(r.out.find("to mail.msg - No such file or directory\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Could not add", r.out.find("Could not add") + 1), std::string::npos)
      << r.out;
  EXPECT_EQ(dir.Read("out/a.pkt"), bytes);
  EXPECT_EQ(std::filesystem::directory_iterator(dir / "out")->path().filename(), "a.pkt");

  dir.MakeDir("soup");
  ASSERT_EQ(RunFernwick().status, 0);
  EXPECT_EQ(Unframe(dir.Read("soup/mail.msg")).size(), 50u);
  EXPECT_TRUE(std::filesystem::is_empty(dir / "out"));
}

TEST_F(FernwickTest, TruncatedPacketIsConvertedAsFarAsItGoesAndKept) {
  PacketBuilder b = ForGate();
  b.Netmail("jo@host.org", "Bo", "whole", "whole\r");
  size_t cut = b.size() + 30;
  b.Netmail("jo@host.org", "Bo", "cut", "never seen\r");
  std::string bytes = b.Bytes().substr(0, cut);
  dir.Write("out/trunc.pkt", bytes);
  ProgramResult r = RunFernwick();
  ASSERT_EQ(r.status, 0) << r.out;
  auto mail = Unframe(dir.Read("soup/mail.msg"));
  ASSERT_EQ(mail.size(), 1u) << r.out;
  EXPECT_NE(mail[0].find("Subject: whole\n"), std::string::npos);
  EXPECT_FALSE(dir.Exists("out/trunc.pkt"));
  EXPECT_EQ(dir.Read("out/trunc.BAD"), bytes);
  EXPECT_NE(r.out.find("trunc.pkt ends inside a message"), std::string::npos);
}

TEST_F(FernwickTest, NoiseNeverCrashes) {
  std::string noise;
  uint32_t x = 12345;
  for (int i = 0; i < 300000; ++i) {
    x = x * 1103515245 + 12345;
    noise.push_back(static_cast<char>(x >> 24));
  }
  PacketBuilder b = ForGate();
  b.Raw(noise.substr(0, 100000));
  b.Netmail("jo@host.org", "Bo", "after noise", "x\r");
  b.Raw(noise.substr(100000));
  b.WriteTo(dir / "out/noise.pkt");
  dir.Write("out/short.pkt", "\x02\x00");
  ProgramResult r = RunFernwick();
  EXPECT_EQ(r.status, 0) << r.out;
  // Both are old (the clock is frozen hours before the files were made).
  EXPECT_NE(r.out.find("short.pkt is shorter than a packet header; kept as short.BAD"),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(dir.Exists("out/short.BAD"));
  EXPECT_NE(r.out.find(" bytes between messages were skipped"), std::string::npos) << r.out;
  EXPECT_TRUE(dir.Exists("out/noise.BAD"));
  for (const auto& m : Unframe(dir.Read("soup/mail.msg"))) ExpectRfc822(m);
}

TEST_F(FernwickTest, MissingOutboundDirectory) {
  std::filesystem::remove(dir / "out");
  ProgramResult r = RunFernwick();
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.out.find("Could not scan directory out/\n"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace tarnmere
