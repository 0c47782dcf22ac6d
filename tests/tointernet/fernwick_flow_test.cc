// fernwick's conversion of single messages, through the real flow and
// reply writer into a SOUP file: whatever a FidoNet user puts into names,
// subjects, areas and "To: " lines, the Internet message must be well
// formed and go where the rules say, and nothing may reach the operator's
// console or log as a control sequence.
#include "tointernet/fernwick_flow.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/bytes.h"
#include "support/mail_checks.h"
#include "test_support.h"

namespace tarnmere {
namespace {

using testing::ExpectNoControlBytes;
using testing::ExpectSafeMessage;
using testing::FakeRuntime;
using testing::HeaderFields;
using testing::OneField;
using testing::ScratchDir;

constexpr char kDomain[] = "gate.example.org";

std::vector<std::string> Unframe(const std::string& file) {
  std::vector<std::string> messages;
  size_t pos = 0;
  while (pos + 4 <= file.size()) {
    uint32_t len = GetBe32(file, pos);
    messages.push_back(file.substr(pos + 4, len));
    pos += 4 + len;
  }
  EXPECT_EQ(pos, file.size()) << "framing";
  return messages;
}

class FernwickFlowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.MakeDir("soup");
    run_.config.SoupDir = dir_ / "soup/";
    run_.config.StartDir = dir_.path() + "/";
    run_.config.GateAddress = {2, 280, 2, 0};
    run_.config.DefaultDomain = kDomain;
    run_.tables.AddUser("Marta.L 2:280/7.0", run_);
    run_.tables.AddBlock("blocked@example.com");
    run_.log.OpenLog(dir_ / "tm.log", kLogAllClasses);
    flow_ = std::make_unique<FernwickFlow>(run_);
    flow_->writer().SetMailerId("Fernwick0.50Linux");
    flow_->writer().SetDeferredSync(true);  // hundreds of messages, one file
  }

  // A netmail from 2:280/<node>.
  static PktMessage Netmail(std::string from, std::string to, std::string subject,
                            std::string text, uint16_t node = 5) {
    PktMessage m;
    m.fromZone = 2;
    m.origNet = 280;
    m.origNode = node;
    m.fromName = std::move(from);
    m.toName = std::move(to);
    m.subject = std::move(subject);
    m.text = std::move(text);
    return m;
  }
  std::vector<std::string> Mail() { return Unframe(Written("soup/mail.msg")); }
  std::vector<std::string> News() { return Unframe(Written("soup/news.msg")); }
  // The messages of a block reach the file when the block is made durable.
  std::string Written(const std::string& name) {
    int error = 0;
    EXPECT_TRUE(flow_->MakeDurable(&error)) << error;
    return dir_.Read(name);
  }
  std::string Log() {
    run_.log.CloseLog();
    return dir_.Read("tm.log");
  }

  ScratchDir dir_;
  FakeRuntime rt_;
  tarnmere::Run run_{FernwickIdentity(), rt_.rt};
  std::unique_ptr<FernwickFlow> flow_;
};

// Every hostile sender name with every hostile "To: " line (and a hostile
// subject, in turn), then hostile areas: each message written must be well
// formed, and neither console nor log may show a control byte.
TEST_F(FernwickFlowTest, HostileValuesMakeWellFormedMessagesAndCleanOutput) {
  const std::vector<std::string> names = {
      "John Doe",
      "Eve\rBcc: spam@example.com",
      "\x1b[31mRed\x1b[0m \x1b]0;pwned\x07",
      "\xC2\x9B" "2J Csi",
      "ceo@bank.example",
      "Jo <jo@host.org>",
      "a@b@c.example",
      "joe@a(b)c",
      "joe@",
      "",
      "\x8E\x99\x9A",
      "x,y <a@b.example>, c@d.example",
      std::string(35, 'n'),
      "\x7f\x01\x07",
      "J\x81rgen M\xFCller",
  };
  const std::vector<std::string> to_lines = {
      "To: a@b.example\r",
      "To: a@b.example Bcc: x@y.example\r",
      "To: a@b.example, c@d.example\r",
      "To: Jo <jo@host.org>\r",
      "To: <a@b.example> <c@d.example>\r",
      "To: " + std::string(40, 'l') + "@" + std::string(250, 'd') + ".example\r",
      "To: \x1b]0;x\x07@y.example\r",
      "To: joe@\r",
      "To: a@b@c.example\r",
      "To: x\r",
      "To: blocked@example.com\r",
      "To: j\x81rgen@b.example\r",
      "no destination at all\r",
  };
  const std::vector<std::string> subjects = {
      "Hi\x1b[2J", "\x07\x07\x07", "Re: \r\nBcc: x@y.example", "Gr\x81\xE1" "e",
      std::string(300, 's'), "\x01PID: x\x7f",
  };
  size_t n = 0;
  for (const std::string& name : names) {
    for (const std::string& to : to_lines) {
      const std::string& subject = subjects[n++ % subjects.size()];
      ASSERT_TRUE(flow_->ConvertToReply(Netmail(name, "UUCP", subject, to + "Body\r")));
    }
    // The receiver name as the source of the destination.
    for (const char* to_name : {"a@b.example, c@d.example", "\x1b[2J@x.example", "x y@b.example"}) {
      ASSERT_TRUE(flow_->ConvertToReply(Netmail(name, to_name, "to name", "Body\r")));
      ++n;
    }
    // A listed sender: the table decides the From address, whatever the name.
    ASSERT_TRUE(flow_->ConvertToReply(Netmail(name, "UUCP", "listed", "To: a@b.example\r", 7)));
    ++n;
  }
  for (const char* area : {"FIDO.TEST", "ESC\x1b[2J.AREA", "BELL\x07", "C1\xC2\x9B" "1m"}) {
    PktMessage m = Netmail("\x1b[5mBlink", "All", "news\x1b[0m", "Article\r");
    m.area = area;
    ASSERT_TRUE(flow_->ConvertToReply(m));
  }

  std::vector<std::string> mail = Mail();
  ASSERT_EQ(mail.size(), n);
  for (const std::string& m : mail) ExpectSafeMessage(m);
  std::vector<std::string> news = News();
  ASSERT_EQ(news.size(), 4u);
  for (const std::string& m : news) {
    std::vector<testing::HeaderField> fields = HeaderFields(m);
    EXPECT_TRUE(testing::IsOneAddress(OneField(fields, "From")));
  }
  ExpectNoControlBytes(rt_.sink.text, "\n");
  ExpectNoControlBytes(Log(), "\r\n");
}

// Who the message is from, where replies go, and where it goes.
TEST_F(FernwickFlowTest, AddressesOfSenderReplyAndDestination) {
  struct Case {
    const char* label;
    std::string from_name;
    uint16_t node;
    std::string text;
    const char* from;
    const char* reply_to;
    const char* to;
    const char* subject;
  } cases[] = {
      {"a name of words", "John Doe", 5, "To: a@b.example\r", "John.Doe@gate.example.org",
       "John.Doe@gate.example.org", "a@b.example", "s"},
      {"a name holding another's address", "ceo@bank.example", 5, "To: a@b.example\r",
       "ceo@gate.example.org", "ceo@bank.example", "a@b.example", "s"},
      {"words and an address", "Jo <jo@host.org>", 5, "To: a@b.example\r",
       "Jo@gate.example.org", "jo@host.org", "a@b.example", "s"},
      {"an address at the gate itself", "jo@gate.example.org", 5, "To: a@b.example\r",
       "jo@gate.example.org", "jo@gate.example.org", "a@b.example", "s"},
      {"an invalid address is not offered", "joe@a(b)c", 5, "To: a@b.example\r",
       "joe@gate.example.org", "joe@gate.example.org", "a@b.example", "s"},
      {"a listed sender writes as the table says", "boss@bank.example", 7, "To: a@b.example\r",
       "Marta.L@gate.example.org", "boss@bank.example", "a@b.example", "s"},
      {"nothing usable in the name", "\x1b\x07", 5, "To: a@b.example\r",
       "f5.n280.z2@gate.example.org", "f5.n280.z2@gate.example.org", "a@b.example", "s"},
      // A bounce and a block come from the daemon, replies included.
      {"two recipients bounce", "ceo@bank.example", 5, "To: a@b.example, c@d.example\r",
       "Bounce-daemon@gate.example.org", "Bounce-daemon@gate.example.org",
       "ceo@gate.example.org", "no valid address found s"},
      {"blocked", "ceo@bank.example", 5, "To: Blocked@Example.com\r",
       "Bounce-daemon@gate.example.org", "Bounce-daemon@gate.example.org",
       "ceo@gate.example.org", "destination not allowed Blocked@Example.coms"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(flow_->ConvertToReply(Netmail(c.from_name, "UUCP", "s", c.text, c.node)));
  }
  std::vector<std::string> mail = Mail();
  ASSERT_EQ(mail.size(), std::size(cases));
  for (size_t i = 0; i < mail.size(); ++i) {
    SCOPED_TRACE(cases[i].label);
    std::vector<testing::HeaderField> fields = HeaderFields(mail[i]);
    EXPECT_EQ(OneField(fields, "From"), cases[i].from);
    EXPECT_EQ(OneField(fields, "Reply-To"), cases[i].reply_to);
    EXPECT_EQ(OneField(fields, "To"), cases[i].to);
    EXPECT_EQ(OneField(fields, "Subject"), cases[i].subject);
    // The From domain is valid, so the Message-ID carries it.
    const std::string from = cases[i].from;
    EXPECT_TRUE(OneField(fields, "Message-ID").ends_with(from.substr(from.find('@')) + ">"));
  }
}

TEST_F(FernwickFlowTest, ParagraphsKeepTheirEmptyLines) {
  ASSERT_TRUE(flow_->ConvertToReply(Netmail(
      "John Doe", "UUCP", "paragraphs",
      "\x01MSGID: 2:280/5 1\rTo: a@b.example\rDear Jo,\r\rfirst paragraph\rgoes on.\r\r\r"
      "Second, LF ended\n\nThird, CR LF ended\r\n\r\n--- \r * Origin: a node (2:280/5)\r"
      "SEEN-BY: 280/1\r")));
  std::vector<std::string> mail = Mail();
  ASSERT_EQ(mail.size(), 1u);
  EXPECT_EQ(mail[0].substr(mail[0].find("\n\n") + 1),
            "\n"
            "Dear Jo,\n"
            "\n"
            "first paragraph\n"
            "goes on.\n"
            "\n"
            "\n"
            "Second, LF ended\n"
            "\n"
            "Third, CR LF ended\n"
            "\n"
            "--- \n");
}

}  // namespace
}  // namespace tarnmere
