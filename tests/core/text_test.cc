/*
 * Pins down small text helpers: which bytes are blanked for headers and for display, how numbers
 * are padded, and that the search for a set of characters agrees with std::string_view. In each
 * blanking case a replaced byte becomes one blank, so the text keeps its length.
 */
#include "core/text.h"

#include <gtest/gtest.h>

#include <string>

namespace tarnmere {
namespace {

using namespace std::string_literals;

// BlankControls keeps a tab where Displayable does not. The C1 pair C2 80 is shown as two blanks,
// one per byte, while C2 A0, a no-break space, and a lone C2 at the end stay. The s suffix keeps
// the text that follows an embedded zero byte.
TEST(TextTest, ControlBytesBecomeBlanks) {
  struct Case {
    std::string text;
    std::string header;     // BlankControls
    std::string displayed;  // Displayable
  } cases[] = {
      {"plain text", "plain text", "plain text"},
      {"a\tb", "a\tb", "a b"},
      {"a\rb\nc\0d"s, "a b c d", "a b c d"},
      {"\x1b[2J\x1b]0;title\x07", " [2J ]0;title ", " [2J ]0;title "},
      {"del\x7f", "del ", "del "},
      {"\x01\x1f", "  ", "  "},
      // 8-bit bytes are text of some code page and stay; only the UTF-8 form
      // of a C1 control (here CSI) is taken out of what is shown.
      {"G\x84rten \x9b", "G\x84rten \x9b", "G\x84rten \x9b"},
      {"\xC2\x9B" "31mred", "\xC2\x9B" "31mred", "  31mred"},
      {"\xC2\xA0\xC2\x80", "\xC2\xA0\xC2\x80", "\xC2\xA0  "},
      {"end\xC2", "end\xC2", "end\xC2"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BlankControls(c.text), c.header) << ::testing::PrintToString(c.text);
    EXPECT_EQ(Displayable(c.text), c.displayed) << ::testing::PrintToString(c.text);
  }
}

TEST(TextTest, FixedWidthNumbers) {
  EXPECT_EQ(TwoDigits(0), "00");
  EXPECT_EQ(TwoDigits(7), "07");
  EXPECT_EQ(TwoDigits(10), "10");
  EXPECT_EQ(TwoDigits(99), "99");
  EXPECT_EQ(TwoDigits(100), "100");  // wider values are kept whole
  EXPECT_EQ(TwoDigits(-3), "-3");
  EXPECT_EQ(EightHexDigits(0), "00000000");
  EXPECT_EQ(EightHexDigits(0xA), "0000000A");
  EXPECT_EQ(EightHexDigits(0x12AB34CD), "12AB34CD");
  EXPECT_EQ(EightHexDigits(0xFFFFFFFF), "FFFFFFFF");
}

}  // namespace
}  // namespace tarnmere

namespace tarnmere {
namespace {

TEST(FindFirstOfTest, AgreesWithTheLibrary) {
  const std::string long_line = std::string(300, 'a') + "\n" + std::string(600, 'b') + "\r";
  const std::string_view texts[] = {"", "abc", "a\r\nb", "\n", "no end here", long_line};
  const std::string_view stops[] = {"\r\n", "\n\r", "\n", "cba", "z"};
  for (std::string_view text : texts) {
    for (std::string_view stop : stops) {
      // Goes one past the end, where the answer must be npos and not a read outside the text. In
      // long_line the stops \r\n are found at 300, then from 301 on at 901.
      for (size_t from = 0; from <= text.size() + 1; ++from) {
        EXPECT_EQ(FindFirstOf(text, stop, from), text.find_first_of(stop, from))
            << text << "|" << stop << "|" << from;
      }
    }
  }
}

}  // namespace
}  // namespace tarnmere
