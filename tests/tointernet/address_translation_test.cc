#include "tointernet/address_translation.h"

#include <gtest/gtest.h>

namespace tarnmere {
namespace {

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
      {"jo@host.org", "jo@host.org"},
      {"jo@my host.org", "jo@myhost.org"},
      {"John <jo@x.org", "John.@gate.org"},   // an unclosed "<" cuts the rest
      {"jo@x.org (Jo", "jo@x.org"},            // an unclosed comment after the "@"
      {"Jo (Fido", "Jo.@gate.org"},
      {"Jo (Fido) Doe", "Jo.(Fido).Doe@gate.org"},
      {"", "@gate.org"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SenderAddress(Netmail(c.from, "UUCP"), "gate.org"), c.want) << c.from;
  }
}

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

TEST(DestinationAddressTest, EchomailGoesToAll) {
  PktMessage m = Netmail("John Doe", "jo@host.org");
  m.area = "FIDO.TEST";
  Destination d = DestinationAddress(m, "gate.org");
  EXPECT_EQ(d.address, "All");
  EXPECT_FALSE(d.bounced);
}

TEST(NewsgroupNameTest, LowerCasesLettersOnly) {
  EXPECT_EQ(NewsgroupName("FIDO.LINUX_2"), "fido.linux_2");
  EXPECT_EQ(NewsgroupName("\x8E" "ABC"), "\x8E" "abc");
}

}  // namespace
}  // namespace tarnmere
