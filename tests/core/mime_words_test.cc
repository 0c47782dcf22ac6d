/*
 * Encodes header texts into folded fields of encoded words and decodes them again. Short texts are
 * compared with exact fields, which pins the choice between plain, Q and base64. Long ones go
 * through ExpectSoundField, which checks the properties any field must have and that decoding
 * gives the text back. Decoding is also tested on its own with words in other character sets and
 * with malformed ones.
 */
#include "core/mime_words.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnmere {
namespace {

// The encoded words of a folded field, in order.
std::vector<std::string> EncodedWords(const std::string& field) {
  std::vector<std::string> words;
  size_t pos = 0;
  while ((pos = field.find("=?", pos)) != std::string::npos) {
    // The end is searched only from the text on, because Q text may start with "=": in
    // "=?utf-8?Q?=C3" a search from the charset would take the "?=" behind the Q for the end. In
    // "=?utf-8?B?" the "?" after the charset is at 7, so the text starts at 10.
    size_t text = field.find('?', pos + 2) + 3;  // past "?B?"
    size_t end = field.find("?=", text);
    words.push_back(field.substr(pos, end + 2 - pos));
    pos = end + 2;
  }
  return words;
}

std::string Repeat(const std::string& unit, size_t characters, size_t unit_characters) {
  std::string out;
  // The division rounds down, so only whole units are added: 118 characters of a 58-character unit
  // give two units, 116 characters. A caller that needs a minimum must ask for one unit more.
  for (size_t n = 0; n < characters / unit_characters; ++n) out += unit;
  return out;
}

// Checks what every folded field must be: lines of at most 78 characters,
// a fold only at a blank, encoded words of at most 75 characters that each
// hold whole characters, and the text back when decoded.
void ExpectSoundField(const std::string& field, const std::string& text) {
  size_t start = 0;
  for (;;) {
    size_t end = field.find('\n', start);
    std::string line = field.substr(start, end == std::string::npos ? end : end - start);
    EXPECT_LE(line.size(), kFoldColumn) << field;
    EXPECT_EQ(line.find('\r'), std::string::npos) << field;
    if (end == std::string::npos) break;
    // A line end as the last character fails here and leaves the function, so the next check never
    // reads past the field.
    ASSERT_LT(end + 1, field.size()) << field;
    EXPECT_EQ(field[end + 1], ' ') << "a fold must be followed by a blank: " << field;
    start = end + 1;
  }
  for (const std::string& word : EncodedWords(field)) {
    EXPECT_LE(word.size(), kLongestEncodedWord) << word;
    EXPECT_EQ(word.find_first_of(" \n"), std::string::npos) << word;
    // Decoded without its neighbours, a word that holds only part of a character gives invalid
    // UTF-8. Decoding the whole field could hide this, as the parts would join up again.
    std::string alone = DecodeHeaderWords(word, "UTF-8");
    EXPECT_TRUE(IsValidUtf8(alone)) << "a character split across words: " << word;
    // The decoder leaves a word it can't read as it stands, with its question marks. The texts
    // used here have none of their own, so a "?" means the word was not decoded.
    EXPECT_EQ(alone.find('?'), std::string::npos) << word;
  }
  // The value is decoded while still folded, so the decoder has to undo the folds too.
  std::string value = field.substr(field.find(':') + 2);
  EXPECT_EQ(DecodeHeaderWords(value, "UTF-8"), text) << field;
}

TEST(MimeWordsTest, LongSubjectsFoldAtWholeCharacters) {
  struct Script {
    const char* name;
    std::string unit;  // characters repeated to make the subject
    size_t unit_characters;
  } scripts[] = {
      {"Cyrillic", "Съешь же ещё этих мягких французских булок, да выпей чаю. ", 58},
      {"Latin-1", "Größere Äpfel für Öl ", 21},
      {"CJK", "日本語の件名", 6},
      {"ASCII and Cyrillic", "Re: новости about a день ", 25},
  };
  for (const Script& s : scripts) {
    // The lengths crowd around the places where a line or an encoded word fills up. One unit more
    // than needed is requested, so the rounding in Repeat can't leave the text too short.
    for (size_t length : {1u, 2u, 5u, 17u, 30u, 46u, 60u, 61u, 62u, 75u, 76u, 100u, 150u, 199u, 200u}) {
      std::string text = Repeat(s.unit, length + s.unit_characters, s.unit_characters);
      // Cut to length characters.
      size_t bytes = 0;
      for (size_t n = 0; n < length && bytes < text.size(); ++n) {
        unsigned char c = static_cast<unsigned char>(text[bytes]);
        // The lead byte tells how many bytes the character has: 0xE6, which starts "日", adds 3.
        // Cutting at a plain byte count could split a character and make the subject itself
        // invalid.
        bytes += c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
      }
      // The cut can fall just behind a blank, which is then trimmed: three units of 25 characters
      // cut at 75 leave 74.
      text.resize(bytes);
      while (!text.empty() && text.back() == ' ') text.pop_back();
      while (!text.empty() && text.front() == ' ') text.erase(0, 1);
      SCOPED_TRACE(std::string(s.name) + " " + std::to_string(length));
      std::string field = EncodedHeaderField("Subject: ", text);
      ExpectSoundField(field, text);
    }
  }
}

// The shorter encoding wins. "Überraschungsparty" has 19 bytes, which take 23 characters in Q and
// 28 in base64, while the 12 bytes of "Привет" take 36 in Q and 16 in base64. Each control byte
// turns into one blank, so CR and LF together leave two.
TEST(MimeWordsTest, AsciiWordsStayPlainBesideEncodedOnes) {
  struct Case {
    std::string text;
    std::string field;
  } cases[] = {
      {"Hello world", "Subject: Hello world"},
      {"Re: Привет", "Subject: Re: =?utf-8?B?0J/RgNC40LLQtdGC?="},
      // Q where it is shorter than base64.
      {"Überraschungsparty heute", "Subject: =?utf-8?Q?=C3=9Cberraschungsparty?= heute"},
      // Neighbouring words share an encoded word with the blank between.
      {"Привет мир!", "Subject: =?utf-8?B?0J/RgNC40LLQtdGCINC80LjRgCE=?="},
      // A plain word that looks like an encoded word is encoded itself.
      {"=?x?Q?y?=", "Subject: =?utf-8?B?PT94P1E/eT89?="},
      // Control bytes and line ends never reach the header.
      {"a\r\nb\tc", "Subject: a  b c"},
      {"", "Subject: "},
  };
  for (const Case& c : cases) {
    std::string field = EncodedHeaderField("Subject: ", c.text);
    EXPECT_EQ(field, c.field);
  }
  ExpectSoundField(EncodedHeaderField("Subject: ", "Re: Привет мир, and  two blanks ü"),
                   "Re: Привет мир, and  two blanks ü");
}

TEST(MimeWordsTest, PhrasesEncodeAddressSpecials) {
  EXPECT_EQ(EncodeHeaderWords("Jo Doe", 6, HeaderTextKind::kPhrase), "Jo Doe");
  std::string name = EncodeHeaderWords("Doe, Jo <x@y>", 6, HeaderTextKind::kPhrase);
  // Left plain in an address field, these characters would be read as address syntax; a comma, for
  // one, would start another address.
  EXPECT_EQ(name.find_first_of(",<>@"), std::string::npos) << name;
  EXPECT_EQ(DecodeHeaderWords(name, "UTF-8"), "Doe, Jo <x@y>");
  std::string cyrillic = EncodeHeaderWords("Иван Петров", 6, HeaderTextKind::kPhrase);
  EXPECT_EQ(DecodeHeaderWords(cyrillic, "UTF-8"), "Иван Петров");
}

TEST(MimeWordsTest, NamedAddressKeepsTheAddressOutsideTheWords) {
  EXPECT_EQ(NamedAddressField("From: ", "Иван Петров", "f5.n280.z2@gate.example.org"),
            "From: =?utf-8?B?0JjQstCw0L0g0J/QtdGC0YDQvtCy?= <f5.n280.z2@gate.example.org>");
  // Long names: the address goes on a line of its own rather than past 78.
  for (std::string name : {"Александр Константинович Преображенский-Долгоруков",
                           "Александр Константинович Преображенский",
                           "Константин Преображенский", "Jo"}) {
    std::string field = NamedAddressField("From: ", name, "Aleksandr.K@gate.example.org");
    ExpectSoundField(field, name + " <Aleksandr.K@gate.example.org>");
    // The leading blank is there both on the same line and after a fold, so one search covers both
    // layouts. It also proves that the address is neither encoded nor broken.
    EXPECT_NE(field.find(" <Aleksandr.K@gate.example.org>"), std::string::npos) << field;
  }
}

// Blanks and folds between two encoded words are dropped, those beside plain text are kept. In Q
// an underscore is a blank, so "a_b" followed by "c" gives "a bc". A word with one bad part, such
// as "=G1", is returned whole instead of half decoded.
TEST(MimeWordsTest, DecodesWhatOtherMailersWrite) {
  struct Case {
    std::string value;
    std::string to;
    std::string want;
  } cases[] = {
      {"=?ISO-8859-1?Q?Gr=FC=DFe?=", "UTF-8", "Grüße"},
      {"=?koi8-r?B?8NLJ18XU?=", "CP866", "\x8F\xE0\xA8\xA2\xA5\xE2"},
      {"=?utf-8?q?a_b?= =?utf-8?q?c?=", "UTF-8", "a bc"},
      {"=?utf-8?Q?a?=\r\n =?utf-8?Q?b?= plain  =?utf-8?Q?c?=", "UTF-8", "ab plain  c"},
      {"=?utf-8*en?Q?hi?=", "UTF-8", "hi"},
      {"=?UTF-8?B?0J/RgNC40LLQtdGC?=", "ASCII", "Privet"},
      // Not encoded words, or ones nobody can read, stay as they are.
      {"=?KLINGON?Q?x?= tail", "UTF-8", "=?KLINGON?Q?x?= tail"},
      {"=?utf-8?X?x?=", "UTF-8", "=?utf-8?X?x?="},
      {"=?utf-8?Q?bad=G1?=", "UTF-8", "=?utf-8?Q?bad=G1?="},
      {"=?utf-8?Q?cut=", "UTF-8", "=?utf-8?Q?cut="},
      {"50% =? off", "UTF-8", "50% =? off"},
      {"", "UTF-8", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DecodeHeaderWords(c.value, c.to), c.want) << c.value;
  }
}

TEST(MimeWordsTest, Utf8Validity) {
  EXPECT_TRUE(IsValidUtf8("plain"));
  EXPECT_TRUE(IsValidUtf8("Привет 日本 😀"));
  // 0x8F can only continue a character, never start one.
  EXPECT_FALSE(IsValidUtf8("\x8F\xE0\xA8"));
  EXPECT_FALSE(IsValidUtf8("cut \xD0"));
  // An overlong form: these two bytes would spell "/", which has to be the single byte 0x2F.
  EXPECT_FALSE(IsValidUtf8("\xC0\xAF"));
  EXPECT_TRUE(IsAscii("abc ~"));
  EXPECT_FALSE(IsAscii("ab\x80"));
}

}  // namespace
}  // namespace tarnmere
