/*
 * Checks how charset names are resolved and how texts are converted between charsets. A name in
 * FidoNet or MIME spelling is looked up first; if it is unknown, no conversion happens and the
 * result is an empty optional. Otherwise the whole text is converted, with "?" or a near
 * equivalent for what does not fit, and an optional flag tells whether anything was lost. The
 * tables pair each input with the exact bytes expected.
 */
#include "core/charsets.h"

#include <gtest/gtest.h>
#include <locale.h>

#include <string>

namespace tarnmere {
namespace {

using namespace std::string_literals;

// Several names may lead to one iconv name, as IBMPC and CP437 both do. Letter case and outer
// blanks do not count, and a name FidoNet does not use comes back in capitals: Shift_JIS gives
// SHIFT_JIS.
TEST(CharsetsTest, FidoNetAndMimeNamesMapToIconvNames) {
  struct Case {
    const char* name;
    const char* iconv;  // nullptr: unknown
  } cases[] = {
      {"IBMPC", "CP437"},     {"ibmpc", "CP437"},         {"CP437", "CP437"},
      {"CP866", "CP866"},     {"ALT", "CP866"},           {"LATIN-1", "ISO-8859-1"},
      {"latin-2", "ISO-8859-2"}, {"LATIN-9", "ISO-8859-15"}, {"MAC", "MACINTOSH"},
      {"UTF-8", "UTF-8"},     {"utf-8", "UTF-8"},         {"us-ascii", "ASCII"},
      {"GERMAN", "ISO646-DE"}, {"koi8-r", "KOI8-R"},      {" CP1251 ", "CP1251"},
      // MIME names iconv knows though FidoNet does not use them.
      {"iso-8859-5", "ISO-8859-5"}, {"windows-1251", "WINDOWS-1251"}, {"Shift_JIS", "SHIFT_JIS"},
      {"KLINGON", nullptr},   {"", nullptr},
      // A name never reaches iconv with options of its own.
      {"UTF-8//IGNORE", nullptr}, {"CP866/", nullptr}, {"CP866 2", nullptr},
  };
  for (const Case& c : cases) {
    std::optional<std::string> got = IconvCharsetName(c.name);
    if (c.iconv == nullptr) {
      EXPECT_FALSE(got.has_value()) << c.name;
    } else {
      EXPECT_EQ(got.value_or("(none)"), c.iconv) << c.name;
    }
  }
}

// This goes the other way from the iconv lookup: iso-8859-1 becomes LATIN-1, and an alias such as
// "alt" gives its main name, CP866. The number depends on the charset: 1 for ASCII, 4 for UTF-8,
// and 2 for the others here.
TEST(CharsetsTest, KludgeValueUsesThePreferredFidoNetName) {
  EXPECT_EQ(ChrsKludgeValue("CP866"), "CP866 2");
  EXPECT_EQ(ChrsKludgeValue("alt"), "CP866 2");
  EXPECT_EQ(ChrsKludgeValue("IBMPC"), "CP437 2");
  EXPECT_EQ(ChrsKludgeValue("iso-8859-1"), "LATIN-1 2");
  EXPECT_EQ(ChrsKludgeValue("utf-8"), "UTF-8 4");
  EXPECT_EQ(ChrsKludgeValue("us-ascii"), "ASCII 1");
  EXPECT_EQ(ChrsKludgeValue("koi8-r"), "KOI8-R 2");
}

TEST(CharsetsTest, ConvertsBetweenCodePagesAndUtf8) {
  struct Case {
    std::string text, from, to;
    std::string want;
    bool lossless;
  } cases[] = {
      // "Привет" in CP866, KOI8-R and UTF-8.
      {"\x8F\xE0\xA8\xA2\xA5\xE2", "CP866", "UTF-8", "Привет", true},
      {"\xF0\xD2\xC9\xD7\xC5\xD4", "KOI8-R", "UTF-8", "Привет", true},
      {"Привет", "UTF-8", "CP866", "\x8F\xE0\xA8\xA2\xA5\xE2", true},
      {"Gr\x81\xE1" "e", "IBMPC", "UTF-8", "Grüße", true},
      {"Gr\xFC\xDF" "e", "LATIN-1", "UTF-8", "Grüße", true},
      {"plain ASCII\r", "CP866", "UTF-8", "plain ASCII\r", true},
      {"", "CP866", "UTF-8", "", true},
      // Bytes that are no character of the source become one "?" each.
      {"ok\xFF\xFEok", "UTF-8", "CP866", "ok??ok", false},
      {"cut \xD0", "UTF-8", "ISO-8859-5", "cut ?", false},
      {"a\x80z", "ASCII", "UTF-8", "a?z", false},
      // A character the target cannot hold: one "?" per character.
      {"日本", "UTF-8", "CP866", "??", false},
  };
  for (const Case& c : cases) {
    // Starts as the opposite of the expected value, so a call that leaves the flag unwritten fails
    // the check.
    bool lossless = !c.lossless;
    std::optional<std::string> got = ConvertCharset(c.text, c.from, c.to, false, &lossless);
    ASSERT_TRUE(got.has_value()) << c.from << " -> " << c.to;
    EXPECT_EQ(*got, c.want) << c.from << " -> " << c.to << ": " << c.text;
    EXPECT_EQ(lossless, c.lossless) << c.text;
  }
}

TEST(CharsetsTest, TransliterationKeepsTheSenseAndReportsTheLoss) {
  bool lossless = true;
  std::optional<std::string> got = ConvertCharset("“Grüße” – €5", "UTF-8", "ASCII", true, &lossless);
  ASSERT_TRUE(got.has_value());
  EXPECT_FALSE(lossless);
  EXPECT_NE(got->find("Gr"), std::string::npos);
  EXPECT_NE(got->find("5"), std::string::npos);
  // Where char is signed, bytes from 0x80 up are negative and would pass the comparison without
  // the cast.
  for (char ch : *got) EXPECT_LT(static_cast<unsigned char>(ch), 0x80) << *got;
}

// One character may grow into several: "€" becomes "EUR" and "ß" becomes "ss", so the output can
// have more characters than the input.
TEST(CharsetsTest, TransliterationGivesTheNearestCharacters) {
  struct Case {
    std::string text, to, want;
  } cases[] = {
      {"café", "CP866", "cafe"},
      {"Łódź", "CP866", "Lodz"},
      {"“q”", "CP866", "\"q\""},
      {"5 €", "CP866", "5 EUR"},
      {"Grüße", "ASCII", "Grusse"},
      // What the target holds is not touched; what nothing can stand for is "?".
      {"Привет é", "CP866", "\x8F\xE0\xA8\xA2\xA5\xE2 e"},
      {"日", "CP866", "?"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ConvertCharset(c.text, "UTF-8", c.to, true).value_or("(none)"), c.want) << c.text;
  }
  // The thread goes back to the locale it had.
  locale_t before = uselocale(static_cast<locale_t>(nullptr));
  ConvertCharset("é", "UTF-8", "ASCII", true);
  EXPECT_EQ(uselocale(static_cast<locale_t>(nullptr)), before);
  // Without transliteration such characters are "?" still.
  EXPECT_EQ(ConvertCharset("café", "UTF-8", "CP866", false).value_or("(none)"), "caf?");
}

// An unknown name on either side, source or target, is enough to give no result; the text is not
// passed through unchanged.
TEST(CharsetsTest, UnknownCharsetsConvertNothing) {
  EXPECT_FALSE(ConvertCharset("text", "KLINGON", "UTF-8", false).has_value());
  EXPECT_FALSE(ConvertCharset("text", "UTF-8", "UTF-8//IGNORE", false).has_value());
}

TEST(CharsetsTest, LongTextsAndEveryByteConvertWhole) {
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  std::string big;
  // 200 copies of 256 bytes make 51200 bytes. Byte 0 is among them, so the conversion must go by
  // length and not stop at a terminator. In UTF-8 the upper 128 values take two or three bytes
  // each, so the output outgrows the input.
  for (int i = 0; i < 200; ++i) big += all;  // beyond any one buffer
  bool lossless = false;
  std::optional<std::string> utf8 = ConvertCharset(big, "CP866", "UTF-8", false, &lossless);
  ASSERT_TRUE(utf8.has_value());
  EXPECT_TRUE(lossless);
  std::optional<std::string> back = ConvertCharset(*utf8, "UTF-8", "CP866", false, &lossless);
  ASSERT_TRUE(back.has_value());
  EXPECT_TRUE(lossless);
  EXPECT_EQ(*back, big);
}

}  // namespace
}  // namespace tarnmere
