/*
 * Feeds packets built in memory to PacketReader and checks the messages, positions, hashes and end
 * states that come back. PacketBuilder makes the bytes, MemoryFiles serves them through the
 * FileSystem interface with short reads or read errors on demand, and ReadAll drives one packet
 * through reset, open, NextMessage until it returns false, and close. Delivered() builds the
 * expected PktMessage, so that most tests can compare whole messages. The tests start with single
 * fields and kludge lines, then vary the block size, cut or corrupt the packet, and finally carry
 * on from a recorded position.
 */
#include "fidonet/packet_reader.h"

#include <gtest/gtest.h>

#include "core/bytes.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <map>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "runtime/run_failure.h"
#include "support/packet_builder.h"

namespace tarnmere {

// Googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// PktMessage and outside the unnamed one below. It prints the size of the text only, because some
// tests use texts longer than a whole block.
static void PrintTo(const PktMessage& m, std::ostream* os) {
  *os << "{from " << m.fromName << " to " << m.toName << " subj " << m.subject << " area " << m.area
      << " zones " << m.fromZone << "/" << m.toZone << " points " << m.fromPoint << "/" << m.toPoint
      << " text " << m.text.size() << " bytes}";
}

namespace {

using fixtures::PacketBuilder;

// The largest size_t never wins in the std::min of Input::Read and no offset reaches it, so it
// switches a limit off.
constexpr size_t kNoLimit = std::numeric_limits<size_t>::max();

// Packet files in memory. Reads hand out at most `chunk` bytes per call, and
// fail once `fail_at` bytes of a file have been read.
class MemoryFiles : public FileSystem {
 public:
  // Open Inputs refer to these strings without copying them. An entry must therefore stay in the
  // map while a reader still reads from it.
  std::map<std::string, std::string> files;
  // A value below the requested size makes short reads, which the reader must not take for the end
  // of the file. It must not be 0, since a read of 0 bytes without an error means the end.
  size_t chunk = kNoLimit;
  // Counted from the start of the file and looked up at every read, so a test can change it
  // between two opens.
  size_t fail_at = kNoLimit;
  // Records the size asked for, before chunk or the file's end shortens it. It therefore shows how
  // much the reader wanted at once, over all files opened.
  size_t largest_request = 0;

  std::unique_ptr<InputFile> OpenRead(const std::string& path) override {
    auto it = files.find(path);
    if (it == files.end()) return nullptr;
    return std::make_unique<Input>(this, it->second);
  }
  // From here on the calls that the reader tests have no use for mostly report failure, so a
  // reader that came to depend on one would not get a plausible answer.
  bool ReadWhole(const std::string&, std::string*) override { return false; }
  std::unique_ptr<OutputFile> OpenAppend(const std::string&, bool, int*) override {
    return nullptr;
  }
  std::unique_ptr<OutputFile> CreateExclusive(const std::string&, int*) override {
    return nullptr;
  }
  std::unique_ptr<OutputFile> OpenExisting(const std::string&) override { return nullptr; }
  bool Exists(const std::string& path) override { return files.count(path) > 0; }
  bool IsDirectory(const std::string&) override { return false; }
  bool Stat(const std::string& path, FileInfo* info) override {
    auto it = files.find(path);
    if (it == files.end()) return false;
    info->regular = true;
    info->size = it->second.size();
    return true;
  }
  // Clearing ok keeps the empty list from passing for a directory without matches.
  std::vector<std::string> Find(const std::string&, std::string_view, bool* ok) override {
    *ok = false;
    return {};
  }
  bool Remove(const std::string&) override { return false; }
  bool Rename(const std::string&, const std::string&) override { return false; }
  bool Link(const std::string&, const std::string&, int*) override { return false; }
  bool RenameNoReplace(const std::string&, const std::string&, int*) override { return false; }
  void SyncDirectory(const std::string&) override {}
  bool SyncFileSystem(const std::string&, int*) override { return true; }
  std::string CurrentDir() override { return "/"; }
  bool SetCurrentDir(const std::string&) override { return false; }

 private:
  // Borrows both the MemoryFiles and the string in its map, so both must outlive it.
  class Input : public InputFile {
   public:
    Input(MemoryFiles* owner, const std::string& bytes) : owner_(owner), bytes_(bytes) {}
    size_t Read(char* buf, size_t n) override {
      owner_->largest_request = std::max(owner_->largest_request, n);
      // Tested before the subtraction below, which would wrap around if offset_ were past fail_at.
      // With fail_at 3000, requests of 1024 bytes get 1024, 1024 and 952 bytes, and the next one
      // gets 0 with EIO.
      if (offset_ >= owner_->fail_at) {
        error_ = EIO;
        return 0;
      }
      // At the end of the bytes this gives 0 and leaves error_ at 0, which is how a normal end
      // differs from a failed read.
      size_t k = std::min({n, owner_->chunk, bytes_.size() - offset_, owner_->fail_at - offset_});
      bytes_.copy(buf, k, offset_);
      offset_ += k;
      return k;
    }
    uint64_t Size() override { return bytes_.size(); }
    bool TryLock() override { return true; }
    int error() const override { return error_; }

   private:
    MemoryFiles* owner_;
    const std::string& bytes_;
    size_t offset_ = 0;
    int error_ = 0;
  };
};

// What the reader should deliver for a message built with Netmail().
PktMessage Delivered(std::string_view to, std::string_view from, std::string_view subject,
                     std::string_view text, std::string_view area = "") {
  // The addresses, date and attribute repeat what PacketBuilder fills in by default. If those
  // defaults change, these values must follow.
  PktMessage m;
  m.origNode = 1;
  m.origNet = 240;
  m.destNode = 5;
  m.destNet = 240;
  // Netmail carries attribute 1 and echomail 0; an empty area is what marks netmail here.
  m.attribute = area.empty() ? 1 : 0;
  m.dateTime = "01 Jan 26  12:00:00";
  m.toName = std::string(to);
  m.fromName = std::string(from);
  m.subject = std::string(subject);
  m.text = std::string(text);
  m.area = std::string(area);
  m.toZone = 2;
  return m;
}

// Puts bytes under a fixed name and reads them to the end. The reader is passed in so that a test
// can run several packets through the same one and ask it for its end state afterwards.
std::vector<PktMessage> ReadAll(MemoryFiles& fs, PacketReader& reader, const std::string& bytes) {
  fs.files["in.pkt"] = bytes;
  std::vector<PktMessage> got;
  // Clears what an earlier packet left behind, as the table tests send many packets through one
  // reader.
  reader.ResetReader();
  EXPECT_TRUE(reader.OpenPacket("in.pkt"));
  while (reader.NextMessage()) got.push_back(reader.message());
  // NextMessage returning false must come with a reason, whether an end marker, the end of the
  // data or something else.
  EXPECT_NE(reader.end(), PacketEnd::kNotEnded);
  // Callers look at end(), header() and Truncated() after this close, so closing must not wipe
  // them.
  EXPECT_TRUE(reader.ClosePacket());
  return got;
}

class PacketReaderTest : public ::testing::Test {
 protected:
  std::vector<PktMessage> Read(const std::string& bytes) { return ReadAll(fs_, reader_, bytes); }

  // Must be declared before reader_, which is constructed from it.
  MemoryFiles fs_;
  PacketReader reader_{fs_};
};

TEST_F(PacketReaderTest, HeaderAndEndMarkerOnlyHoldNoMessage) {
  PacketBuilder packet;
  packet.Destination({1, 2, 3, 4});
  EXPECT_TRUE(Read(packet.Bytes()).empty());
  EXPECT_EQ(reader_.end(), PacketEnd::kEndMarker);
  // The four numbers are zone, net, node and point, so {1, 2, 3, 4} comes out as 1:2/3.4.
  EXPECT_EQ(FormatDestination(reader_.header()), "1:2/3.4");
  EXPECT_EQ(reader_.header().productCodeLow, 0xFE);

  // A packet that stops right after its header has no end marker, but it does not count as
  // truncated because no message was begun.
  EXPECT_TRUE(Read(packet.Bytes(/*end_marker=*/false)).empty());
  EXPECT_EQ(reader_.end(), PacketEnd::kEndOfData);
  EXPECT_FALSE(reader_.Truncated());
}

TEST_F(PacketReaderTest, OpenFailsForMissingFileAndFileShorterThanHeader) {
  EXPECT_FALSE(reader_.OpenPacket("missing.pkt"));
  // One byte short of a header is the longest file that must still be refused.
  fs_.files["short.pkt"] = PacketBuilder().Bytes(false).substr(0, kPacketHeaderSize - 1);
  EXPECT_FALSE(reader_.OpenPacket("short.pkt"));
  // After a failed open both calls must remain usable and simply return false.
  EXPECT_FALSE(reader_.NextMessage());
  EXPECT_FALSE(reader_.ClosePacket());
}

TEST_F(PacketReaderTest, DeliversBackToBackMessagesEachFromAClearedState) {
  // The literal is split after \x01 where an F follows, because a hex escape takes in every hex
  // digit after it and would read \x01F as one character. The tables below split theirs for the
  // same reason.
  std::string kludged =
      "\x01MSGID: 1:100/7.3 12345678\r\x01INTL 2:240/5 1:100/7\r"
      "\x01"
      "FMPT 3\r\x01TOPT 9\rHello\r";
  PacketBuilder packet;
  packet.Netmail("UUCP", "Joe User", "First", kludged)
      .Echomail("FIDO.TEST", "All", "Ann", "Second", "Echo text\r--- \r")
      .Netmail("Bob", "Sue", "", "");
  std::vector<PktMessage> got = Read(packet.Bytes());
  ASSERT_EQ(got.size(), 3u);

  PktMessage first = Delivered("UUCP", "Joe User", "First", kludged);
  // Zone 1 comes from the MSGID address and the points from FMPT and TOPT, while INTL gives the
  // destination zone 2 that Delivered() already sets. The two messages after it have no kludges
  // and must show none of these values.
  first.fromZone = 1;
  first.fromPoint = 3;
  first.toPoint = 9;
  EXPECT_EQ(got[0], first);
  EXPECT_EQ(got[1], Delivered("All", "Ann", "Second", "Echo text\r--- \r", "FIDO.TEST"));
  EXPECT_EQ(got[2], Delivered("Bob", "Sue", "", ""));
  EXPECT_EQ(reader_.end(), PacketEnd::kEndMarker);
}

// Each field has its own limit: 19 characters for the date, 35 for names and 71 for the subject.
// The sender name is just one over, at 36.
TEST_F(PacketReaderTest, CutsOverLongStringsAndSkipsTheirRest) {
  PktMessage m = Delivered(std::string(50, 't'), std::string(36, 'f'), std::string(80, 's'), "x");
  m.dateTime = "Mon 01 Jan 2026 12:00:00";
  PacketBuilder packet;
  packet.Message(m).Netmail("Next", "Sender", "After", "y");
  std::vector<PktMessage> got = Read(packet.Bytes());
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].dateTime, "Mon 01 Jan 2026 12:");
  EXPECT_EQ(got[0].toName, std::string(35, 't'));
  EXPECT_EQ(got[0].fromName, std::string(35, 'f'));
  EXPECT_EQ(got[0].subject, std::string(71, 's'));
  EXPECT_EQ(got[0].text, "x");
  // Shows that the cut-off rest was read past. Had it been left in the stream, the next field
  // would have started in the middle of it.
  EXPECT_EQ(got[1], Delivered("Next", "Sender", "After", "y"));
}

// An area line counts only at the very start of the text and in upper case. It is then taken out
// together with its CR, even when its name is empty, and nothing else is trimmed: "AREA:X\r\nBody"
// leaves "\nBody".
TEST_F(PacketReaderTest, AreaLine) {
  struct Case {
    const char* label;
    std::string text;
    std::string area;
    std::string rest;
  } cases[] = {
      {"plain", "AREA:FIDO_TEST\r\x01PID: x\rBody", "FIDO_TEST", "\x01PID: x\rBody"},
      {"blank kept", "AREA: SPACED \rBody", " SPACED ", "Body"},
      {"LF after CR stays in text", "AREA:X\r\nBody", "X", "\nBody"},
      {"long name keeps 74", "AREA:" + std::string(100, 'A') + "\rBody", std::string(74, 'A'),
       "Body"},
      {"no CR before text end", "AREA:ONLY", "ONLY", ""},
      {"empty name", "AREA:\rBody", "", "Body"},
      {"lower case is netmail", "area:x\rBody", "", "area:x\rBody"},
      {"not at the start", "\rAREA:X\rBody", "", "\rAREA:X\rBody"},
  };
  for (const Case& c : cases) {
    // The second message shows that the reader stopped at the right byte, above all for an area
    // line that runs into the end of the text or a name longer than the 74 characters kept.
    std::vector<PktMessage> got = Read(
        PacketBuilder().Netmail("To", "From", "S", c.text).Netmail("2", "2", "2", "2").Bytes());
    ASSERT_EQ(got.size(), 2u) << c.label;
    EXPECT_EQ(got[0].area, c.area) << c.label;
    EXPECT_EQ(got[0].text, c.rest) << c.label;
    EXPECT_EQ(got[1].text, "2") << c.label;
  }
}

// Without kludges both zones are 2 and both points 0. MSGID sets both zones, and INTL then
// replaces the destination zone with that of its first address, so MSGID 3:1/1 with INTL 4:1/2
// gives from 3 and to 4. A point number must fill the rest of its line and fit the field;
// otherwise the point stays 0.
TEST_F(PacketReaderTest, KludgeLines) {
  struct Case {
    const char* label;
    std::string text;
    int16_t fromPoint, toPoint, fromZone, toZone;
  } cases[] = {
      {"none", "Hello\r", 0, 0, 2, 2},
      {"FMPT",
       "\x01"
       "FMPT 5\r",
       5, 0, 2, 2},
      {"FMPT without blank",
       "\x01"
       "FMPT5\r",
       5, 0, 2, 2},
      {"FMPT trailing blank",
       "\x01"
       "FMPT 5 \r",
       0, 0, 2, 2},
      {"FMPT trailing letter",
       "\x01"
       "FMPT 5a\r",
       0, 0, 2, 2},
      {"FMPT out of range",
       "\x01"
       "FMPT 70000\r",
       0, 0, 2, 2},
      {"TOPT", "\x01TOPT 12\r", 0, 12, 2, 2},
      {"INTL", "\x01INTL 1:234/5 3:456/7\r", 0, 0, 2, 1},
      {"INTL needs blank", "\x01INTL1:234/5 3:456/7\r", 0, 0, 2, 2},
      {"INTL zone 0 falls back", "\x01INTL 0:234/5 3:456/7\r", 0, 0, 2, 2},
      {"INTL without colon", "\x01INTL 4\r", 0, 0, 2, 2},
      {"MSGID", "\x01MSGID: 3:456/7 abcd1234\r", 0, 0, 3, 3},
      {"MSGID with domain", "\x01MSGID: 21:1/2.5@othernet 0001\r", 0, 0, 21, 21},
      {"MSGID without colon", "\x01MSGID: <a@b.c> 0001\r", 0, 0, 0, 0},
      {"MSGID and INTL", "\x01MSGID: 3:1/1 1\r\x01INTL 4:1/2 3:1/1\r", 0, 0, 3, 4},
      {"last one counts",
       "\x01"
       "FMPT 1\r\x01"
       "FMPT 2\r",
       2, 0, 2, 2},
      {"anywhere in text", "Line\rMore\r\x01TOPT 6\r", 0, 6, 2, 2},
      {"CR LF line ends",
       "\x01"
       "FMPT 1\r\n\x01TOPT 2\r\n",
       1, 2, 2, 2},
      {"LF alone ends no line",
       "\x01"
       "FMPT 1\n\x01TOPT 2\r",
       0, 0, 2, 2},
      {"no kludge mark", "FMPT 5\r", 0, 0, 2, 2},
      {"mark not at line start",
       "x\x01"
       "FMPT 5\r",
       0, 0, 2, 2},
      {"blank before keyword", "\x01 FMPT 5\r", 0, 0, 2, 2},
      {"last line without CR", "\x01TOPT 8", 0, 8, 2, 2},
      {"line within 255",
       "\x01"
       "FMPT" +
           std::string(248, ' ') + "12\r",
       12, 0, 2, 2},
      {"number beyond 255",
       "\x01"
       "FMPT" +
           std::string(250, ' ') + "12\r",
       0, 0, 2, 2},
      {"after area line", "AREA:X\r\x01MSGID: 5:1/1 1\r", 0, 0, 5, 5},
  };
  // The two 255 cases sit on the line limit. Mark, keyword, 248 blanks and "12" make 1 + 4 + 248 +
  // 2 = 255 bytes, so the number is still seen; with 250 blanks the 255 bytes are used up before
  // it.
  for (const Case& c : cases) {
    std::vector<PktMessage> got = Read(PacketBuilder().Netmail("To", "From", "S", c.text).Bytes());
    ASSERT_EQ(got.size(), 1u) << c.label;
    EXPECT_EQ(got[0].fromPoint, c.fromPoint) << c.label;
    EXPECT_EQ(got[0].toPoint, c.toPoint) << c.label;
    EXPECT_EQ(got[0].fromZone, c.fromZone) << c.label;
    EXPECT_EQ(got[0].toZone, c.toZone) << c.label;
  }
}

// The name is the first word after the keyword, so the level number of CHRS is dropped. A bare
// CODEPAGE number gets CP in front, 866 becoming CP866, while CP850 stays as it is.
TEST_F(PacketReaderTest, CharsetKludges) {
  struct Case {
    std::string text;
    const char* charset;
  } cases[] = {
      {"Hello\r", ""},
      {"\x01" "CHRS: CP866 2\rText\r", "CP866"},
      {"\x01" "CHRS:IBMPC 2\r", "IBMPC"},
      {"\x01" "CHRS: UTF-8 4\r", "UTF-8"},
      {"\x01" "CHARSET: LATIN-1\r", "LATIN-1"},
      {"\x01" "CODEPAGE: 866\r", "CP866"},
      {"\x01" "CODEPAGE: CP850\r", "CP850"},
      // CHRS wins over the older kludges, wherever they stand.
      {"\x01" "CODEPAGE: 437\r\x01" "CHRS: CP866 2\r", "CP866"},
      {"\x01" "CHRS: CP866 2\r\x01" "CHARSET: LATIN-1\r", "CP866"},
      {"\x01" "CHRS: \r", ""},
      {"CHRS: CP866 2\r", ""},  // no kludge mark: text
  };
  for (const Case& c : cases) {
    std::vector<PktMessage> got = Read(PacketBuilder().Netmail("To", "From", "S", c.text).Bytes());
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].charset, c.charset) << c.text;
  }
}

TEST_F(PacketReaderTest, SkipsGarbageAndStrayZerosBetweenMessages) {
  PacketBuilder packet;
  // The stray bytes test how the reader finds the next message start, the bytes 02 00. A single
  // zero followed by "j" is not an end marker, and the lone 02 before the third message gives 02
  // 02 00, where the second 02 must still be tried as a start. Lengths are given because the
  // strings hold zeros.
  packet.Netmail("A", "B", "1", "one")
      .Raw(std::string("\0junk\x01\x02\x03\xff", 9))
      .Netmail("C", "D", "2", "two")
      .Raw(std::string("\x02", 1))
      .Netmail("E", "F", "3", "three");
  std::vector<PktMessage> got = Read(packet.Bytes());
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], Delivered("A", "B", "1", "one"));
  EXPECT_EQ(got[1], Delivered("C", "D", "2", "two"));
  EXPECT_EQ(got[2], Delivered("E", "F", "3", "three"));
  EXPECT_EQ(reader_.end(), PacketEnd::kEndMarker);
}

TEST_F(PacketReaderTest, EndMarkerEndsThePacket) {
  PacketBuilder packet;
  // Two zero bytes where a message could start end the packet, so the complete message behind them
  // must not be delivered.
  packet.Netmail("A", "B", "1", "one").Raw(std::string("\0\0", 2)).Netmail("C", "D", "2", "two");
  EXPECT_EQ(Read(packet.Bytes()).size(), 1u);
  EXPECT_EQ(reader_.end(), PacketEnd::kEndMarker);
  // Asking again after the end, here even after the close, must keep returning false.
  EXPECT_FALSE(reader_.NextMessage());
}

// A packet with fields and texts of many sizes, read through small blocks
// and short reads, so that every field crosses a block boundary somewhere.
TEST(PacketReaderBlocksTest, SmallBlocksAndShortReadsLoseNothing) {
  PacketBuilder packet;
  std::vector<PktMessage> want;
  // Names, subjects and texts grow with i, and every third message is echomail, so field
  // boundaries shift against the block boundaries all through the packet.
  for (int i = 0; i < 40; ++i) {
    std::string text =
        "\x01"
        "FMPT " +
        std::to_string(i) + "\r" + std::string(i * 3, 'a' + i % 26);
    std::string area = i % 3 == 0 ? "AREA" + std::to_string(i) : "";
    if (area.empty()) {
      packet.Netmail("To" + std::string(i, 't'), "From", "Subject " + std::to_string(i), text);
    } else {
      packet.Echomail(area, "To" + std::string(i, 't'), "From", "Subject " + std::to_string(i),
                      text);
    }
    // "To" and i letters pass the 35-character limit from i = 34 on, where 36 characters lose one.
    PktMessage m = Delivered(("To" + std::string(i, 't')).substr(0, 35), "From",
                             "Subject " + std::to_string(i), text, area);
    m.fromPoint = static_cast<int16_t>(i);
    want.push_back(m);
  }
  // A block of 16 bytes is smaller than a single full name of 35, so fields must be put together
  // from several blocks. With a chunk of 1 every block in turn arrives byte by byte.
  for (size_t block : {16, 17, 23, 40, 64, 1000}) {
    for (size_t chunk : {kNoLimit, size_t{1}, size_t{7}}) {
      MemoryFiles fs;
      fs.chunk = chunk;
      PacketReader reader(fs, block);
      EXPECT_EQ(ReadAll(fs, reader, packet.Bytes()), want) << block << " " << chunk;
      EXPECT_EQ(reader.end(), PacketEnd::kEndMarker);
    }
  }
}

TEST(PacketReaderBlocksTest, PacketLargerThanABlockDeliversEveryMessageWhole) {
  PacketBuilder packet;
  std::vector<PktMessage> want;
  // Cuts the text to exactly text_size, because the first message is sized to the byte so that the
  // second one begins 5 bytes before a block's length has passed since the packet header.
  auto add = [&](int i, size_t text_size) {
    std::string text;
    while (text.size() < text_size) text += "Message " + std::to_string(i) + " line\r";
    text.resize(text_size);
    packet.Netmail("To " + std::to_string(i), "From " + std::to_string(i), "S", text);
    want.push_back(Delivered("To " + std::to_string(i), "From " + std::to_string(i), "S", text));
  };
  // The header of the second message straddles the end of the first block.
  add(0, kPacketBlockSize - 5 - EncodePackedMessage(Delivered("To 0", "From 0", "S", "")).size());
  // The sizes jump about between 1000 and 9999, for example 8919 for i = 1 and 7838 for i = 2, so
  // messages meet the block boundaries at many different places.
  for (int i = 1; i < 200; ++i) add(i, 1000 + (i * 7919) % 9000);
  add(200, kPacketBlockSize + 100000);  // one text longer than a block
  for (int i = 201; i < 210; ++i) add(i, 20);
  std::string bytes = packet.Bytes();
  // Guards the test itself: with a shorter packet the checks on block changes would prove little.
  ASSERT_GT(bytes.size(), 3 * kPacketBlockSize);

  MemoryFiles fs;
  PacketReader reader(fs);
  std::vector<PktMessage> got = ReadAll(fs, reader, bytes);
  // Must stop the test on a mismatch, as the loop below indexes got by the size of want.
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(got[i], want[i]) << i;
  EXPECT_EQ(reader.end(), PacketEnd::kEndMarker);
  // Read block by block, never the whole packet at once.
  EXPECT_LE(fs.largest_request, kPacketBlockSize);
}

// Cuts the packet at every length from nothing to whole. The reader must deliver exactly the
// messages that end at or before the cut and report truncation exactly when the cut falls inside
// one.
TEST(PacketReaderDamageTest, TruncationAtEveryOffsetYieldsOnlyWholeMessages) {
  PacketBuilder packet;
  packet.Netmail("UUCP", "Joe", "One", "\x01MSGID: 1:2/3 4\rTo: a@b.c\rText\r");
  size_t first_start = kPacketHeaderSize;
  // size() does not yet include the end marker, so this is the offset just behind the first
  // message, where a cut still leaves a clean end.
  size_t first_end = packet.size();
  packet.Echomail("AREA.X", "All", "Ann", "Two",
                  "\x01"
                  "FMPT 4\rEcho\r");
  size_t second_end = packet.size();
  std::string bytes = packet.Bytes();

  MemoryFiles fs;
  PacketReader whole_reader(fs);
  // The undamaged packet supplies the expected messages, so this test depends on nothing but the
  // cut.
  std::vector<PktMessage> whole = ReadAll(fs, whole_reader, bytes);
  ASSERT_EQ(whole.size(), 2u);

  for (size_t block : {size_t{16}, size_t{19}, kPacketBlockSize}) {
    // One reader serves all cuts and is reset without being closed first, so nothing of a
    // half-read message may survive ResetReader.
    PacketReader reader(fs, block);
    for (size_t cut = 0; cut <= bytes.size(); ++cut) {
      fs.files["in.pkt"] = bytes.substr(0, cut);
      reader.ResetReader();
      if (cut < kPacketHeaderSize) {
        EXPECT_FALSE(reader.OpenPacket("in.pkt")) << cut;
        continue;
      }
      ASSERT_TRUE(reader.OpenPacket("in.pkt")) << cut;
      std::vector<PktMessage> got;
      while (reader.NextMessage()) got.push_back(reader.message());
      size_t complete = cut >= second_end ? 2 : cut >= first_end ? 1 : 0;
      // Both bounds are strict: a cut exactly between messages is no truncation. Neither is one
      // after second_end, where at most part of the end marker is lost.
      bool inside = (cut > first_start && cut < first_end) || (cut > first_end && cut < second_end);
      ASSERT_EQ(got.size(), complete) << "cut " << cut << " block " << block;
      for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], whole[i]) << cut;
      EXPECT_EQ(reader.Truncated(), inside) << "cut " << cut << " block " << block;
    }
  }
}

TEST(PacketReaderDamageTest, RandomNoiseNeverCrashes) {
  // A fixed seed gives the same noise on every run, so a failure can be repeated.
  std::mt19937 random(20260101);
  MemoryFiles fs;
  for (size_t block : {size_t{16}, kPacketBlockSize}) {
    PacketReader reader(fs, block);
    for (int round = 0; round < 300; ++round) {
      // The header is kept valid so that opening succeeds and the noise reaches the message
      // parser.
      std::string bytes = PacketBuilder().Bytes(false);
      size_t length = random() % 3000;
      for (size_t i = 0; i < length; ++i) {
        // Mostly the bytes that matter to the reader, so that noise often
        // looks like message starts, terminators and kludges.
        static const char kBytes[] = {'\x00', '\x01', '\x02', '\r', '\n', ':', ' ', '5', 'A'};
        bytes.push_back(random() % 2 ? kBytes[random() % sizeof(kBytes)]
                                     : static_cast<char>(random()));
      }
      fs.files["in.pkt"] = bytes;
      reader.ResetReader();
      ASSERT_TRUE(reader.OpenPacket("in.pkt"));
      int count = 0;
      while (reader.NextMessage()) {
        const PktMessage& m = reader.message();
        EXPECT_LE(m.dateTime.size(), kDateTimeMax);
        EXPECT_LE(m.toName.size(), kUserNameMax);
        EXPECT_LE(m.fromName.size(), kUserNameMax);
        EXPECT_LE(m.subject.size(), kSubjectMax);
        EXPECT_LE(m.area.size(), kAreaNameMax);
        // A zero byte ends the text in the packet, so none can be part of it.
        EXPECT_EQ(m.text.find('\0'), std::string::npos);
        // At most 2999 bytes of noise follow the header and a message uses up several, so reaching
        // 3000 would mean that the reader no longer moves forward. Without this stop the test
        // would hang.
        ASSERT_LT(++count, 3000);
      }
      EXPECT_NE(reader.end(), PacketEnd::kNotEnded);
    }
  }
}

TEST(PacketReaderDamageTest, ReadErrorIsNotTakenForTheEndOfThePacket) {
  PacketBuilder packet;
  packet.Netmail("A", "B", "1", std::string(5000, 'x')).Netmail("C", "D", "2", "two");
  MemoryFiles fs;
  fs.files["in.pkt"] = packet.Bytes();
  // Falls inside the 5000-byte text of the first message, so a reader that confused the two would
  // report a truncated packet.
  fs.fail_at = 3000;
  PacketReader reader(fs, 1024);
  ASSERT_TRUE(reader.OpenPacket("in.pkt"));
  EXPECT_FALSE(reader.NextMessage());
  EXPECT_TRUE(reader.ReadFailed());
  // The header itself unreadable: no packet, and not taken for a short one.
  fs.fail_at = 10;
  // OpenPacket returns false for a short file too, so ReadFailed() is what tells a caller that the
  // file may be fine and worth another try.
  EXPECT_FALSE(reader.OpenPacket("in.pkt"));
  EXPECT_TRUE(reader.ReadFailed());
}

}  // namespace
}  // namespace tarnmere

namespace tarnmere {
namespace {


// Position and PrefixHash after each message, whatever the block size, and
// SkipTo from a fresh open reaches the same place with the same hash: a
// later run can check the packet and carry on after any message.
// Both fingerprints: stripes for new journals, FNV-1a for those of earlier
// versions, whatever the block size cuts the bytes into.
TEST(PacketReaderResumeTest, PositionAndHashLetALaterRunCarryOn) {
  PacketBuilder b;
  for (int i = 0; i < 6; ++i) {
    // The first text is a lone CR and the others grow by 50 bytes, so hash updates end at uneven
    // places.
    b.Netmail("To", "From", std::string("s").append(std::to_string(i)), std::string(50 * i, 'x') + "\r");
  }
  const std::string bytes = b.Bytes();
  for (FingerprintKind kind : {FingerprintKind::kStripes, FingerprintKind::kFnv64}) {
    // Hashes the prefix in one go from byte 0, packet header included, as a check on the hash that
    // the reader builds up piece by piece.
    auto expected = [&bytes, kind](uint64_t end) {
      const std::string_view prefix = std::string_view(bytes).substr(0, end);
      return kind == FingerprintKind::kFnv64 ? Fnv64(prefix) : StripeHash64(prefix);
    };
    for (size_t block : {16u, 37u, 4096u}) {
      SCOPED_TRACE(std::string("block ").append(std::to_string(block)));
      MemoryFiles fs;
      fs.files["in.pkt"] = bytes;
      PacketReader reader(fs, block);
      ASSERT_TRUE(reader.OpenPacket("in.pkt"));
      // The kind is chosen after the open, when the header has already been read, yet the hash
      // must still cover those header bytes.
      reader.SetHashKind(kind);
      // Position counts what has been consumed, not what has been read ahead: a block of 4096
      // bytes holds far more than the header.
      EXPECT_EQ(reader.Position(), kPacketHeaderSize);
      std::vector<uint64_t> positions;
      while (reader.NextMessage()) {
        positions.push_back(reader.Position());
        EXPECT_EQ(reader.PrefixHash(), expected(reader.Position()));
      }
      ASSERT_EQ(positions.size(), 6u);
      PacketReader resumed(fs, block);
      ASSERT_TRUE(resumed.OpenPacket("in.pkt"));
      resumed.SetHashKind(kind);
      // positions[2] lies just behind the third message, s2, so the next one delivered must be s3.
      ASSERT_TRUE(resumed.SkipTo(positions[2]));
      EXPECT_EQ(resumed.PrefixHash(), expected(positions[2]));
      ASSERT_TRUE(resumed.NextMessage());
      EXPECT_EQ(resumed.message().subject, "s3");
      EXPECT_FALSE(PacketReader(fs, block).SkipTo(bytes.size() + 1));
    }
  }
}

TEST(PacketReaderResumeTest, SkippedBytesAndOverlongTextAreReported) {
  PacketBuilder b;
  b.Raw("junk");
  b.Netmail("To", "From", "first", "a\r");
  b.Raw(std::string(3, '\x7f'));
  // A text over the limit still yields its message, with an empty text and TextTooLong() set. The
  // flag must be down again for the message after it.
  b.Netmail("To", "From", "huge", std::string(kMessageTextMax + 10, 'h'));
  b.Netmail("To", "From", "last", "z\r");
  MemoryFiles fs;
  fs.files["in.pkt"] = b.Bytes();
  PacketReader reader(fs);
  ASSERT_TRUE(reader.OpenPacket("in.pkt"));
  std::vector<std::pair<std::string, bool>> got;
  while (reader.NextMessage()) {
    got.emplace_back(reader.message().subject, reader.TextTooLong());
    if (reader.TextTooLong()) {
      EXPECT_TRUE(reader.message().text.empty());
    }
  }
  EXPECT_EQ(got, (std::vector<std::pair<std::string, bool>>{
                     {"first", false}, {"huge", true}, {"last", false}}));
  // The 4 bytes of "junk" and the 3 bytes of 7f. The text that was too long is not counted, since
  // it belongs to a message.
  EXPECT_EQ(reader.SkippedBytes(), 7u);
  EXPECT_EQ(reader.end(), PacketEnd::kEndMarker);
}

}  // namespace
}  // namespace tarnmere
