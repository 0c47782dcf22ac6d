#include "soup/soup_reader.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "runtime/file_system_wrapper.h"
#include "test_support.h"

namespace tarnmere {
namespace {

using namespace std::literals;

// Files opened through it deliver at most `chunk` bytes per read, and fail
// with EIO once `fail_at` bytes were read.
class FaultyReads : public FileSystemWrapper {
 public:
  explicit FaultyReads(FileSystem& target) : FileSystemWrapper(target) {}
  size_t fail_at = std::numeric_limits<size_t>::max();
  size_t chunk = std::numeric_limits<size_t>::max();

  std::unique_ptr<InputFile> OpenRead(const std::string& path) override {
    std::unique_ptr<InputFile> file = FileSystemWrapper::OpenRead(path);
    if (!file) return nullptr;
    return std::make_unique<Input>(*this, std::move(file));
  }

 private:
  class Input : public InputFile {
   public:
    Input(FaultyReads& owner, std::unique_ptr<InputFile> target)
        : owner_(owner), target_(std::move(target)) {}
    size_t Read(char* buf, size_t n) override {
      if (offset_ >= owner_.fail_at) {
        error_ = EIO;
        return 0;
      }
      size_t k = target_->Read(buf, std::min({n, owner_.chunk, owner_.fail_at - offset_}));
      offset_ += k;
      return k;
    }
    int error() const override { return error_ != 0 ? error_ : target_->error(); }
    uint64_t Size() override { return target_->Size(); }
    bool TryLock() override { return target_->TryLock(); }

   private:
    FaultyReads& owner_;
    std::unique_ptr<InputFile> target_;
    size_t offset_ = 0;
    int error_ = 0;
  };
};

class SoupReaderTest : public ::testing::Test {
 protected:
  // Every message of bytes read as a file of the given type.
  std::vector<SoupMessage> ReadAll(const std::string& bytes, SoupMessageType type,
                                   size_t block = kSoupReadBlock, size_t cap = kSoupMessageCap) {
    dir_.Write("area.msg", bytes);
    SoupFileReader reader(fs_, {}, block, cap);
    EXPECT_TRUE(reader.Open(dir_ / "area.msg", type));
    std::vector<SoupMessage> messages;
    SoupMessage m;
    while (reader.NextMessage(&m)) messages.push_back(m);
    EXPECT_FALSE(reader.read_failed());
    EXPECT_EQ(reader.position(), bytes.size());
    std::optional<uint64_t> count = CountMessages(fs_, dir_ / "area.msg", type, block, cap);
    EXPECT_EQ(count, messages.size()) << "the count pass disagrees with the reader";
    return messages;
  }

  testing::ScratchDir dir_;
  LinuxFileSystem fs_;
};

constexpr auto kNews = SoupMessageType::kNewsBatch;
constexpr auto kMbox = SoupMessageType::kMailbox;
constexpr auto kMmdf = SoupMessageType::kMmdf;
constexpr auto kBinMail = SoupMessageType::kBinaryMail;
constexpr auto kBinNews = SoupMessageType::kBinaryNews;

// The 4-byte big-endian length that stands before a binary message.
std::string Length(uint32_t n) {
  return {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
          static_cast<char>(n)};
}

// A binary message: its length, then its bytes.
std::string Framed(const std::string& message) {
  return Length(static_cast<uint32_t>(message.size())) + message;
}

// ---- AREAS ----

TEST(SoupAreasTest, ParsesFieldsAndLetters) {
  struct Case {
    std::string line;
    std::string prefix, name;
    SoupMessageType type;
    SoupIndexType index;
    SoupAreaKind kind;
  };
  const std::string long_name(100, 'n');
  const std::vector<Case> cases = {
      {"0000001\talt.test\tunn", "0000001", "alt.test", kNews, SoupIndexType::kN,
       SoupAreaKind::kNews},
      {"0123456789 name bCm", "01234567", "name", kBinMail, SoupIndexType::kCapitalC,
       SoupAreaKind::kMail},
      {"p " + long_name + " Bix", "p", long_name.substr(0, 80), kBinNews, SoupIndexType::kI,
       SoupAreaKind::kUnknown},
      {"p name xcn", "p", "name", kNews, SoupIndexType::kSmallC, SoupAreaKind::kNews},
      {"p  name   M  rest of line", "p", "name", kMmdf, SoupIndexType::kN,
       SoupAreaKind::kUnknown},
      {"p name i", "p", "name", SoupMessageType::kIgnored, SoupIndexType::kN,
       SoupAreaKind::kUnknown},
      {"p name", "p", "name", kNews, SoupIndexType::kN, SoupAreaKind::kUnknown},
      {"p", "p", "", kNews, SoupIndexType::kN, SoupAreaKind::kUnknown},
      // A blank in the area name ends it; the next word is the encoding.
      {"p comp lang mnn", "p", "comp", kNews, SoupIndexType::kN, SoupAreaKind::kNews},
      // Only 255 bytes are kept: an encoding beyond them is not seen.
      {"p name" + std::string(250, ' ') + "Bnn", "p", "name", kNews, SoupIndexType::kN,
       SoupAreaKind::kUnknown},
      // TABs count three bytes each towards the 255.
      {"p name" + std::string(83, '\t') + "Bnn", "p", "name", kNews, SoupIndexType::kN,
       SoupAreaKind::kUnknown},
      {"p name" + std::string(82, '\t') + "Bnn", "p", "name", kBinNews, SoupIndexType::kN,
       SoupAreaKind::kNews},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::optional<SoupArea> area = ParseAreaLine(c.line);
    ASSERT_TRUE(area);
    EXPECT_EQ(area->prefix, c.prefix);
    EXPECT_EQ(area->area_name, c.name);
    EXPECT_EQ(area->message_type, c.type);
    EXPECT_EQ(area->index_type, c.index);
    EXPECT_EQ(area->area_kind, c.kind);
  }
  EXPECT_FALSE(ParseAreaLine(""));
  EXPECT_FALSE(ParseAreaLine("\r\n"));
}

TEST(SoupAreasTest, SplitsLinesAtCrOrLfAndKeepsAFinalLineWithoutLineEnd) {
  size_t beyond = 99;
  std::vector<std::string> left_over;
  std::vector<SoupArea> areas =
      ParseAreas("a\tA\tun\r\n\r\nb B mn\n\nc C bm\rd D Bnn", &beyond, &left_over);
  ASSERT_EQ(areas.size(), 4u);
  EXPECT_EQ(areas[0].prefix, "a");
  EXPECT_EQ(areas[1].message_type, kMbox);
  EXPECT_EQ(areas[2].area_name, "C");
  EXPECT_EQ(areas[3].prefix, "d");
  EXPECT_EQ(areas[3].area_kind, SoupAreaKind::kNews);  // the last byte of the file counts
  EXPECT_EQ(beyond, 0u);
  EXPECT_TRUE(left_over.empty());
}

TEST(SoupAreasTest, AreasBeyondCapacityAreCountedAndKeptRaw) {
  std::string text;
  for (size_t i = 0; i < kMaxAreas; ++i) {
    text.append("p").append(std::to_string(i)).append(" name un\n");
  }
  text += "\nlate1\tname\tun\r\nlate2 x bn";
  size_t beyond = 0;
  std::vector<std::string> left_over;
  std::vector<SoupArea> areas = ParseAreas(text, &beyond, &left_over);
  ASSERT_EQ(areas.size(), kMaxAreas);
  EXPECT_EQ(areas.back().prefix, "p999");
  EXPECT_EQ(beyond, 2u);
  EXPECT_EQ(left_over, (std::vector<std::string>{"late1\tname\tun", "late2 x bn"}));
}

TEST(SoupAreasTest, SafePrefixes) {
  for (std::string_view bad : {""sv, "."sv, ".."sv, "a/b"sv, "/"sv, "a\0b"sv}) {
    EXPECT_FALSE(IsSafePrefix(bad)) << bad;
  }
  for (std::string_view good : {"0000001"sv, "..a"sv, "news"sv, "a*b"sv}) {
    EXPECT_TRUE(IsSafePrefix(good)) << good;
  }
}

TEST(SoupAreasTest, FindsFileNamesWithoutRegardToCase) {
  testing::ScratchDir dir;
  LinuxFileSystem fs;
  dir.Write("areas", "");
  dir.Write("NEWS.MSG", "");
  dir.Write("abc.msg", "");
  dir.Write("Twin.msg", "");
  dir.Write("twiN.msg", "");
  dir.Write("Q*.MSG", "");
  EXPECT_EQ(FindFileIgnoringCase(fs, dir.path(), "AREAS"), "areas");
  EXPECT_EQ(FindFileIgnoringCase(fs, dir.path() + "/", "news.msg"), "NEWS.MSG");
  EXPECT_EQ(FindFileIgnoringCase(fs, dir.path(), "abc.msg"), "abc.msg");
  EXPECT_EQ(FindFileIgnoringCase(fs, dir.path(), "twin.msg"), std::nullopt);  // ambiguous
  EXPECT_EQ(FindFileIgnoringCase(fs, dir.path(), "twiN.msg"), "twiN.msg");    // exact wins
  // Wildcard characters in a name are plain characters.
  EXPECT_EQ(FindFileIgnoringCase(fs, dir.path(), "a*.msg"), std::nullopt);
  EXPECT_EQ(FindFileIgnoringCase(fs, dir.path(), "?bc.msg"), std::nullopt);
  EXPECT_EQ(FindFileIgnoringCase(fs, dir.path(), "q*.msg"), "Q*.MSG");
  EXPECT_EQ(FindFileIgnoringCase(fs, dir.path(), "missing"), std::nullopt);
  EXPECT_EQ(FindFileIgnoringCase(fs, dir.path() + "/nodir", "areas"), std::nullopt);
}

// ---- Type u ----

TEST_F(SoupReaderTest, NewsBatchStartsAtCountLinesAndCapturesItsHeaders) {
  std::vector<SoupMessage> m = ReadAll(
      "Path: before the first message\n"
      "#! rnews 120\n"
      "From: a@x\n"
      "from: lower case is text\n"
      "message-id: <1@x>\n"
      "Newsgroups: alt.test\n"
      "Cc: not a news header\n"
      "reply-to: r@x\n"
      "Subject: s\n"
      "Date: d\n"
      "Organization: o\n"
      "To: t\n"
      "\n"
      "body\n"
      "#! rnews 3\n"
      "Subject: second\n",
      kNews);
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].from, "From: a@x");
  EXPECT_EQ(m[0].message_id, "message-id: <1@x>");
  EXPECT_EQ(m[0].newsgroups, "Newsgroups: alt.test");
  EXPECT_EQ(m[0].reply_to, "reply-to: r@x");
  EXPECT_EQ(m[0].subject, "Subject: s");
  EXPECT_EQ(m[0].date, "Date: d");
  EXPECT_EQ(m[0].organization, "Organization: o");
  EXPECT_EQ(m[0].to, "To: t");
  EXPECT_EQ(m[0].cc, "");
  EXPECT_EQ(m[0].lines,
            (std::vector<std::string>{"from: lower case is text", "Cc: not a news header", "",
                                      "body"}));
  EXPECT_FALSE(m[0].holds_last_line_of_file);
  EXPECT_EQ(m[1].subject, "Subject: second");
  EXPECT_TRUE(m[1].lines.empty());
  EXPECT_FALSE(m[1].holds_last_line_of_file);  // the last line was a header
}

// ---- Type m ----

TEST_F(SoupReaderTest, MailboxSkipsTheFirstEnvelopeAndSplitsAtFromLines) {
  std::vector<SoupMessage> m = ReadAll(
      "From joe Mon Jan 1\n"
      "From: joe\n"
      "Subject: one\n"
      "\n"
      ">From the body\n"
      "From ann Tue Jan 2\n"
      "From: ann\n"
      "\n"
      "last",
      kMbox);
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].from, "From: joe");
  EXPECT_EQ(m[0].newsgroups, "Mail");
  EXPECT_EQ(m[0].lines, (std::vector<std::string>{"", ">From the body"}));
  EXPECT_EQ(m[1].from, "From: ann");
  EXPECT_EQ(m[1].newsgroups, "Mail");
  EXPECT_EQ(m[1].lines, (std::vector<std::string>{"From ann Tue Jan 2", "", "last"}));
  EXPECT_TRUE(m[1].holds_last_line_of_file);
}

TEST_F(SoupReaderTest, MailboxJoinsAddressListsShortlyAfterTheToLine) {
  // "From: joe" is line 1 (the envelope before it is passed over); "To:" is
  // line 5.
  const std::string start = "From x\nFrom: joe\nX-A: 2\nX-B: 3\nX-C: 4\nTo: a,\n";
  std::vector<SoupMessage> m =
      ReadAll(start + "   b,\n   c\nCc: x\nCc: y\nbc: p\nBC: q\n", kMbox);
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].to, "To: a,b,c");
  EXPECT_EQ(m[0].cc, "Cc: x, y");
  EXPECT_EQ(m[0].bc, "bc: p, q");
  EXPECT_EQ(m[0].lines, (std::vector<std::string>{"X-A: 2", "X-B: 3", "X-C: 4"}));

  // Empty lines continue the list without changing it; line 19 is the last
  // one that can add to it.
  m = ReadAll(start + std::string(13, '\n') + "   b,\n", kMbox);
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].to, "To: a,b,");
  m = ReadAll(start + std::string(14, '\n') + "   b,\n", kMbox);
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].to, "To: a,");
  EXPECT_EQ(m[0].lines.back(), "   b,");
}

TEST_F(SoupReaderTest, MailboxAddressListOverflowsIntoCcAndBc) {
  const std::string a(120, 'a'), b(120, 'b'), c(120, 'c'), d(120, 'd');
  std::vector<SoupMessage> m = ReadAll("From x\nFrom: joe\nTo: " + a + ",\n " + b + ",\n " + c +
                                           ",\n " + d + ",\n " + d + ",\n " + d + ",\n " + d + "\n",
                                       kMbox);
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].to, "To: " + a + "," + b + ",");
  EXPECT_EQ(m[0].cc, "CC: " + c + "," + d + ",");
  EXPECT_EQ(m[0].bc, "BC: " + d + "," + d + ",");
  // No room left anywhere: the address stays in the text.
  EXPECT_EQ(m[0].lines, (std::vector<std::string>{d}));
}

TEST_F(SoupReaderTest, MailboxLineEndsAndZeroPairs) {
  std::vector<SoupMessage> m =
      ReadAll("From x\rFrom: a\r\nSubject: s\r\r\nbody\rtail\0\0noise\0\0more\nFrom: b\n"s,
              kMbox);
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].from, "From: a");
  EXPECT_EQ(m[0].subject, "Subject: s");
  // CR LF is one line end, a CR alone is one too; the last zero pair cuts.
  EXPECT_EQ(m[0].lines, (std::vector<std::string>{"", "body", "tail\0\0noise\0"s}));
  EXPECT_EQ(m[1].from, "From: b");
}

TEST_F(SoupReaderTest, MailboxWithoutAnyLineHasNoMessage) {
  EXPECT_TRUE(ReadAll("", kMbox).empty());
  EXPECT_TRUE(ReadAll("x", kMbox).empty());
  // No "F" in the first block: the whole block is passed over.
  std::vector<SoupMessage> m = ReadAll("xxxxxxxxxxxxxxxxxxxxxxxx\nrest\n", kMbox, 16);
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].lines, (std::vector<std::string>{"xxxxxxxx", "rest"}));
}

// ---- Type M ----

TEST_F(SoupReaderTest, MmdfSeparatorsEndMessages) {
  std::vector<SoupMessage> m = ReadAll(
      "\x01\x01\x01\x01\n"
      "From: a\n"
      "cc: c1\n"
      "CC: c2\n"
      "\n"
      "body\n"
      "\x01\x01\x01\x01\n"
      "From: b\n"
      "\n"
      "text\x01\x01\x01\x01\x01" "From: c\n"
      "Subject: from the writer's layout\n"
      "\x01\x01\x01\x01\n",
      kMmdf);
  ASSERT_EQ(m.size(), 4u);
  EXPECT_EQ(m[0].from, "From: a");
  EXPECT_EQ(m[0].cc, "CC: c2");
  EXPECT_EQ(m[0].newsgroups, "Mail");
  EXPECT_EQ(m[0].lines, (std::vector<std::string>{"", "body", "\x01"}));
  EXPECT_EQ(m[1].from, "From: b");
  EXPECT_EQ(m[1].lines, (std::vector<std::string>{"", "text\x01\x01"}));
  // What follows the separator on its line begins the next message.
  EXPECT_EQ(m[2].from, "From: c");
  EXPECT_EQ(m[2].subject, "Subject: from the writer's layout");
  EXPECT_EQ(m[2].lines, (std::vector<std::string>{"\x01"}));
  EXPECT_TRUE(m[2].holds_last_line_of_file);
  EXPECT_EQ(m[3].newsgroups, "Mail");
  EXPECT_TRUE(m[3].lines.empty());
  EXPECT_TRUE(m[3].from.empty());
}

TEST_F(SoupReaderTest, MmdfStartsAtFromLines) {
  std::vector<SoupMessage> m =
      ReadAll("dropped\nFrom x\nFrom: a\nFrom y\nSubject: s\n", kMmdf);
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].from, "From: a");
  EXPECT_EQ(m[0].lines, (std::vector<std::string>{"From x"}));
  EXPECT_EQ(m[1].subject, "Subject: s");
}

// ---- Types b and B ----

// A binary message is exactly as long as its length says: header fields
// come from its header only, a body line such as "From: " or "Received: "
// of a forwarded mail is text, a last line without a line end is not glued
// to the next message, and lengths of 64 KB and more frame as well.
TEST_F(SoupReaderTest, BinaryMessagesAreFramedByTheirLength) {
  const std::string big = std::string(70000, 'y') + "\n";
  std::vector<SoupMessage> m = ReadAll(Framed("Received: r1\n"
                                              "From: a\n"
                                              "Message-ID: <1>\n"
                                              "Cc: x\n"
                                              "cc: y\n"
                                              "Newsgroups: n\n"
                                              "\n"
                                              "a body\n"
                                              "From: forwarded@example.org\n"
                                              "Received: quoted\n"
                                              "Subject: not this one") +
                                           Length(0) + Framed("From: b\n\n" + big) +
                                           Framed("Received: r2\nFrom: c\n\nc body\n"),
                                       kBinMail);
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m[0].from, "From: a");
  EXPECT_EQ(m[0].cc, "Cc: x, y");
  EXPECT_EQ(m[0].newsgroups, "Newsgroups: n");
  EXPECT_EQ(m[0].subject, "");
  EXPECT_EQ(m[0].lines, (std::vector<std::string>{"Received: r1", "", "a body",
                                                  "From: forwarded@example.org",
                                                  "Received: quoted", "Subject: not this one"}));
  EXPECT_EQ(m[1].from, "From: b");
  std::string joined;
  for (const std::string& line : m[1].lines) joined += line;
  EXPECT_EQ(joined, std::string(70000, 'y'));
  EXPECT_EQ(m[2].from, "From: c");
  EXPECT_EQ(m[2].lines, (std::vector<std::string>{"Received: r2", "", "c body"}));
  EXPECT_TRUE(m[2].holds_last_line_of_file);
}

// Lengths whose bytes are line ends (LF, CR LF, CR) still frame their
// messages: no message is glued to the one before it, no length byte is
// left in a line, whatever the block size.
TEST_F(SoupReaderTest, BinaryLengthsWithLineEndBytes) {
  std::string file;
  std::vector<std::string> subjects;
  for (uint32_t size : {0x0A90u, 0x0D0Au, 0x0A0Au, 0x0100u}) {
    const std::string subject = "Subject: " + std::to_string(size);
    std::string m = "From: a\n" + subject + "\n\n";
    m += std::string(size - m.size() - 1, 'x') + "\n";
    file += Length(size) + m;
    subjects.push_back(subject);
  }
  for (size_t block : {size_t{17}, size_t{4096}, kSoupReadBlock}) {
    SCOPED_TRACE(block);
    std::vector<SoupMessage> m = ReadAll(file, kBinMail, block);
    ASSERT_EQ(m.size(), subjects.size());
    for (size_t i = 0; i < m.size(); ++i) {
      EXPECT_EQ(m[i].subject, subjects[i]);
      for (const std::string& line : m[i].lines) {
        EXPECT_EQ(line.find_first_not_of('x'), std::string::npos) << i;
      }
    }
  }
}

// Zero bytes and lone CRs are text; a length cut short by the end of the
// file frames nothing, and a length beyond it ends with the file: never a
// reason to fail.
TEST_F(SoupReaderTest, BinaryNoiseAndTruncatedLengths) {
  std::vector<SoupMessage> m = ReadAll(Framed("From: a\nx\r\0\0y\n\0\0"s) + "\0\0"s, kBinMail);
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].lines, (std::vector<std::string>{"x\r\0\0y"s, "\0\0"s}));
  m = ReadAll(Length(1000) + "From: a\n\nshort", kBinNews);
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].lines, (std::vector<std::string>{"", "short"}));
  EXPECT_TRUE(m[0].holds_last_line_of_file);
}

// ---- Line lengths and blocks ----

TEST_F(SoupReaderTest, LongLinesAreCutIntoPiecesWithoutLosingBytes) {
  struct Case {
    SoupMessageType type;
    std::string start;  // makes the first message
    size_t piece;
  };
  std::string line;
  for (int i = 0; i < 600; ++i) line.push_back(static_cast<char>('a' + i % 26));
  const std::vector<Case> cases = {
      {kNews, "#! rnews 1\n", 253},
      {kMbox, "XFrom x\n", 252},
      {kMmdf, "From x\n", 253},
      {kBinMail, "From: x\n", 252},  // framed below
      {kBinNews, "From: x\n", 252},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    std::vector<std::string> want;
    for (size_t i = 0; i < line.size(); i += c.piece) want.push_back(line.substr(i, c.piece));
    // A line exactly one piece long is one line, with no empty line after it.
    want.push_back(line.substr(0, c.piece));
    want.push_back("end");
    std::string text = c.start + line + "\n" + line.substr(0, c.piece) + "\nend\n";
    if (c.type == kBinMail || c.type == kBinNews) text = Framed(text);
    std::vector<std::string> got;
    std::vector<std::string> cut;  // the pieces that go on in the next line
    for (const SoupMessage& m : ReadAll(text, c.type)) {
      got.insert(got.end(), m.lines.begin(), m.lines.end());
      for (size_t i : m.cut_lines) cut.push_back(m.lines.at(i));
    }
    if (c.type == kMbox || c.type == kMmdf) got.erase(got.begin());  // the From line
    EXPECT_EQ(got, want);
    EXPECT_EQ(cut, std::vector<std::string>({want[0], want[1]}));
  }
}

// Files that exercise every rule: whatever the block size, the reader must
// deliver exactly what it delivers with one block for the whole file.
std::vector<std::pair<SoupMessageType, std::string>> MixedFiles() {
  const std::string long_line(700, 'L');
  return {
      {kNews, "#! rnews 9\nFrom: a\nSubject: s\n\n" + long_line + "\nbody\r\n#! rnews 3\nTo: b\n"},
      {kMbox, "From joe\nFrom: a\r\nTo: x,\r\n  y\r\n\r\n" + long_line +
                  "\rbody\nFrom ann\nCc: c\ncC: d\ntail\0\0z\nnext"s},
      {kMmdf, "\x01\x01\x01\x01\nFrom: a\n" + long_line + "\n\x01\x01\x01\x01" +
                  "From: b\nSubject: s\n\x01\x01\x01\x01\n"},
      {kBinMail, Framed("Received: r\nFrom: a\nMessage-ID: <1>\n\n" + long_line + "\n") +
                     Length(0x0A0A) + std::string(0x0A0A, 'z') +
                     Framed("Received: s\nFrom: b\nbc: q\nBC: r\n\nbody")},
      {kBinNews, Framed("From: a\nNewsgroups: n\n\nx\n") + Framed("From: b\n")},
  };
}

TEST_F(SoupReaderTest, LinesAcrossBlockBoundariesAreWholeLines) {
  for (const auto& [type, text] : MixedFiles()) {
    SCOPED_TRACE(static_cast<int>(type));
    std::vector<SoupMessage> whole = ReadAll(text, type);
    ASSERT_FALSE(whole.empty());
    for (size_t block = 16; block <= 64; ++block) {
      ASSERT_EQ(ReadAll(text, type, block), whole) << "block " << block;
    }
  }
}

TEST_F(SoupReaderTest, ShortReadsChangeNothing) {
  FaultyReads faulty(fs_);
  faulty.chunk = 7;
  for (const auto& [type, text] : MixedFiles()) {
    dir_.Write("area.msg", text);
    SoupFileReader reader(faulty);
    ASSERT_TRUE(reader.Open(dir_ / "area.msg", type));
    std::vector<SoupMessage> got;
    SoupMessage m;
    while (reader.NextMessage(&m)) got.push_back(m);
    EXPECT_EQ(got, ReadAll(text, type));
  }
}

// ---- Size cap ----

TEST_F(SoupReaderTest, AMessageAtTheCapContinuesWithItsHeaders) {
  // Each 10-byte line costs 10 + the per-line overhead; the cap holds 3.
  const size_t cap = 3 * (10 + kSoupStoredLineOverhead);
  std::string body;
  std::vector<std::string> lines;
  for (int i = 0; i < 8; ++i) {
    lines.push_back(std::string("line ").append(std::to_string(100000 + i).substr(1)));
    body += lines.back() + "\n";
  }
  std::vector<SoupMessage> m =
      ReadAll(Framed("From: a\nSubject: s\n" + body + "Cc: late\n") +
                  Framed("From: b\n" + body.substr(0, 33)),
              kBinMail, kSoupReadBlock, cap);
  ASSERT_EQ(m.size(), 4u);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(m[i].from, "From: a");
    EXPECT_EQ(m[i].subject, "Subject: s");
    EXPECT_EQ(m[i].continues_previous, i > 0);
  }
  EXPECT_EQ(m[0].lines, std::vector<std::string>(lines.begin(), lines.begin() + 3));
  EXPECT_EQ(m[1].lines, std::vector<std::string>(lines.begin() + 3, lines.begin() + 6));
  EXPECT_EQ(m[2].lines, std::vector<std::string>(lines.begin() + 6, lines.end()));
  // A header after the last stored line joins the part in hand.
  EXPECT_EQ(m[2].cc, "Cc: late");
  EXPECT_EQ(m[1].cc, "");
  // Exactly three lines reach the cap, but nothing follows: no empty part.
  EXPECT_EQ(m[3].from, "From: b");
  EXPECT_FALSE(m[3].continues_previous);
  EXPECT_EQ(m[3].lines.size(), 3u);
  EXPECT_TRUE(m[3].holds_last_line_of_file);
}

TEST_F(SoupReaderTest, EmptyLinesAlsoCountTowardsTheCap) {
  const size_t cap = 100 * kSoupStoredLineOverhead;
  std::vector<SoupMessage> m =
      ReadAll("#! rnews 1\n" + std::string(1000, '\n'), kNews, kSoupReadBlock, cap);
  ASSERT_EQ(m.size(), 10u);
  EXPECT_EQ(m[9].lines.size(), 100u);
  EXPECT_TRUE(m[9].continues_previous);
  EXPECT_TRUE(m[9].holds_last_line_of_file);
}

// ---- Counting, noise, type i ----

TEST_F(SoupReaderTest, CountAgreesWithTheReaderOnNoise) {
  // Random bytes, rich in line ends, zero bytes, lone CRs and 0x01, with
  // the lines that start messages of every type sprinkled in.
  std::mt19937 random(7);
  const std::string specials[] = {"\n", "\0"s, "\r", "\x01", "\nFrom ", "\nFrom: x\n",
                                  "\n#! rnews ", "\nReceived: \nMessage-ID: y\n"};
  std::string noise;
  for (int i = 0; i < 40000; ++i) {
    unsigned r = random() % 16;
    if (r < std::size(specials)) {
      noise += specials[r];
    } else {
      noise.push_back(static_cast<char>(random()));
    }
  }
  for (SoupMessageType type : {kNews, kMbox, kMmdf, kBinMail, kBinNews}) {
    SCOPED_TRACE(static_cast<int>(type));
    std::vector<SoupMessage> m = ReadAll(noise, type, 1000, 4096);  // counts checked inside
    EXPECT_GT(m.size(), 10u);
    for (const SoupMessage& message : m) {
      for (const std::string& line : message.lines) ASSERT_LE(line.size(), kSoupLineMax);
      for (const std::string* field : {&message.from, &message.cc, &message.bc, &message.to}) {
        ASSERT_LE(field->size(), kSoupLineMax);
      }
    }
  }
}

// Counting passes over a binary message that is too small to reach the cap
// without reading its lines: the count stays the reader's on both sides of
// the cap, across blocks, and wherever the end of the file cuts a length or
// a message short.
TEST_F(SoupReaderTest, CountOfBinaryFilesAgreesWithTheReaderAroundTheCap) {
  // Frames of 0 to 14 empty lines: each line costs the overhead alone.
  std::string empty_lines;
  for (uint32_t n = 0; n <= 14; ++n) empty_lines += Framed(std::string(n, '\n'));
  const std::string small = Framed("From: a\nSubject: s\n\nbody\n");
  struct Case {
    std::string name;
    std::string bytes;
    size_t cap;
    size_t want;
  } cases[] = {
      // Up to ten lines fit the cap; 11 to 14 go on in a second message;
      // an empty frame is no message.
      {"lines around the cap", empty_lines, 10 * kSoupStoredLineOverhead, 18},
      {"a message of 8 bytes just at the cap", Framed(std::string(8, '\n')) + small,
       8 + 9 * kSoupStoredLineOverhead, 2},
      {"a message of 8 bytes just below the cap", Framed(std::string(8, '\n')) + small,
       8 + 9 * kSoupStoredLineOverhead + 1, 2},
      {"every line at the cap", empty_lines + small, 1, 105 + 2},
      {"empty frames", Length(0) + small + Length(0) + Length(0) + Framed("y") + Length(0), 4096,
       2},
      {"a length with nothing after it", small + Length(5), 4096, 1},
      {"a length with less after it", small + Length(500) + "ab\ncd", 4096, 2},
      {"a length cut short", small + "\0\0"s, 4096, 1},
      {"a length of one byte", small + "\x01"s, 4096, 1},
      {"only a length", Length(3), 4096, 0},
      {"nothing", "", 4096, 0},
  };
  for (const Case& c : cases) {
    for (SoupMessageType type : {kBinMail, kBinNews}) {
      for (size_t block : {size_t{16}, size_t{17}, size_t{1000}}) {
        SCOPED_TRACE(c.name + ", block " + std::to_string(block));
        // ReadAll checks the count against the messages read.
        EXPECT_EQ(ReadAll(c.bytes, type, block, c.cap).size(), c.want);
      }
    }
  }
}

TEST_F(SoupReaderTest, ACountFailsOnAReadErrorInsideASmallBinaryMessage) {
  std::string file;
  for (int i = 0; i < 20; ++i) file += Framed("From: " + std::to_string(i) + "\n\nbody\n");
  dir_.Write("area.msg", file);
  FaultyReads faulty(fs_);
  for (size_t fail_at : {size_t{6}, file.size() / 2, file.size() - 1, file.size()}) {
    SCOPED_TRACE(fail_at);
    faulty.fail_at = fail_at;
    EXPECT_EQ(CountMessages(faulty, dir_ / "area.msg", kBinMail, 16), std::nullopt);
  }
  faulty.fail_at = std::numeric_limits<size_t>::max();
  EXPECT_EQ(CountMessages(faulty, dir_ / "area.msg", kBinMail, 16), 20u);
}

TEST_F(SoupReaderTest, IgnoredFilesAreReadThroughWithoutMessages) {
  EXPECT_TRUE(ReadAll("#! rnews 1\nFrom: a\n", SoupMessageType::kIgnored).empty());
}

// ---- Opening, errors, progress ----

TEST_F(SoupReaderTest, OnlyExistingRegularFilesOpen) {
  SoupFileReader reader(fs_);
  EXPECT_FALSE(reader.Open(dir_ / "missing.msg", kNews));
  dir_.MakeDir("sub.msg");
  EXPECT_FALSE(reader.Open(dir_ / "sub.msg", kNews));
  EXPECT_EQ(CountMessages(fs_, dir_ / "missing.msg", kNews), std::nullopt);
  SoupMessage m;
  EXPECT_FALSE(reader.NextMessage(&m));
}

TEST_F(SoupReaderTest, AReadErrorMidwayStopsTheFile) {
  std::string text;
  for (int i = 0; i < 50; ++i) {
    text.append("#! rnews 1\nFrom: ").append(std::to_string(i)).append("\n\nbody\n");
  }
  dir_.Write("area.msg", text);
  FaultyReads faulty(fs_);
  faulty.fail_at = text.size() / 2;
  SoupFileReader reader(faulty, {}, 64);
  ASSERT_TRUE(reader.Open(dir_ / "area.msg", kNews));
  SoupMessage m;
  int delivered = 0;
  while (reader.NextMessage(&m)) {
    EXPECT_EQ(m.from, std::string("From: ").append(std::to_string(delivered)));
    ++delivered;
  }
  EXPECT_TRUE(reader.read_failed());
  EXPECT_EQ(reader.error(), EIO);
  EXPECT_FALSE(reader.NextMessage(&m));
  EXPECT_GT(delivered, 0);
  EXPECT_LT(delivered, 25);  // nothing past the failure, the message cut by it included
  EXPECT_EQ(CountMessages(faulty, dir_ / "area.msg", kNews), std::nullopt);

  // A new Open starts afresh.
  faulty.fail_at = std::numeric_limits<size_t>::max();
  ASSERT_TRUE(reader.Open(dir_ / "area.msg", kNews));
  delivered = 0;
  while (reader.NextMessage(&m)) ++delivered;
  EXPECT_FALSE(reader.read_failed());
  EXPECT_EQ(delivered, 50);
}

TEST_F(SoupReaderTest, ProgressIsShownForLargeFilesOnly) {
  std::string big = "#! rnews 1\n" + std::string(kSoupProgressThreshold, 'x') + "\n";
  dir_.Write("big.msg", big);
  dir_.Write("small.msg", big.substr(0, kSoupProgressThreshold));
  std::vector<double> shown;
  SoupFileReader reader(fs_, [&shown](double share) { shown.push_back(share); });
  SoupMessage m;
  ASSERT_TRUE(reader.Open(dir_ / "small.msg", kNews));
  while (reader.NextMessage(&m)) {
  }
  EXPECT_TRUE(shown.empty());
  ASSERT_TRUE(reader.Open(dir_ / "big.msg", kNews));
  while (reader.NextMessage(&m)) {
  }
  // One figure before each block, the last one after the final block.
  const size_t blocks = (big.size() + kSoupReadBlock - 1) / kSoupReadBlock;
  ASSERT_EQ(shown.size(), blocks + 1);
  EXPECT_EQ(shown.front(), 0.0);
  EXPECT_DOUBLE_EQ(shown[1], 100.0 * kSoupReadBlock / big.size());
  EXPECT_DOUBLE_EQ(shown.back(), 100.0);
}

}  // namespace
}  // namespace tarnmere
