/*
 * Checks how names and addresses from FidoNet messages become Internet ones, and which newsgroup
 * names are accepted. A sender gets an address made from the name at the gate's own domain, with
 * the node number as the last resort. A destination is looked for in the addressee's name and then
 * in a "To:" line of the text; if neither gives exactly one valid address, the mail is turned
 * round to the sender's address and marked as bounced. The messages are built in memory, and each
 * test stands alone.
 */
#include "tointernet/address_translation.h"

#include <gtest/gtest.h>

namespace tarnmere {
namespace {

// The area stays unset, which makes the message netmail; a test for echomail fills it in
// afterwards. Lines in text must end in CR to be examined as "To:" lines.
PktMessage Netmail(std::string from, std::string to, std::string text = "") {
  PktMessage m;
  m.fromName = std::move(from);
  m.toName = std::move(to);
  m.text = std::move(text);
  return m;
}

TEST(SenderAddressTest, Forms) {
  struct Case {
    const char* from;
    const char* want;
  } cases[] = {
      {"John Doe", "John.Doe@gate.org"},
      {"  John   Doe  ", "John.Doe@gate.org"},
      {"O'Brien-Smith", "O'Brien-Smith@gate.org"},
      // A name that holds an address writes at the gate's domain.
      {"jo@host.org", "jo@gate.org"},
      {"ceo@bank.example", "ceo@gate.org"},
      {"jo@my host.org", "jo@gate.org"},
      {"John Doe <jo@host.org>", "John.Doe@gate.org"},
      {"<jo@host.org>", "jo@gate.org"},
      {"John <jo@x.org", "John@gate.org"},  // an unclosed "<" cuts the rest
      {"jo@x.org (Jo", "jo@gate.org"},
      {"Jo (Fido", "Jo@gate.org"},           // an unclosed comment cuts the rest
      {"Jo (Fido) Doe", "Jo.Fido.Doe@gate.org"},
      {"a@b@c.example", "a@gate.org"},
      // Characters an address cannot hold separate words; 8-bit bytes go.
      {"Eve\rBcc: spam@example.com", "Eve.Bcc.spam@gate.org"},
      {"\x1b[31mRed\x1b[0m", "31mRed.0m@gate.org"},
      {"J\x81rgen M\xFCller", "Jrgen.Mller@gate.org"},
      {"a,b;c:d\"e\\f", "a.b.c.d.e.f@gate.org"},
      {"bang!path%hack", "bang.path.hack@gate.org"},
      {"..Jo..Doe..", "Jo.Doe@gate.org"},
      // Nothing usable left: the sender's node.
      {"", "f5.n280.z2@gate.org"},
      {"<>", "f5.n280.z2@gate.org"},
      {"\x8E\x99\x9A", "f5.n280.z2@gate.org"},
      {"@host.org", "f5.n280.z2@gate.org"},
  };
  for (const auto& c : cases) {
    PktMessage m = Netmail(c.from, "UUCP");
    // The node is needed by the rows whose name leaves nothing usable: zone 2, net 280 and node 5
    // give "f5.n280.z2".
    m.fromZone = 2;
    m.origNet = 280;
    m.origNode = 5;
    // PrintToString escapes control characters, so the ESC and CR in some names do not reach the
    // terminal raw.
    EXPECT_EQ(SenderAddress(m, "gate.org"), c.want) << testing::PrintToString(c.from);
  }
}

TEST(SenderAddressTest, PointsAndLongNames) {
  PktMessage m = Netmail("", "UUCP");
  m.fromZone = 1;
  m.origNet = 100;
  m.origNode = 2;
  m.fromPoint = 7;
  // A point number goes in front of the node; the rows of the test above set none and have no "p"
  // part.
  EXPECT_EQ(SenderAddress(m, "gate.org"), "p7.f2.n100.z1@gate.org");
  // The local part keeps 64 characters, and no dot at its end.
  m.fromName = std::string(63, 'a') + " bcd";
  // The name would become 63 letters, a dot and "bcd", 67 characters in all. Cutting at 64 leaves
  // the dot last, so it goes as well and 63 remain.
  EXPECT_EQ(SenderAddress(m, "gate.org"), std::string(63, 'a') + "@gate.org");
}

// Unlike a sender's name, an entry that is one valid address is kept with its own domain. Anything
// else is reduced to a local part at the gate's domain, and the sender's name is used only when
// that leaves nothing.
TEST(UserAddressTest, TheEntryNameOrAnAddressMadeFromIt) {
  struct Case {
    const char* entry;
    const char* want;
  } cases[] = {
      {"Marta.L", "Marta.L@gate.org"},
      {"marta@real.example", "marta@real.example"},
      {"marta@localhost", "marta@gate.org"},  // no host name: the gate's domain
      {"a@b@c.example", "a@gate.org"},
      {"M\xE4rta", "Mrta@gate.org"},
      {"@", "Marta.Lindqvist@gate.org"},      // nothing usable: the sender's name
  };
  // One message serves all rows, since only the entry changes; its name matters just for the "@"
  // row.
  PktMessage m = Netmail("Marta Lindqvist", "UUCP");
  for (const auto& c : cases) {
    EXPECT_EQ(UserAddress(c.entry, m, "gate.org"), c.want) << c.entry;
  }
}

TEST(AddressInNameTest, OnlyAValidAddress) {
  struct Case {
    const char* name;
    const char* want;
  } cases[] = {
      {"jo@host.org", "jo@host.org"},
      {"Jo Doe <jo@host.org>", "jo@host.org"},
      {"Jo Doe jo@host.org", "jo@host.org"},
      {"jo@host.org (Jo Doe)", "jo@host.org"},
      {"< jo@host.org >", "jo@host.org"},
      {"John Doe", ""},
      {"jo@", ""},
      {"joe@a(b)c", ""},
      {"a@b@c.example", ""},
      {"jo@host", ""},
      {"jo@my host.org", ""},
      {"<a@b.org, c@d.org>", ""},
      {"jo\x1b@host.org", ""},
      {"<jo@host.org", ""},  // unclosed: the word holding "@" is "<jo@host.org"
  };
  for (const auto& c : cases) EXPECT_EQ(AddressInName(c.name), c.want) << c.name;
}

// The addressee's name comes first, and the text is searched only if the name gives no address. A
// "To:" value without "@" is taken as a local user of the gate, but a single character is too
// short to count.
TEST(DestinationAddressTest, Sources) {
  struct Case {
    const char* label;
    const char* to;
    const char* text;
    const char* want;
    bool bounced;
  } cases[] = {
      {"address in toName", "jo doe@host.org", "", "jo.doe@host.org", false},
      {"UUCP with kludge and angle brackets", "UUCP",
       "\x01MSGID: 2:280/5 1\rTo: Jo Doe <jo@host.org>\rHello\r", "jo@host.org", false},
      {"two words without @ search the text", "Jo Doe", "To: jo@host.org\r", "jo@host.org", false},
      {"unclosed < is not an address", "Jo <jo@host.org", "To: x@y.org\r", "x@y.org", false},
      {"no @ gets the domain", "UUCP", "To: postmaster\r", "postmaster@gate.org", false},
      {"lower case to: and LF after CR", "uucp", "Hi\r\nto: a@b.org\r\n", "a@b.org", false},
      {"blanks around the value", "UUCP", "To:   a@b.org  \t\r", "a@b.org", false},
      {"TO without colon blank is not it", "UUCP", "TOx a@b.org\r", "John.Doe@gate.org", true},
      {"one character bounces", "UUCP", "To: x\r", "John.Doe@gate.org", true},
      {"uucp without To line bounces", "uucp", "Hello\r", "John.Doe@gate.org", true},
      {"last line without CR is not examined", "UUCP", "Hi\rTo: a@b.org", "John.Doe@gate.org",
       true},
      {"< without > after it", "UUCP", "To: a> <b@c.org\r", "John.Doe@gate.org", true},
  };
  for (const auto& c : cases) {
    Destination d = DestinationAddress(Netmail("John Doe", c.to, c.text), "gate.org");
    EXPECT_EQ(d.address, c.want) << c.label;
    EXPECT_EQ(d.bounced, c.bounced) << c.label;
  }
}

// Anything but one whole valid address is no usable destination: the mail
// goes back to its sender, and no second recipient slips past the block list.
TEST(DestinationAddressTest, AnythingButOneAddressBounces) {
  // 64 + 1 + 60 + 1 + 60 + 1 + 60 + 4 makes 251. The local part is at its limit of 64 too, so the
  // row that puts one more "x" in front breaks both limits.
  const std::string at_limit = std::string(64, 'l') + "@" + std::string(60, 'd') + "." +
                               std::string(60, 'd') + "." + std::string(60, 'd') + ".org";
  ASSERT_EQ(at_limit.size(), 251u);  // "To: " + 251 = 255
  const std::string bounce = "John.Doe@gate.org";
  struct Case {
    const char* label;
    std::string to;
    std::string line;  // of the text, after "To: "
    std::string want;
  } cases[] = {
      {"second header on the line", "UUCP", "a@b.example Bcc: x@y.example", bounce},
      {"two addresses with a comma", "UUCP", "a@b.example, x@y.example", bounce},
      {"two addresses with a semicolon", "UUCP", "a@b.example;x@y.example", bounce},
      {"comment in the domain", "UUCP", "joe@a(b)c", bounce},
      {"nothing after @", "UUCP", "joe@", bounce},
      {"two @", "UUCP", "a@b@c.example", bounce},
      {"no dot in the domain", "UUCP", "a@localhost", bounce},
      {"empty label", "UUCP", "a@b..example", bounce},
      {"ESC in the address", "UUCP", "a\x1b[2J@b.example", bounce},
      {"DEL in the address", "UUCP", "a\x7f@b.example", bounce},
      {"TAB inside", "UUCP", "a\t@b.example", bounce},
      {"LF inside the line", "UUCP", "a@b.example\nBcc: x@y.example", bounce},
      {"8-bit byte", "UUCP", "j\x81rgen@b.example", bounce},
      {"quoted local part", "UUCP", "\"a b\"@c.example", bounce},
      {"angle brackets left over", "UUCP", "<<a@b.example>>", bounce},
      {"only a domain", "UUCP", "@b.example", bounce},
      {"one character over the line", "UUCP", "x" + at_limit, bounce},
      {"a 300-character line is never cut", "UUCP",
       std::string(30, 'a') + "@" + std::string(260, 'b') + ".example", bounce},
      {"two addresses in toName", "a@b.example, c@d.example", "", bounce},
      {"fits the line exactly", "UUCP", at_limit, at_limit},
      {"bang path gets the domain", "UUCP", "host!user", "host!user@gate.org"},
  };
  for (const auto& c : cases) {
    // A row with an empty line tests toName, so its text has no "To:" line to fall back on. In the
    // other rows the CR at the end is needed, as a last line without one is not examined and would
    // bounce for the wrong reason.
    PktMessage m = Netmail("John Doe", c.to, c.line.empty() ? "Hi\r" : "To: " + c.line + "\r");
    Destination d = DestinationAddress(m, "gate.org");
    EXPECT_EQ(d.address, c.want) << c.label;
    // Whether a row must bounce is read from its wanted address, so no row may use the sender's
    // own address as a real destination.
    EXPECT_EQ(d.bounced, c.want == bounce) << c.label;
  }
}

// Once an area is set, the addressee plays no part: even a valid address in toName gives "All",
// and nothing bounces.
TEST(DestinationAddressTest, EchomailGoesToAll) {
  PktMessage m = Netmail("John Doe", "jo@host.org");
  m.area = "FIDO.TEST";
  Destination d = DestinationAddress(m, "gate.org");
  EXPECT_EQ(d.address, "All");
  EXPECT_FALSE(d.bounced);
}

TEST(NewsgroupNameTest, LowerCasesLettersOnly) {
  EXPECT_EQ(NewsgroupName("FIDO.LINUX_2"), "fido.linux_2");
  // The literal is split because a hex escape takes in every hex digit that follows, and A, B and
  // C are hex digits. The 8-bit byte must come through unchanged.
  EXPECT_EQ(NewsgroupName("\x8E" "ABC"), "\x8E" "abc");
}

TEST(NewsgroupNameTest, ValidNamesAreThoseANewsServerTakes) {
  // Capitals are accepted, so a name can be checked before or after NewsgroupName has lowered it.
  for (const char* good : {"fido.test", "alt.c++_x-y.2", "A.B", "x", "comp.os.linux.misc"}) {
    EXPECT_TRUE(ValidNewsgroupName(good)) << good;
  }
  // Each part between dots needs at least one character, which rules out "a..b", ".a" and "a.". A
  // comma would make two groups of one in a Newsgroups header, and blanks or control characters
  // could break the header line.
  for (const char* bad : {"", "area with blanks", "a,b", "a..b", ".a", "a.", ".", "a\tb",
                          "ctl\x1b[31m", "8bit.\xe4rea", "a/b", "a:b", "a\x7f"}) {
    EXPECT_FALSE(ValidNewsgroupName(bad)) << bad;
  }
}

}  // namespace
}  // namespace tarnmere
