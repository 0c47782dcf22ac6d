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
      {"empty line stays", "word\r\rsecond\r", {"word", "", "second"}},
      {"CR LF is one line end", "a\r\nb\r\n", {"a", "b"}},
      {"LF alone ends a line", "a\nb\n", {"a", "b"}},
      {"LF CR is two line ends", "a\n\rb\r", {"a", "", "b"}},
      {"CR LF CR LF keeps one empty line", "a\r\n\r\nb\r\n", {"a", "", "b"}},
      {"mixed ends, two empty lines", "a\r\n\n\rb", {"a", "", "", "b"}},
      {"text starting with empty lines", "\r\rHello\r", {"", "", "Hello"}},
      {"empty lines at the end", "a\r\r\r", {"a", "", ""}},
      {"only line ends", "\r\n\r", {"", ""}},
      {"last line without CR", "a\rlast", {"a", "last"}},
      {"zero byte ends the text", std::string("a\rb\0c\r", 6), {"a", "b"}},
      {"zero byte right after a CR", std::string("a\r\0\r\r", 5), {"a"}},
      {"300 characters without blanks", std::string(300, 'x') + "\r",
       {std::string(254, 'x'), std::string(46, 'x')}},
      // The line end right after a full piece ends that piece, and no empty
      // line follows; a second one is an empty line of the text.
      {"254 characters and CR", std::string(254, 'x') + "\r", {std::string(254, 'x')}},
      {"254 characters, CR LF, CR", std::string(254, 'x') + "\r\n\r",
       {std::string(254, 'x'), ""}},
  };
  for (const auto& c : cases) EXPECT_EQ(Convert(c.text), c.want) << c.label;
}

TEST(BodyConversionTest, NoLineHoldsALineEnd) {
  // Every arrangement of line ends and letters up to five bytes long.
  const char kBytes[] = {'\r', '\n', 'a', ' '};
  BodyOptions wrap;
  wrap.wrap_column = 1;
  for (int n = 1; n <= 5; ++n) {
    int combinations = 1;
    for (int i = 0; i < n; ++i) combinations *= 4;
    for (int k = 0; k < combinations; ++k) {
      std::string text;
      for (int i = 0, v = k; i < n; ++i, v /= 4) text.push_back(kBytes[v % 4]);
      for (const BodyOptions& o : {BodyOptions{}, wrap}) {
        for (const std::string& line : Convert(text, o)) {
          EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << ::testing::PrintToString(text);
        }
      }
    }
  }
}

TEST(BodyConversionTest, WrapAtTheFirstBlankAfterTheColumn) {
  BodyOptions o;
  o.wrap_column = 10;
  EXPECT_EQ(Convert("aaaa bbbb cccc dddd eeee ffff gg\r", o),
            (Lines{"aaaa bbbb cccc ", "dddd eeee ffff ", "gg"}));
  // A wrap point just before the line end adds no empty line; a paragraph
  // break after a wrapped line is kept.
  EXPECT_EQ(Convert("aaaaaaaaaa \r\rnext\r", o), (Lines{"aaaaaaaaaa ", "", "next"}));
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
  // With LF line ends too, and the empty lines between paragraphs stay.
  EXPECT_EQ(Convert("\x01MSGID: 1\nTo: a@b.org\r\nPara one\n\nPara two\r\n\r\n"
                    "SEEN-BY: 1/2\n\x01PATH: 1/2\n"),
            (Lines{"Para one", "", "Para two", ""}));
  // A marker in the second piece of an over-long line drops that piece only;
  // markers of later lines are found after lines without any.
  EXPECT_EQ(Convert(std::string(300, 'a') + "\x01" "b\rplain\rc\x01\rlast\r"),
            (Lines{std::string(254, 'a'), "plain", "last"}));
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

TEST(BodyConversionTest, LinesConvertToUtf8AfterTheMapping) {
  BodyOptions o;
  o.source_charset = "CP866";
  // "Привет" and "Пока" in CP866; control lines still go.
  EXPECT_EQ(Convert("\x01" "CHRS: CP866 2\r\x8F\xE0\xA8\xA2\xA5\xE2\r\x8F\xAE\xAA\xA0\r", o),
            (Lines{"Привет", "Пока"}));
  // The charset file works on the code page's bytes, before the conversion:
  // here it turns CP866 "П" (0x8F) into "Р" (0x90).
  o.charset_active = true;
  o.charset_from = "\x8F";
  o.charset_to = "\x90";
  EXPECT_EQ(Convert("\x8F\xAE\xAA\xA0\r", o), (Lines{"Рока"}));
}

TEST(BodyConversionTest, Utf8PiecesEndAtWholeCharacters) {
  BodyOptions o;
  o.source_charset = "UTF-8";
  // 253 ASCII bytes, then two-byte characters: the piece would end inside
  // the first of them.
  std::string text = std::string(253, 'x') + "ЖЖЖ\r";
  Lines got = Convert(text, o);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], std::string(253, 'x') + "Ж");
  EXPECT_EQ(got[1], "ЖЖ");
  // Without a source charset the pieces are cut by bytes, as ever.
  EXPECT_EQ(Convert(text)[0].size(), 254u);
}

}  // namespace
}  // namespace tarnmere
