/*
 * Checks the parsing of numbers, FidoNet addresses and configuration values. Bad input does not
 * stop the parser: it yields 0 and a warning, gathered by a CollectingReporter that is new for
 * each row.
 */
#include "core/parse.h"

#include <gtest/gtest.h>

namespace tarnmere {
namespace {

// A value has to fit 32 bits and is then cut to its low 16: 70000 gives 4464 and -1 gives 65535.
// "$1FFFFFFFF" needs 33 bits and is refused. Blanks are allowed in front but not behind.
TEST(ParseNumberTest, ValidAndInvalidForms) {
  struct Case {
    const char* text;
    uint16_t want;
    bool warns;
  } cases[] = {
      {"72", 72, false},       {"  72", 72, false},   {"+5", 5, false},
      {"-1", 0xFFFF, false},   {"$1F", 31, false},    {"$ff", 255, false},
      {"70000", 70000 & 0xFFFF, false},                {"72 ", 0, true},
      {"", 0, true},           {"$", 0, true},        {"12a", 0, true},
      {"99999999999", 0, true},                        {"$FFFFFFFF", 0xFFFF, false},
      {"$1FFFFFFFF", 0, true},
  };
  for (const auto& c : cases) {
    CollectingReporter r;
    EXPECT_EQ(ParseNumber(c.text, r), c.want) << "'" << c.text << "'";
    if (c.warns) {
      ASSERT_EQ(r.warnings.size(), 1u) << c.text;
      EXPECT_EQ(r.warnings[0], std::string("General.Number: Error in ") + c.text);
    } else {
      EXPECT_TRUE(r.warnings.empty()) << c.text;
    }
  }
}

TEST(ParseFidoAddressTest, Forms) {
  struct Case {
    const char* text;
    FidoAddress want;
    std::vector<std::string> warnings;
  } cases[] = {
      {"1:2/3.4", {1, 2, 3, 4}, {}},
      {"2/3", {2, 2, 3, 0}, {}},
      {" 21:280/100", {21, 280, 100, 0}, {}},
      {"1:2/3.4@fidonet", {1, 2, 3, 4}, {}},
      // A node directly followed by a domain: the node text is not a number.
      {"1:2/3@fidonet.org",
       {1, 2, 0, 0},
       {"General.Number: Error in 3@fidonet", "General.Number: Error in org"}},
      {"1:2", {1, 0, 0, 0}, {}},
      // A ":" after the "/" leaves the net 0.
      {"5/1:3", {0, 0, 0, 0}, {"General.Number: Error in 5/1", "General.Number: Error in 1:3"}},
  };
  for (const auto& c : cases) {
    CollectingReporter r;
    FidoAddress got = ParseFidoAddress(c.text, r);
    EXPECT_EQ(got.ToString(), c.want.ToString()) << c.text;
    EXPECT_EQ(r.warnings, c.warnings) << c.text;
  }
}

TEST(ExtractValueTest, SkipsKeyAndSeparatorKeepsTrailingBlanks) {
  EXPECT_EQ(ExtractValue("P"), "");
  EXPECT_EQ(ExtractValue("P "), "");
  EXPECT_EQ(ExtractValue("P    /var/in  "), "/var/in  ");
  EXPECT_EQ(ExtractValue("P=x"), "x");
  EXPECT_EQ(AddTrailingSeparator(""), "/");
  EXPECT_EQ(AddTrailingSeparator("in"), "in/");
  EXPECT_EQ(AddTrailingSeparator("in/"), "in/");
}

}  // namespace
}  // namespace tarnmere
