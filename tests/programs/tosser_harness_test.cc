// The tosser harness against packets built here: what a real FidoNet tosser
// imports, what it takes for a dupe and which packets it refuses must come
// back through the harness, so that holmgate's packets can be judged by it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/packet_builder.h"
#include "support/tosser.h"
#include "test_support.h"

namespace tarnmere {
namespace {

using fixtures::PacketBuilder;
using testing::ScratchDir;
using testing::TossedMessage;
using testing::TossPackets;
using testing::TossResult;

// These tests expect the tosser to run under this address. A packet for another node is refused,
// as the "elsewhere" case shows, so packets meant to be read are sent here.
const FidoAddress kOwn{2, 280, 1, 0};
const FidoAddress kGate{2, 280, 2, 0};

// Returns the builder by value, so each test extends one of its own. A later Destination() call
// replaces the one set here, which the "elsewhere" case relies on.
PacketBuilder FromGate() {
  PacketBuilder b;
  b.Origin(kGate).Destination(kOwn);
  return b;
}

// The result refers into ms, so the vector has to outlive it. The first match wins. On a miss the
// failure is recorded without stopping the test, and the static empty message gives the caller
// something valid to read.
const TossedMessage& BySubject(const std::vector<TossedMessage>& ms, const std::string& subject) {
  static const TossedMessage kNone;
  for (const auto& m : ms) {
    if (m.subject == subject) return m;
  }
  ADD_FAILURE() << "no message with subject " << subject;
  return kNone;
}

// GoogleTest constructs the fixture anew for each test, so no test sees packets that another one
// placed in its inbound directory.
class TosserHarnessTest : public ::testing::Test {
 protected:
  void SetUp() override { site.MakeDir("in"); }
  ScratchDir site;
};

// Lines end with CR alone, and \x01 opens a control line. A hex escape swallows all hex digits
// that follow it, so a control line whose name starts with A to F would need the literal split
// after \x01.
const char kNetmailText[] =
    "\x01INTL 2:280/1 2:280/2\r\x01MSGID: 2:280/2 F4400001\r\x01PID: test\r"
    "Dear Sysop,\r\rline two\r--- \r";
// The MSGIDs in these texts differ, so the dupe check lets both articles through. Neither text has
// a SEEN-BY or PATH line, so such lines in an imported article must come from the tosser.
const char kEchoText1[] =
    "\x01MSGID: 2:280/2 F4400002\r\x01PID: test\rFirst article\r--- \r"
    " * Origin: Gate (2:280/2)\r";
const char kEchoText2[] =
    "\x01MSGID: 2:280/2 F4400003\rSecond article\r--- \r * Origin: Gate (2:280/2)\r";

TEST_F(TosserHarnessTest, NetmailAndEchomailArriveIntact) {
  TARNMERE_SKIP_WITHOUT_TOSSER();
  FromGate()
      .Netmail("Sysop", "Jo Doe", "Hello netmail", kNetmailText)
      .Echomail("FIDO.TEST", "All", "Ann Poster", "Echo one", kEchoText1)
      .Echomail("FIDO.TEST", "Bob", "Bob Poster", "Echo two", kEchoText2)
      .WriteTo(site / "in/0A0B0C0D.PKT");
  // Not a packet name: the tosser leaves it alone.
  site.Write("in/0A0B0C0E.tmp", "half a packet");

  TossResult r = TossPackets(site, "in");
  ASSERT_EQ(r.status, 0) << r.Describe();
  EXPECT_TRUE(r.bad.empty() && r.dupes.empty() && r.bad_packets.empty()) << r.Describe();
  EXPECT_TRUE(r.warnings.empty()) << r.Describe();
  EXPECT_EQ(r.left_in_inbound, std::vector<std::string>{"0A0B0C0E.tmp"}) << r.Describe();
  // Has to stop the test on a wrong count, because the next lines index into the vector.
  ASSERT_EQ(r.messages.size(), 3u) << r.Describe();

  const TossedMessage& net = r.messages[0];
  EXPECT_EQ(net.area, "");
  EXPECT_EQ(net.from, "Jo Doe");
  EXPECT_EQ(net.to, "Sysop");
  EXPECT_EQ(net.subject, "Hello netmail");
  EXPECT_EQ(net.date, "01 Jan 26  12:00:00");
  // Netmail is compared whole, control lines included: nothing may be added to it. Echomail gains
  // lines on import and is therefore compared through WrittenText() below.
  EXPECT_EQ(net.text, kNetmailText);
  // Only the lowest bit, the private flag, is tested; other attribute bits may have any value.
  EXPECT_EQ(net.attribute & 1, 1) << "private";
  EXPECT_EQ(net.orig, (FidoAddress{2, 280, 2, 0}));
  EXPECT_EQ(net.dest, (FidoAddress{2, 280, 1, 0}));

  std::vector<TossedMessage> echo = r.InArea("FIDO.TEST");
  ASSERT_EQ(echo.size(), 2u) << r.Describe();
  EXPECT_EQ(echo[0].from, "Ann Poster");
  EXPECT_EQ(echo[0].to, "All");
  EXPECT_EQ(echo[0].subject, "Echo one");
  EXPECT_EQ(echo[0].WrittenText(), kEchoText1);
  // Kludge() yields the value alone, without the \x01, the name, the colon and the blank after it.
  EXPECT_EQ(echo[0].Kludge("MSGID"), "2:280/2 F4400002");
  EXPECT_EQ(echo[0].Kludge("PID"), "test");
  // The tosser's own lines follow the text as written.
  EXPECT_EQ(echo[0].text.substr(std::string(kEchoText1).size()),
            "SEEN-BY: 280/1 2\r\x01PATH: 280/1\r");
  EXPECT_EQ(echo[1].from, "Bob Poster");
  EXPECT_EQ(echo[1].to, "Bob");
  EXPECT_EQ(echo[1].subject, "Echo two");
  EXPECT_EQ(echo[1].WrittenText(), kEchoText2);
}

// The dupe check keys on the MSGID within an area and remembers it across
// tosses; subject and text play no part.
TEST_F(TosserHarnessTest, RepeatedMsgidLandsInDupes) {
  TARNMERE_SKIP_WITHOUT_TOSSER();
  FromGate()
      .Echomail("FIDO.TEST", "All", "Ann", "First", "\x01MSGID: 2:280/2 0000AAAA\rone\r")
      .Echomail("FIDO.TEST", "All", "Ann", "Again", "\x01MSGID: 2:280/2 0000AAAA\rtwo\r")
      .Echomail("OTHER.AREA", "All", "Ann", "Elsewhere", "\x01MSGID: 2:280/2 0000AAAA\rthree\r")
      .WriteTo(site / "in/00000001.PKT");
  // All three messages carry the same MSGID. "First" is imported, "Again" repeats it in the same
  // area and becomes the dupe, and "Elsewhere" is imported because its area differs.
  TossResult r = TossPackets(site, "in");
  ASSERT_EQ(r.status, 0) << r.Describe();
  ASSERT_EQ(r.dupes.size(), 1u) << r.Describe();
  EXPECT_EQ(r.dupes[0].area, "FIDO.TEST");
  EXPECT_EQ(r.dupes[0].subject, "Again");
  EXPECT_EQ(r.dupes[0].reason, testing::kDupeReason);
  // Packet addresses are reported with the point number, so 2:280/2 reads 2:280/2.0 here, while
  // the MSGID keeps its spelling.
  EXPECT_EQ(r.dupes[0].packet_origin, "2:280/2.0");
  EXPECT_EQ(r.dupes[0].packet_destination, "2:280/1.0");
  EXPECT_EQ(r.dupes[0].Kludge("MSGID"), "2:280/2 0000AAAA");
  EXPECT_EQ(r.InArea("FIDO.TEST").size(), 1u) << r.Describe();
  EXPECT_EQ(r.InArea("OTHER.AREA").size(), 1u) << r.Describe();
  EXPECT_TRUE(r.bad.empty()) << r.Describe();

  // A later packet, as from a second run, repeating the MSGID.
  FromGate()
      .Echomail("FIDO.TEST", "All", "Ann", "Later", "\x01MSGID: 2:280/2 0000AAAA\rfour\r")
      .Echomail("FIDO.TEST", "All", "Ann", "New", "\x01MSGID: 2:280/2 0000BBBB\rfive\r")
      .WriteTo(site / "in/00000002.PKT");
  // Has to use the same site as the first toss, whose MSGIDs the tosser must still remember. The
  // result covers this toss alone: "First" and "Elsewhere" are not counted again, which leaves
  // "New" as the single message.
  TossResult again = TossPackets(site, "in");
  ASSERT_EQ(again.status, 0) << again.Describe();
  ASSERT_EQ(again.dupes.size(), 1u) << again.Describe();
  EXPECT_EQ(again.dupes[0].subject, "Later");
  ASSERT_EQ(again.messages.size(), 1u) << again.Describe();
  EXPECT_EQ(again.messages[0].subject, "New");
}

// Packets the tosser refuses are renamed *.bad and logged; messages read
// before damage are imported all the same.
TEST_F(TosserHarnessTest, RefusedPacketsAreReported) {
  TARNMERE_SKIP_WITHOUT_TOSSER();
  struct Case {
    const char* name;
    // A std::string rather than a C string, since packets contain NUL bytes.
    std::string bytes;
    const char* warning;
    size_t imported;
  };
  PacketBuilder good = FromGate().Echomail("FIDO.TEST", "All", "Ann", "Good",
                                           "\x01MSGID: 2:280/2 00000001\rgood\r");
  std::string good_bytes = good.Bytes();
  // Bytes(false) leaves off the packet's end mark. In "cut" the complete first message is followed
  // by the first 50 bytes of the same message, so reading breaks off inside message 2. In "no end"
  // nothing follows message 1. Both therefore import one message. "garbage" passes the length 6
  // explicitly because a C string would end at the NUL; its first two bytes, 07 00, are read low
  // byte first as type 7.
  std::vector<Case> cases = {
      {"elsewhere", FromGate().Destination({2, 280, 9, 0}).Echomail(
                        "FIDO.TEST", "All", "Ann", "Lost", "text\r").Bytes(),
       "Addressed to 2:280/9.0, not to me", 0},
      {"cut", good.Bytes(false) + good_bytes.substr(kPacketHeaderSize, 50),
       "Got unexpected EOF when reading msg #2", 1},
      {"no end", good.Bytes(false), "Packet header too short for msg #2", 1},
      {"garbage", FromGate().Raw(std::string("\x07\x00junk", 6)).Bytes(),
       "Unknown message type 7", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case needs a site of its own: "cut" and "no end" contain the same MSGID, and with a
    // shared dupe memory the second would import nothing. The packet name is also the same each
    // time.
    ScratchDir own_site;
    own_site.MakeDir("in");
    own_site.Write("in/00000001.PKT", c.bytes);
    TossResult r = TossPackets(own_site, "in");
    // A refused packet does not make the toss fail; it shows up in bad_packets and warnings
    // instead.
    EXPECT_EQ(r.status, 0) << r.Describe();
    EXPECT_EQ(r.bad_packets, std::vector<std::string>{"00000001.PKT.bad"}) << r.Describe();
    EXPECT_TRUE(r.left_in_inbound.empty()) << r.Describe();
    ASSERT_FALSE(r.warnings.empty()) << r.Describe();
    EXPECT_NE(r.warnings[0].find(c.warning), std::string::npos) << r.Describe();
    EXPECT_EQ(r.messages.size(), c.imported) << r.Describe();
  }
}

// Messages the tosser takes but will not import go to BAD with its reason.
TEST_F(TosserHarnessTest, RefusedMessagesLandInBad) {
  TARNMERE_SKIP_WITHOUT_TOSSER();
  testing::TosserSetup setup;
  setup.areas = {"FIDO.LISTED"};
  // With this off, a message for an area missing from the list goes to BAD instead of being
  // imported.
  setup.add_unknown_areas = false;
  FromGate()
      .Echomail("FIDO.LISTED", "All", "Ann", "Listed", "\x01MSGID: 2:280/2 00000001\rok\r")
      .Echomail("FIDO.UNLISTED", "All", "Ann", "Unlisted", "\x01MSGID: 2:280/2 00000002\rno\r")
      .WriteTo(site / "in/00000001.PKT");
  // A node the tosser does not know.
  PacketBuilder()
      .Origin({2, 280, 7, 0})
      .Destination(kOwn)
      .Echomail("FIDO.LISTED", "All", "Stranger", "Stray", "\x01MSGID: 2:280/7 00000003\rno\r")
      .WriteTo(site / "in/00000002.PKT");

  TossResult r = TossPackets(site, "in", setup);
  ASSERT_EQ(r.status, 0) << r.Describe();
  ASSERT_EQ(r.messages.size(), 1u) << r.Describe();
  EXPECT_EQ(r.messages[0].area, "FIDO.LISTED");
  EXPECT_TRUE(r.dupes.empty() && r.bad_packets.empty()) << r.Describe();
  ASSERT_EQ(r.bad.size(), 2u) << r.Describe();
  // Looked up by subject, so the test does not depend on the order in which the two packets'
  // messages reach BAD.
  const TossedMessage& unlisted = BySubject(r.bad, "Unlisted");
  EXPECT_EQ(unlisted.area, "FIDO.UNLISTED");
  EXPECT_EQ(unlisted.reason, "Unknown area (auto-added but not confirmed)");
  EXPECT_EQ(unlisted.WrittenText(), "\x01MSGID: 2:280/2 00000002\rno\r");
  const TossedMessage& stray = BySubject(r.bad, "Stray");
  // The area is listed and the MSGID is new, so the sending node is the one ground left for
  // refusal.
  EXPECT_EQ(stray.reason, "Node does not receive this area");
  EXPECT_EQ(stray.packet_origin, "2:280/7.0");
}

}  // namespace
}  // namespace tarnmere
