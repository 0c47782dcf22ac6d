/*
 * Checks the plain conversions of the SOUP format, which take values and return text, letters or
 * enum values without touching a file. The tests share no state and can run in any order. Most run
 * a table of inputs and expected results through one function. The entry text built in the first
 * test is the form the second one looks for in an existing index. The last two cover one-letter
 * codes in both directions, first reading with fallbacks, then writing back.
 */
#include "soup/soup_format.h"

#include <gtest/gtest.h>

#include <string>

namespace tarnmere {
namespace {

// The name field is the path without its directory and extension, and the kind alone picks the
// other two fields. In "dir.x/box" the dot belongs to the directory, so "box" stays whole.
TEST(SoupFormatTest, RepliesEntryPerKind) {
  struct Case {
    const char* path;
    ReplyKind kind;
    const char* want;
  } cases[] = {
      {"/var/soup/mail.msg", ReplyKind::kMailBinary, "mail\tmail\tb"},
      {"/var/soup/news.msg", ReplyKind::kNewsBinary, "news\tnews\tB"},
      {"batch.msg", ReplyKind::kNewsBatch, "batch\tnews\tu"},
      {"dir.x/box", ReplyKind::kMailMbox, "box\tmail\tm"},
      {"mmdf.msg", ReplyKind::kMailMmdf, "mmdf\tmail\tM"},
  };
  for (const Case& c : cases) EXPECT_EQ(RepliesEntry(c.path, c.kind), c.want) << c.path;
}

// The result is only the text to append, empty when the entry is already listed. If the index
// lacks a final line end, the addition starts with one; otherwise "news\tnews\tB" and the new
// entry would merge into one line.
TEST(SoupFormatTest, RepliesAdditionOnlyWhenNoLineIsTheEntry) {
  const std::string entry = "mail\tmail\tb";
  struct Case {
    const char* label;
    std::string existing;
    std::string want;
  } cases[] = {
      {"empty index", "", "mail\tmail\tb\n"},
      {"other file listed", "news\tnews\tB\n", "mail\tmail\tb\n"},
      {"listed", "news\tnews\tB\nmail\tmail\tb\n", ""},
      {"listed with CR LF", "mail\tmail\tb\r\n", ""},
      {"listed with trailing blanks and CR", "mail\tmail\tb  \r \n", ""},
      {"listed as last line without line end", "mail\tmail\tb", ""},
      {"last line without line end", "news\tnews\tB", "\nmail\tmail\tb\n"},
      // A line that merely contains the entry names another file.
      {"email.msg does not list mail.msg", "email\tmail\tb\n", "mail\tmail\tb\n"},
      {"longer letter field", "mail\tmail\tbinary\n", "mail\tmail\tb\n"},
      {"blank before the entry", " mail\tmail\tb\n", "mail\tmail\tb\n"},
      {"trailing TAB is another field", "mail\tmail\tb\t\n", "mail\tmail\tb\n"},
      {"entry split over two lines is not listed", "mail\tmail\n\tb\n", "mail\tmail\tb\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(RepliesAddition(c.existing, entry), c.want) << c.label;
}

TEST(SoupFormatTest, MessagePrefixes) {
  using namespace std::string_literals;
  // Binary kinds get a 4-byte big-endian length: 300 is 1 * 256 + 44, hence 01 2C. The s suffix
  // keeps the zero bytes, which would otherwise end the literal at once.
  EXPECT_EQ(MessagePrefix(ReplyKind::kMailBinary, 300, true), "\x00\x00\x01\x2C"s);
  EXPECT_EQ(MessagePrefix(ReplyKind::kNewsBinary, 70000, false), "\x00\x01\x11\x70"s);
  EXPECT_EQ(MessagePrefix(ReplyKind::kMailBinary, 0xFFFFFFFF, false), "\xFF\xFF\xFF\xFF"s);
  EXPECT_EQ(MessagePrefix(ReplyKind::kNewsBatch, 512, true), "#! rnews 512\n");
  EXPECT_EQ(MessagePrefix(ReplyKind::kMailMbox, 10, false), "From PopHost\n");
  // For this kind the size is not written; the last argument decides between no prefix and four
  // 0x01 bytes.
  EXPECT_EQ(MessagePrefix(ReplyKind::kMailMmdf, 10, false), "");
  EXPECT_EQ(MessagePrefix(ReplyKind::kMailMmdf, 10, true), "\x01\x01\x01\x01");
}

// The blank belongs to the match, so "from" before a line end or at the end of the body stays
// unchanged.
TEST(SoupFormatTest, MboxEscapeAtEveryPositionAnyCase) {
  struct Case {
    const char* body;
    const char* want;
  } cases[] = {
      {"mail from the gate\n", "mail >from the gate\n"},
      {"From here\nFROM there\nfRoM x\n", ">From here\n>FROM there\n>fRoM x\n"},
      {"fromage from\n", "fromage from\n"},  // no blank after either
      {"from ", ">from "},
      {"from", "from"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(EscapeMboxBody(c.body), c.want) << c.body;
}

TEST(SoupFormatTest, AreasLettersWithDefaults) {
  EXPECT_EQ(MessageTypeFromLetter('u'), SoupMessageType::kNewsBatch);
  EXPECT_EQ(MessageTypeFromLetter('m'), SoupMessageType::kMailbox);
  EXPECT_EQ(MessageTypeFromLetter('M'), SoupMessageType::kMmdf);
  EXPECT_EQ(MessageTypeFromLetter('b'), SoupMessageType::kBinaryMail);
  EXPECT_EQ(MessageTypeFromLetter('B'), SoupMessageType::kBinaryNews);
  EXPECT_EQ(MessageTypeFromLetter('i'), SoupMessageType::kIgnored);
  // Unlisted letters, and a zero byte, fall back to a default instead of failing.
  EXPECT_EQ(MessageTypeFromLetter('x'), SoupMessageType::kNewsBatch);
  EXPECT_EQ(MessageTypeFromLetter('\0'), SoupMessageType::kNewsBatch);
  EXPECT_EQ(IndexTypeFromLetter('c'), SoupIndexType::kSmallC);
  EXPECT_EQ(IndexTypeFromLetter('C'), SoupIndexType::kCapitalC);
  EXPECT_EQ(IndexTypeFromLetter('i'), SoupIndexType::kI);
  EXPECT_EQ(IndexTypeFromLetter('z'), SoupIndexType::kN);
  EXPECT_EQ(AreaKindFromLetter('m'), SoupAreaKind::kMail);
  EXPECT_EQ(AreaKindFromLetter('n'), SoupAreaKind::kNews);
  EXPECT_EQ(AreaKindFromLetter('N'), SoupAreaKind::kUnknown);
}

// An AREAS line written back for a later run reads as the same area.
TEST(SoupFormatTest, AreaLettersReadBackAsTheirValues) {
  // Looping over a std::string leaves out the literal's closing zero byte, which would read as
  // kNewsBatch and come back as 'u'.
  for (char letter : std::string("umMbBi")) {
    EXPECT_EQ(MessageTypeLetter(MessageTypeFromLetter(letter)), letter);
  }
  for (char letter : std::string("ncCi")) {
    EXPECT_EQ(IndexTypeLetter(IndexTypeFromLetter(letter)), letter);
  }
  for (char letter : std::string("mn")) EXPECT_EQ(AreaKindLetter(AreaKindFromLetter(letter)), letter);
  EXPECT_EQ(AreaKindLetter(SoupAreaKind::kUnknown), '\0');
}

}  // namespace
}  // namespace tarnmere
