// Routing of single messages by the rule tables: which rule decides, what
// each one does to sender, recipient, newsgroups and subject, and which log
// lines result, in order.
#include "tointernet/routing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnmere {
namespace {

constexpr char kDomain[] = "gate.example.org";

// Builds a message from 2:280/node. An empty area makes it netmail and a named one echomail. Node
// 5 is in no table; node 7 is the listed user of the fixture.
PktMessage Message(std::string from, std::string to, std::string subject, std::string text,
                   std::string area = "", uint16_t node = 5) {
  PktMessage m;
  m.fromZone = 2;
  m.origNet = 280;
  m.origNode = node;
  m.fromName = std::move(from);
  m.toName = std::move(to);
  m.subject = std::move(subject);
  m.text = std::move(text);
  m.area = std::move(area);
  return m;
}

// Without a class the event stands for a line that is logged regardless of the classes switched
// on.
RoutingEvent Event(const char* code, const std::string& text, std::optional<LogClass> c) {
  return RoutingEvent{code, text, c};
}

class RoutingTest : public ::testing::Test {
 protected:
  // The rules overlap on purpose: LISTED has both a list and a rename, and USER.AREA has a rename
  // but is also written to by the listed user. If the rename were tried too early, alt.never or
  // alt.user would show up in the result.
  void SetUp() override {
    config_.DefaultDomain = kDomain;
    CollectingReporter reporter;
    // The match is by node address, so "Marta" and "Marta Lindqvist" from node 7 both send as
    // Marta.L.
    tables_.AddUser("Marta.L 2:280/7.0", reporter);
    tables_.AddListe("LISTED list@lists.example.net", reporter);
    tables_.AddNews("FIDO.RENAMED alt.renamed", reporter);
    tables_.AddNews("USER.AREA alt.user", reporter);
    tables_.AddNews("LISTED alt.never", reporter);
    tables_.AddBlock("Spam@Example.com");
    // A rule refused with a warning would leave its cases testing something else, so the test body
    // does not run in that case.
    ASSERT_TRUE(reporter.warnings.empty());
  }
  GateConfig config_;
  RuleTables tables_{[](std::string_view) {}, [] { return 1u << 30; }};
};

// What RouteMessage must return for one case. An empty reply_to means no separate reply address is
// offered, and an empty newsgroups goes with mail.
struct Expected {
  const char* sender;
  const char* reply_to;
  const char* recipient;
  const char* newsgroups;
  const char* subject;
  InternetKind kind;
  // Set when no usable destination was found. A blocked message also goes back to its sender, but
  // sets blocked and leaves this false.
  bool bounced;
  bool blocked;
  // In the order they are logged. A bounce line comes before the line of the rule that handled the
  // message, and an empty list means nothing is logged.
  std::vector<RoutingEvent> events;
};

TEST_F(RoutingTest, EachRuleDecidesInItsOrder) {
  const auto kMail = InternetKind::kMail;
  const auto kNews = InternetKind::kNews;
  struct Case {
    const char* what;
    PktMessage message;
    Expected want;
  } cases[] = {
      {"plain netmail", Message("Bo", "UUCP", "Hi", "To: jo@host.org\r"),
       {"Bo@gate.example.org", "", "jo@host.org", "", "Hi", kMail, false, false,
        {Event("E ", "From Bo to UUCP", LogClass::kMail)}}},
      {"plain echomail", Message("Bo", "All", "news", "x\r", "PLAIN.AREA"),
       {"Bo@gate.example.org", "", "All", "plain.area", "news", kNews, false, false,
        {Event("N ", "PLAIN.AREA", LogClass::kNews)}}},
      {"an area of two characters logs nothing", Message("Bo", "All", "s", "x\r", "AB"),
       {"Bo@gate.example.org", "", "All", "ab", "s", kNews, false, false, {}}},
      {"sender name with an address offers it for replies",
       Message("Jo <jo@host.org>", "a@b.example", "s", "x\r"),
       {"Jo@gate.example.org", "jo@host.org", "a@b.example", "", "s", kMail, false, false,
        {Event("E ", "From Jo <jo@host.org> to a@b.example", LogClass::kMail)}}},
      {"listed user decides before the rename of its area",
       Message("Marta Lindqvist", "All", "by user", "u\r", "USER.AREA", 7),
       {"Marta.L@gate.example.org", "", "All", "user.area", "by user", kNews, false, false,
        {Event("M ", "Mail from Marta.L to All", LogClass::kUser)}}},
      {"listed user's netmail is not blocked",
       Message("Marta", "UUCP", "s", "To: spam@example.com\r", "", 7),
       {"Marta.L@gate.example.org", "", "spam@example.com", "", "s", kMail, false, false,
        {Event("M ", "Mail from Marta.L to spam@example.com", LogClass::kUser)}}},
      {"list server takes the echomail as mail, before the rename",
       Message("Bo", "All", "to list", "l\r", "LISTED"),
       {"Bo@gate.example.org", "", "list@lists.example.net", "", "to list", kMail, false, false,
        {Event("L ", "Redirected LISTED to list@lists.example.net", LogClass::kList)}}},
      {"blocked destination goes back to the sender",
       Message("Bo", "UUCP", "blocked", "To: spam@example.COM\r"),
       {"Bounce-daemon@gate.example.org", "", "Bo@gate.example.org", "",
        "destination not allowed spam@example.COMblocked", kMail, false, true,
        {Event("B ", "Blocked msg to spam@example.COM", LogClass::kBlocked)}}},
      {"block drops the reply address too",
       Message("Jo <jo@host.org>", "spam@example.com", "x", "y\r"),
       {"Bounce-daemon@gate.example.org", "", "Jo@gate.example.org", "",
        "destination not allowed spam@example.comx", kMail, false, true,
        {Event("B ", "Blocked msg to spam@example.com", LogClass::kBlocked)}}},
      {"renamed area", Message("Bo", "All", "renamed", "r\r", "FIDO.RENAMED"),
       {"Bo@gate.example.org", "", "All", "alt.renamed", "renamed", kNews, false, false,
        {Event("R ", "Redirected FIDO.RENAMED to alt.renamed", LogClass::kRename)}}},
      {"no usable destination bounces, then the plain line",
       Message("Jo <jo@host.org>", "Someone", "nowhere", "no address\r"),
       {"Bounce-daemon@gate.example.org", "", "Jo@gate.example.org", "",
        "no valid address found nowhere", kMail, true, false,
        {Event("? ", "Bounced mail from Jo <jo@host.org> to Someone : no valid address",
               std::nullopt),
         Event("E ", "From Jo <jo@host.org> to Someone", LogClass::kMail)}}},
      {"listed user without destination: bounce line before the user line",
       Message("Marta", "UUCP", "lost", "nothing\r", "", 7),
       {"Bounce-daemon@gate.example.org", "", "Marta@gate.example.org", "",
        "no valid address found lost", kMail, true, false,
        {Event("? ", "Bounced mail from Marta to UUCP : no valid address", std::nullopt),
         Event("M ", "Mail from Marta.L to Marta@gate.example.org", LogClass::kUser)}}},
      {"a bounce from the bounce daemon is not logged again",
       Message("Bounce-daemon", "UUCP", "loop", "nothing\r"),
       {"Bounce-daemon@gate.example.org", "", "Bounce-daemon@gate.example.org", "",
        "no valid address found loop", kMail, true, false,
        {Event("E ", "From Bounce-daemon to UUCP", LogClass::kMail)}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // One call gives both the addressing and the log events; nothing is written here, so each case
    // stands alone on the same tables.
    InternetMessage got = RouteMessage(c.message, tables_, config_);
    EXPECT_EQ(got.sender, c.want.sender);
    EXPECT_EQ(got.reply_to, c.want.reply_to);
    EXPECT_EQ(got.recipient, c.want.recipient);
    EXPECT_EQ(got.newsgroups, c.want.newsgroups);
    EXPECT_EQ(got.subject, c.want.subject);
    // The same in every case, bounces and blocks included, and therefore not a field of Expected.
    EXPECT_EQ(got.organization, kDomain);
    EXPECT_EQ(got.kind, c.want.kind);
    EXPECT_EQ(got.bounced, c.want.bounced);
    EXPECT_EQ(got.blocked, c.want.blocked);
    // Compares the whole list, so a missing, extra or reordered line fails the case.
    EXPECT_EQ(got.events, c.want.events);
  }
}

// This is the return made without consulting the rule tables, which are not even passed in. It has
// the same sender, recipient and subject form as a bounce from RouteMessage, but no events.
TEST_F(RoutingTest, BounceToSenderReturnsTheMessageWithoutLogLines) {
  InternetMessage got =
      BounceToSender(Message("Jo <jo@host.org>", "UUCP", "Hi", "To: a!b@c.example\r"), config_);
  EXPECT_EQ(got.sender, "Bounce-daemon@gate.example.org");
  EXPECT_EQ(got.recipient, "Jo@gate.example.org");
  EXPECT_EQ(got.subject, "no valid address found Hi");
  // The address in the sender's name would be offered for replies on a normal message; on a
  // return, where the daemon is the sender, it must be gone.
  EXPECT_EQ(got.reply_to, "");
  EXPECT_EQ(got.newsgroups, "");
  EXPECT_EQ(got.kind, InternetKind::kMail);
  EXPECT_TRUE(got.bounced);
  EXPECT_TRUE(got.events.empty());
}

}  // namespace
}  // namespace tarnmere
