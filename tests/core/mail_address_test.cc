/*
 * Holds the address predicates against tables of literal texts, host names in one test and dot
 * atoms beside whole addresses in the other. Nothing is set up or shared: a row is a text and the
 * answers wanted for it.
 */
#include "core/mail_address.h"

#include <gtest/gtest.h>

#include <string>

namespace tarnmere {
namespace {

// Two length limits are tested on both sides. A label of 63 letters passes and one of 64 fails.
// Labels of 61, 63, 63 and 63 letters with three dots make 253 characters and pass; one letter
// more makes 254 and fails, though no label there is too long.
TEST(MailAddressTest, HostNames) {
  struct Case {
    std::string text;
    bool want;
  } cases[] = {
      {"example.org", true},
      {"a-b.c0.example", true},
      {"x.y", true},
      {"EXAMPLE.ORG", true},
      {"localhost", false},  // at least one dot
      {"", false},
      {".example.org", false},
      {"example.org.", false},
      {"a..example", false},
      {"a(b)c", false},
      {"b@c.example", false},
      {"-a.example", false},
      {"a-.example", false},
      {"a_b.example", false},
      {"a b.example", false},
      {"\xC3\xA4.example", false},
      {"a.example,", false},
      {std::string(63, 'a') + ".example", true},
      {std::string(64, 'a') + ".example", false},
      {std::string(61, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." +
           std::string(63, 'd'),
       true},  // 253 characters
      {std::string(62, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." +
           std::string(63, 'd'),
       false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsHostName(c.text), c.want) << c.text;
}

TEST(MailAddressTest, DotAtomsAndAddresses) {
  struct Case {
    std::string text;
    bool dot_atom;
    bool address;
  } cases[] = {
      {"John.Doe", true, false},
      {"John.Doe@example.org", false, true},
      {"o'brien+tag@example.org", false, true},
      {"host!user@example.org", false, true},
      {"{x}|~`^?=/*&%$#@example.org", false, true},
      {".jo@example.org", false, false},
      {"jo.@example.org", false, false},
      {"j..o@example.org", false, false},
      {"@example.org", false, false},
      {"jo@", false, false},
      {"jo", true, false},
      {"a@b@c.example", false, false},
      {"\"a b\"@example.org", false, false},
      {"a b@example.org", false, false},
      {"a,b@example.org", false, false},
      {"<a@example.org>", false, false},
      {"a\t@example.org", false, false},
      {"a\x1b@example.org", false, false},
      {"\x81@example.org", false, false},
      {"", false, false},
  };
  // Both predicates see the same text because they exclude each other: "jo" is a dot atom but
  // lacks the "@" of an address.
  for (const auto& c : cases) {
    EXPECT_EQ(IsDotAtom(c.text), c.dot_atom) << c.text;
    EXPECT_EQ(IsMailAddress(c.text), c.address) << c.text;
  }
}

}  // namespace
}  // namespace tarnmere
