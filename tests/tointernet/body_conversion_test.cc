#include "tointernet/body_conversion.h"

#include <gtest/gtest.h>

#include <vector>

namespace tarnmere {
namespace {

std::vector<std::string> Convert(std::string_view text, BodyOptions options = {}) {
  std::vector<std::string> lines;
  ConvertBody(text, options, [&](std::string_view l) { lines.emplace_back(l); });
  return lines;
}

using Lines = std::vector<std::string>;

TEST(BodyConversionTest, LineCutting) {
  struct Case {
    const char* label;
    std::string text;
    Lines want;
  } cases[] = {
      {"empty line joins the line end before it", "word\r\rsecond\r", {"word\r", "second"}},
      {"LF after CR stays", "a\r\nb\r\n", {"a\r\n", "b\r\n"}},
      {"last line without CR", "a\rlast", {"a", "last"}},
      {"zero byte ends the text", std::string("a\rb\0c\r", 6), {"a", "b"}},
      {"300 characters without blanks", std::string(300, 'x') + "\r",
       {std::string(254, 'x'), std::string(46, 'x')}},
  };
  for (const auto& c : cases) EXPECT_EQ(Convert(c.text), c.want) << c.label;
}

TEST(BodyConversionTest, WrapAtTheFirstBlankAfterTheColumn) {
  BodyOptions o;
  o.wrap_column = 10;
  EXPECT_EQ(Convert("aaaa bbbb cccc dddd eeee ffff gg\r", o),
            (Lines{"aaaa bbbb cccc ", "dddd eeee ffff ", "gg"}));
}

TEST(BodyConversionTest, ControlLinesAreDroppedTearLineKept) {
  std::string text =
      "\x01MSGID: 2:280/5 1\r"
      "To: jo@host.org\r"
      "Hello\r"
      "@FMPT 3\r"
      "PATH 280/5\r"
      "---\r"
      " * Origin: Somewhere (2:280/5)\r"
      "SEEN-BY: 280/1 5\r"
      "x\x01y\r";
  EXPECT_EQ(Convert(text), (Lines{"Hello", "---"}));
  EXPECT_TRUE(IsControlLine("TO: x"));
  EXPECT_TRUE(IsControlLine("to: x"));
  EXPECT_FALSE(IsControlLine("tO: x"));
  EXPECT_TRUE(IsControlLine("xREPLY: 1"));
  EXPECT_FALSE(IsControlLine("REPLY"));
}

TEST(BodyConversionTest, CharsetMappingCascades) {
  BodyOptions o;
  o.charset_active = true;
  o.charset_from = "ab";
  o.charset_to = "bc";
  // "a" becomes "b" and then "c" in the same pass.
  EXPECT_EQ(Convert("abz\r", o), (Lines{"ccz"}));
}

}  // namespace
}  // namespace tarnmere
