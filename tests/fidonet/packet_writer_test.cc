// The packet writer, read back with the project's own packet reader: header
// and message fields, the text it adds, splitting, copies, serials, and the
// way a packet appears under its name (complete, never over another file).
#include "fidonet/packet_writer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "core/serial_counter.h"
#include "core/text.h"
#include "fidonet/packet_reader.h"
#include "support/fault_file_system.h"
#include "support/power_cut_file_system.h"
#include "test_support.h"

namespace tarnmere {
namespace {

using namespace std::string_literals;
using testing::MakeTime;
using testing::PowerCutFileSystem;
using testing::PowerCutNow;

// Wednesday 16 December 2026, 14:30:15.42: packet name 2A0F1E0F; the MSGID
// serial is 0xF44000 + (2026*12*16*4 + 3) * (14+30+15+4) + 3 = 0x06CC02C0.
const LocalTime kTime = MakeTime(2026, 12, 16, 3, 14, 30, 15, 42);
// Calls for the next serials are checked as offsets from this one, kFirstSerial + 1 and so on,
// which holds only while the clock stands still and the serial file starts out absent.
constexpr uint32_t kFirstSerial = 0x06CC02C0;

// Stands in for chance, so that serials and file contents are the same in each run and can be
// compared byte for byte.
class FixedRandom : public Random {
 public:
  // Keeps the contract that a draw lies below bound: with value 100 and bound 15 it gives 14.
  // Bound 0 needs its own branch, because bound - 1 would wrap to the largest uint32_t and let
  // value through unclamped.
  uint32_t Next(uint32_t bound) override { return bound == 0 ? 0 : std::min(value, bound - 1); }
  uint32_t value = 3;
};

// Origin and destination share zone and net and differ in the node, 2 against 1, so a swap of the
// two shows up in the header and message checks.
const FidoAddress kGate{2, 280, 2, 0};
const FidoAddress kOwn{2, 280, 1, 0};

// The first text comes back in the PID line, the second as a control line of its own, and the
// third in the origin line. Kludges() and the expected origin lines repeat them literally, so a
// change here must be made there too.
PacketWriterSettings Settings() {
  return {"Holmgate 0.50 Linux", "Note: gated at example.org", "Holmgate Gate", ""};
}

// The area is what makes this an echomail record. Points, cost, attribute and date are left at
// their defaults, so a test that reads other values for them sees what the writer filled in.
PktMessage Echomail() {
  PktMessage m;
  m.toName = "All";
  m.fromName = "Jo Bloggs";
  m.subject = "Hello";
  m.area = "FIDO.TEST";
  m.fromZone = 2;
  m.origNet = 280;
  m.origNode = 2;
  m.destNet = 280;
  m.destNode = 1;
  return m;
}

// Emptying the area is enough to make the writer treat the record as netmail: it sets the private
// bit and leaves out the origin line.
PktMessage Netmail() {
  PktMessage m = Echomail();
  m.area.clear();
  m.toName = "Sam Smith";
  return m;
}

// The opening kludges the writer puts before every part.
std::string Kludges(const std::string& msgid_address, uint32_t serial,
                    const std::string& points = "", const std::string& replyto = "2:280/2") {
  // The point lines, if there are any, come before the MSGID. msgid_address is built from the
  // record's sender, while replyto is the packet's origin address, which is why they are separate
  // parameters.
  return points + "\x01MSGID: " + msgid_address + " " + EightHexDigits(serial) +
         "\r\x01PID: Holmgate 0.50 Linux\r\x01REPLYTO " + replyto +
         "\r\x01Note: gated at example.org\r";
}

// end starts as kNotEnded, so a packet that could not be opened cannot pass for one that was read
// through to its end marker.
struct ReadPacket {
  PacketHeader header;
  std::vector<PktMessage> messages;
  PacketEnd end = PacketEnd::kNotEnded;
};

// Reads until NextMessage() gives up and only then asks for end(), since that tells how the
// reading stopped. A missing packet is recorded as a failure without stopping the test, so callers
// check the message count before they index.
ReadPacket ReadBack(FileSystem& fs, const std::string& path) {
  PacketReader reader(fs);
  ReadPacket out;
  EXPECT_TRUE(reader.OpenPacket(path)) << path;
  out.header = reader.header();
  while (reader.NextMessage()) out.messages.push_back(reader.message());
  out.end = reader.end();
  return out;
}

// The serial in a message's MSGID line.
uint32_t SerialOf(const PktMessage& m) {
  // The searched prefix is 8 bytes long (one control byte, \"MSGID:\" and a blank), so at + 8 is
  // the start of the address. An address holds no blank, so the next one ends it and the 8 hex
  // digits follow. The message must have a MSGID line.
  size_t at = m.text.find("\x01MSGID: ");
  size_t blank = m.text.find(' ', at + 8);
  return static_cast<uint32_t>(std::stoul(m.text.substr(blank + 1, 8), nullptr, 16));
}

// Gives each test an empty simulated disk, a stopped clock and fixed chance. The order of the
// members matters: serials_ takes fs_ and reporter_, and writer_ takes nearly all the others, so
// each must be declared after what it refers to.
class PacketWriterTest : public ::testing::Test {
 protected:
  // The members are constructed before this body runs, so neither directory exists yet when
  // serials_ and writer_ are set up; both are needed only from the first packet on.
  PacketWriterTest() {
    fs_.MakeDirectory("/out");
    fs_.MakeDirectory("/start");
  }

  // Writes one packet with the messages that write() adds; returns its path.
  std::string WritePacket(const std::function<void(PacketWriter&)>& write,
                          FidoAddress origin = kGate, FidoAddress destination = kOwn) {
    // The function returns a value, so GoogleTest's ASSERT macros cannot be used here. Failures
    // are recorded with EXPECT, and an empty path is returned in place of reading an empty
    // optional.
    int error = 0;
    EXPECT_TRUE(writer_.CreatePacket("/out", origin, destination, &error)) << error;
    write(writer_);
    std::optional<std::string> path = writer_.FinishPacket(&error);
    EXPECT_TRUE(path) << FailureReason(error);
    return path.value_or("");
  }
  // BeginMessage starts a new body, the lines are gathered, and WriteMessage puts them out for one
  // record. The body stays in the writer afterwards, so a test can call WriteMessage again with
  // another record to get a copy.
  void WriteText(PacketWriter& w, const PktMessage& record, const std::vector<std::string>& lines) {
    w.BeginMessage();
    for (const std::string& line : lines) w.AppendBodyLine(line);
    int error = 0;
    EXPECT_TRUE(w.WriteMessage(record, &error)) << error;
  }

  // Simulated disk that can tell durable contents from those a power cut would take away;
  // PutDurable places files that are already safely stored.
  PowerCutFileSystem fs_;
  FixedClock clock_{kTime};
  FixedRandom random_;
  CollectingReporter reporter_;
  SerialCounter serials_{fs_, reporter_, "/start/TMSerial.dat", "MSGID serial file"};
  PacketWriter writer_{fs_, clock_, random_, serials_, Settings()};
};

// A name is four bytes in hex: hundredths, second, minute and hour + 1. For 14:30:15.42 that is 42
// = 2A, 15 = 0F, 30 = 1E and 14 + 1 = 0F. The added hour keeps midnight from giving an all-zero
// name.
TEST(PacketWriterTexts, NameDateAndSerialFromTheClock) {
  EXPECT_EQ(PacketNameForTime(kTime), "2A0F1E0F");
  EXPECT_EQ(PacketNameForTime(MakeTime(2026, 1, 1, 4, 23, 59, 59, 99)), "633B3B18");
  EXPECT_EQ(PacketNameForTime(MakeTime(2026, 1, 1, 4, 0, 0, 0, 0)), "00000001");
  // Day, hour, minute and second are padded to two digits, the year is cut to two, and two blanks
  // stand between date and time.
  EXPECT_EQ(FidoDateText(MakeTime(1997, 3, 5, 3, 9, 4, 0)), "05 Mar 97  09:04:00");
  EXPECT_EQ(FidoDateText(kTime), "16 Dec 26  14:30:15");
  FixedRandom random;
  EXPECT_EQ(ClockSerial(kTime, random), kFirstSerial);
  random.value = 100;  // drawn below the second: 0..14
  EXPECT_EQ(ClockSerial(kTime, random), kFirstSerial - 3 + 14);
  // At second 0 the draw has bound 0 and adds nothing, although value is still 100. The time
  // factor is then 14 + 30 + 0 + 4 = 48.
  EXPECT_EQ(ClockSerial(MakeTime(2026, 12, 16, 3, 14, 30, 0), random),
            0xF44000u + (2026u * 12 * 16 * 4 + 3) * 48);
}

TEST_F(PacketWriterTest, HeaderValuesAndPacketName) {
  // A destination with a point, so that destPoint is seen to come from the address and not from a
  // zero default.
  const FidoAddress own{2, 280, 1, 3};
  std::string path = WritePacket([&](PacketWriter& w) {
    // While written, nothing the FidoNet software takes for a packet exists.
    bool ok = false;
    EXPECT_TRUE(fs_.Find("/out", "*.pkt", &ok).empty());
    // The one entry is the packet being written, under its temporary name; this shows that the
    // empty search above is not due to an empty directory.
    EXPECT_EQ(fs_.ListDir("/out").size(), 1u);
    WriteText(w, Echomail(), {"Hi"});
  }, kGate, own);
  EXPECT_EQ(path, "/out/2A0F1E0F.PKT");
  EXPECT_EQ(fs_.ListDir("/out"), std::vector<std::string>{"2A0F1E0F.PKT"});

  // Filled in field by field and compared as a whole, so a change to a single header field fails
  // the test.
  PacketHeader expected;
  expected.origNode = 2;
  expected.destNode = 1;
  expected.year = 2026;
  // Months are counted from 0 in the header, so December is 11, while the year is stored in full.
  expected.month = 11;
  expected.day = 16;
  expected.hour = 14;
  expected.minute = 30;
  expected.second = 15;
  expected.baud = 9600;
  expected.packetType = 2;
  expected.origNet = 280;
  expected.destNet = 280;
  expected.productCodeLow = 0xFE;
  expected.revisionMajor = 0;
  // With no password the field is filled with blanks, not with zero bytes.
  expected.password.fill(' ');
  expected.qOrigZone = 2;
  expected.qDestZone = 2;
  // The copy holds the capability word with its two bytes exchanged: 0x0001 here is 0x0100 there.
  // A change to one must be made to both.
  expected.capWordCopy = 0x0100;
  expected.revisionMinor = 43;
  expected.capWord = 0x0001;
  // The zones are written twice, in the q fields above and again here.
  expected.origZone = 2;
  expected.destZone = 2;
  expected.origPoint = 0;
  expected.destPoint = 3;
  ReadPacket p = ReadBack(fs_, path);
  EXPECT_EQ(p.header, expected);
  EXPECT_EQ(p.end, PacketEnd::kEndMarker);
  ASSERT_EQ(p.messages.size(), 1u);
  std::string bytes = *fs_.Read(path);
  // The CR ends the last line, one zero byte ends the text, and a two-byte zero stands where the
  // next message would begin. The s suffix keeps the zero bytes, which a plain literal would lose
  // on conversion to a string.
  EXPECT_EQ(bytes.substr(bytes.size() - 4), "\r\0\0\0"s);  // text end, packet end
}

TEST_F(PacketWriterTest, EchomailAndNetmailTexts) {
  struct Case {
    const char* name;
    PktMessage record;
    FidoAddress gate;
    std::string text;  // as read back, the area line taken off
    uint16_t attribute;
  };
  // Sender point 7, recipient point 9 and gate point 5 all differ, so the MSGID and origin line
  // (.7), the point lines and REPLYTO (.5) each show which address they were taken from.
  PktMessage pointed = Echomail();
  pointed.fromPoint = 7;
  pointed.toPoint = 9;
  // The record already has a bit set, and 0x0101 is expected: the private bit is added to the
  // attribute, not put in its place.
  PktMessage netmail = Netmail();
  netmail.attribute = 0x0100;
  // The area name is still written and the message does not become private, but an area of one
  // letter gets no origin line.
  PktMessage one_letter_area = Echomail();
  one_letter_area.area = "X";
  // The literal before FMPT is split because F is a hex digit: written in one piece, the escape
  // would take it in and give the byte 0x1F.
  const std::vector<Case> cases = {
      {"echomail", Echomail(), kGate,
       Kludges("2:280/2", kFirstSerial) + "Body\r\r--- \r * Origin: Holmgate Gate (2:280/2)\r", 0},
      {"points", pointed, FidoAddress{2, 280, 2, 5},
       Kludges("2:280/2.7", kFirstSerial, "\x01" "FMPT 7\r\x01TOPT 9\r", "2:280/2.5") +
           "Body\r\r--- \r * Origin: Holmgate Gate (2:280/2.7)\r",
       0},
      {"netmail: private, no area and no origin line", netmail, kGate,
       Kludges("2:280/2", kFirstSerial) + "Body\r\r--- \r", 0x0101},
      {"one-letter area: no origin line", one_letter_area, kGate,
       Kludges("2:280/2", kFirstSerial) + "Body\r\r--- \r", 0},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    // A fresh serial file for each, so that each gets the clock's serial.
    SerialCounter fresh(fs_, reporter_, "/start/serial" + std::to_string(i), "MSGID serial file");
    PacketWriter first_serial(fs_, clock_, random_, fresh, Settings());
    int error = 0;
    ASSERT_TRUE(first_serial.CreatePacket("/out", c.gate, kOwn, &error));
    first_serial.BeginMessage();
    first_serial.AppendBodyLine("Body");
    ASSERT_TRUE(first_serial.WriteMessage(c.record, &error));
    std::optional<std::string> path = first_serial.FinishPacket(&error);
    ASSERT_TRUE(path);
    ReadPacket p = ReadBack(fs_, *path);
    // The packet is already in memory, so its file can go, and the next case starts with /out
    // empty again.
    fs_.Remove(*path);
    ASSERT_EQ(p.messages.size(), 1u);
    const PktMessage& m = p.messages[0];
    EXPECT_EQ(m.text, c.text);
    EXPECT_EQ(m.area, c.record.area);
    EXPECT_EQ(m.attribute, c.attribute);
    // The record sets no cost, yet 5 is read back; a cost that is set, such as the 7 in the test
    // of cut fields, is kept.
    EXPECT_EQ(m.cost, 5);
    EXPECT_EQ(m.fromPoint, c.record.fromPoint);
    EXPECT_EQ(m.toPoint, c.record.toPoint);
    // The record carries no date, so this text comes from the writer's clock.
    EXPECT_EQ(m.dateTime, "16 Dec 26  14:30:15");
    EXPECT_EQ(m.subject, "Hello");
    EXPECT_EQ(m.origNet, 280);
    EXPECT_EQ(m.destNode, 1);
  }
}

TEST_F(PacketWriterTest, NamesSubjectAndLongLinesAreCut) {
  struct Case {
    std::string to, from, to_written, from_written;
  };
  const std::string name35(35, 'n');
  // An empty recipient becomes All, and a sender shorter than two letters becomes Sysop, while a
  // one-letter recipient is kept. The recipient may have 35 bytes but the sender only 34, so the
  // same long name is cut differently.
  const std::vector<Case> cases = {
      {"", "", "All", "Sysop"},
      {"T", "F", "T", "Sysop"},
      {"Tim", "Fe", "Tim", "Fe"},
      {name35, name35, name35, name35.substr(0, 34)},
      {"A\0b"s, "C\0d"s, "A b", "C d"},  // a zero byte would end the field
  };
  PktMessage long_lines = Echomail();
  long_lines.subject = std::string(80, 's');
  long_lines.area = std::string(80, 'a');
  long_lines.cost = 7;
  std::string path = WritePacket([&](PacketWriter& w) {
    for (const Case& c : cases) {
      PktMessage m = Netmail();
      m.toName = c.to;
      m.fromName = c.from;
      WriteText(w, m, {"x"});
    }
    WriteText(w, long_lines, {"x"});
  });
  ReadPacket p = ReadBack(fs_, path);
  ASSERT_EQ(p.messages.size(), cases.size() + 1);
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(p.messages[i].toName, cases[i].to_written) << i;
    EXPECT_EQ(p.messages[i].fromName, cases[i].from_written) << i;
  }
  const PktMessage& m = p.messages.back();
  // A subject keeps at most 71 bytes.
  EXPECT_EQ(m.subject, std::string(71, 's'));
  EXPECT_EQ(m.cost, 7);
  // "AREA:" + 74 bytes + CR is the longest opening line.
  EXPECT_EQ(m.area, std::string(74, 'a'));
  // The reader takes the area line off the text, so the line itself is checked in the raw file: 5
  // + 74 + 1 makes 80 bytes, and the control lines follow directly.
  std::string bytes = *fs_.Read(path);
  EXPECT_NE(bytes.find("AREA:" + std::string(74, 'a') + "\r\x01MSGID"), std::string::npos);
}

// "é" repeated: two bytes a character.
std::string Accents(size_t characters) {
  std::string out;
  for (size_t i = 0; i < characters; ++i) out += "\xC3\xA9";
  return out;
}

// Each limit is met with two-byte characters, once as UTF-8 and once as plain bytes. Where a limit
// is odd, the UTF-8 run must stop one byte early instead of leaving half a character.
TEST_F(PacketWriterTest, Utf8TextsAreCutBetweenCharacters) {
  for (bool utf8 : {true, false}) {
    SCOPED_TRACE(utf8);
    PacketWriterSettings settings = Settings();
    settings.origin_text = Accents(40);
    settings.utf8_text = utf8;
    PacketWriter writer(fs_, clock_, random_, serials_, settings);
    PktMessage m = Echomail();
    m.toName = Accents(20);
    m.fromName = Accents(20);
    m.subject = Accents(40);
    // The single byte in front shifts the characters so that the limit of 74 falls inside one.
    // Without it 74 bytes would be exactly 37 characters, and both modes would give the same
    // result.
    m.area = "x" + Accents(40);
    int error = 0;
    ASSERT_TRUE(writer.CreatePacket("/out", kGate, kOwn, &error));
    writer.BeginMessage();
    writer.AppendBodyLine(Accents(200));
    ASSERT_TRUE(writer.WriteMessage(m, &error));
    std::optional<std::string> path = writer.FinishPacket(&error);
    ASSERT_TRUE(path);
    ReadPacket p = ReadBack(fs_, *path);
    ASSERT_EQ(p.messages.size(), 1u);
    const PktMessage& got = p.messages[0];
    // Without UTF-8 text every limit is a byte count, as it always was.
    EXPECT_EQ(got.toName, utf8 ? Accents(17) : Accents(20).substr(0, 35));
    EXPECT_EQ(got.fromName, Accents(17));
    EXPECT_EQ(got.subject, utf8 ? Accents(35) : Accents(40).substr(0, 71));
    EXPECT_EQ(got.area, "x" + (utf8 ? Accents(36) : Accents(37).substr(0, 73)));
    const std::string bytes = Accents(200);
    // A body line is broken at 255 bytes. The 400 bytes here become 254 + 146 in UTF-8 mode, which
    // is 127 + 73 characters, and 255 + 145 otherwise. No byte is dropped, only a CR is put in.
    const std::string body = utf8 ? Accents(127) + "\r" + Accents(73) + "\r"
                                  : bytes.substr(0, 255) + "\r" + bytes.substr(255) + "\r";
    EXPECT_NE(got.text.find("\r" + body + "\r--- \r"), std::string::npos);
    // The origin line ends within 80 bytes, CR included.
    const std::string origin = " * Origin: " + (utf8 ? Accents(29) + " (2:280/2)\r"
                                                     : Accents(30).substr(0, 59) + " (2:280/2\r");
    EXPECT_NE(got.text.find("\r--- \r" + origin), std::string::npos) << got.text;
    fs_.Remove(*path);
  }
}

TEST_F(PacketWriterTest, ZeroBytesInTheTextBecomeBlanks) {
  // The second line is nothing but a zero byte; it must come out as a line with one blank and not
  // disappear.
  std::string path =
      WritePacket([&](PacketWriter& w) { WriteText(w, Netmail(), {"a\0b"s, "\0"s}); });
  ReadPacket p = ReadBack(fs_, path);
  ASSERT_EQ(p.messages.size(), 1u);
  // A zero byte ends the text field in a packet, so one let through would cut the message short
  // and make the reader take the rest for something else. That is why the end marker is checked as
  // well.
  EXPECT_EQ(p.messages[0].text, Kludges("2:280/2", kFirstSerial) + "a b\r \r\r--- \r");
  EXPECT_EQ(p.end, PacketEnd::kEndMarker);
}

TEST_F(PacketWriterTest, OriginLineEndsWithinEightyBytes) {
  PacketWriterSettings settings = Settings();
  settings.origin_text = std::string(70, 'o');  // 59 are kept
  PacketWriter writer(fs_, clock_, random_, serials_, settings);
  PktMessage m = Echomail();
  // Large numbers in each part of the address make it too long for the room left after the origin
  // text.
  m.fromZone = 32767;
  m.origNet = 32767;
  m.origNode = 32767;
  m.fromPoint = 32767;
  int error = 0;
  ASSERT_TRUE(writer.CreatePacket("/out", kGate, kOwn, &error));
  writer.BeginMessage();
  writer.AppendBodyLine("x");
  ASSERT_TRUE(writer.WriteMessage(m, &error));
  std::optional<std::string> path = writer.FinishPacket(&error);
  ASSERT_TRUE(path);
  ReadPacket p = ReadBack(fs_, *path);
  ASSERT_EQ(p.messages.size(), 1u);
  const std::string& text = p.messages[0].text;
  // 11 bytes of prefix, 59 of text and 9 of address make 79, and the CR is the 80th. The address
  // is cut in the middle of its net number.
  const std::string origin = " * Origin: " + std::string(59, 'o') + " (32767:3";
  ASSERT_EQ(origin.size(), 79u);
  EXPECT_EQ(text.substr(text.size() - 80), origin + "\r");
  // Only the origin line is shortened; the MSGID still carries the full address.
  EXPECT_NE(text.find("\x01MSGID: 32767:32767/32767.32767 "), std::string::npos);
}

// 100-byte lines: 598 of them (60,398 bytes with their CRs) fit the first
// part; the 599th would pass 60,414 and starts the second part.
std::vector<std::string> NumberedLines(int count) {
  std::vector<std::string> lines;
  // Five digits and 95 dots make 100 bytes. The number makes each line unique, so a lost or
  // misplaced line can be found by searching.
  for (int i = 0; i < count; ++i) lines.push_back(PadNumber(i, 5) + std::string(95, '.'));
  return lines;
}

// Takes the lines from up to but not including to, each with the CR it has in a packet.
std::string Joined(const std::vector<std::string>& lines, size_t from, size_t to) {
  std::string out;
  for (size_t i = from; i < to; ++i) out += lines[i] + "\r";
  return out;
}

TEST_F(PacketWriterTest, LongTextIsSplitAndEveryCopyCarriesEveryPart) {
  const std::vector<std::string> lines = NumberedLines(600);
  PktMessage copy = Netmail();
  copy.toName = "Copy Reader";
  copy.destNode = 9;
  std::string path = WritePacket([&](PacketWriter& w) {
    WriteText(w, Echomail(), lines);
    int error = 0;
    // There is no BeginMessage before this call: the body gathered for the first record is written
    // again, split the same way, under the copy's own header and serials.
    EXPECT_TRUE(w.WriteMessage(copy, &error));
  });
  ReadPacket p = ReadBack(fs_, path);
  ASSERT_EQ(p.messages.size(), 4u);
  // The 600 lines divide into 598 and 2. The parts of one record follow each other before the copy
  // starts, so the order is A, B, A, B with serials rising by one, and each part has its own
  // control lines and closing lines.
  const std::string part_a = Joined(lines, 0, 598) + ">>>> Message truncated (A) <<<< \r";
  const std::string part_b = " \r >>>> Continued (B) <<<< \r \r" + Joined(lines, 598, 600);
  const std::string origin = " * Origin: Holmgate Gate (2:280/2)\r";
  EXPECT_EQ(p.messages[0].text, Kludges("2:280/2", kFirstSerial) + part_a + "\r--- \r" + origin);
  EXPECT_EQ(p.messages[1].text,
            Kludges("2:280/2", kFirstSerial + 1) + part_b + "\r--- \r" + origin);
  EXPECT_EQ(p.messages[2].text, Kludges("2:280/2", kFirstSerial + 2) + part_a + "\r--- \r");
  EXPECT_EQ(p.messages[3].text, Kludges("2:280/2", kFirstSerial + 3) + part_b + "\r--- \r");
  // Index i is a part of the first record and i + 2 the same part of the copy.
  for (int i : {0, 1}) {
    EXPECT_EQ(p.messages[i].area, "FIDO.TEST");
    EXPECT_EQ(p.messages[i].toName, "All");
    EXPECT_EQ(p.messages[i + 2].toName, "Copy Reader");
    EXPECT_EQ(p.messages[i + 2].destNode, 9);
    EXPECT_EQ(p.messages[i + 2].attribute, 1);
  }
  // A part stays within what the 16-bit world of FidoNet software holds.
  for (const PktMessage& m : p.messages) EXPECT_LT(m.text.size(), 65535u);
}

TEST_F(PacketWriterTest, PartLettersGoOnAfterZ) {
  // 598 * 27 + 1 = 16147 lines, one more than 27 parts of 598 lines can hold, which forces a 28th
  // part. Part 26 is lettered Z, part 27 AA and part 28 AB.
  const std::vector<std::string> lines = NumberedLines(598 * 27 + 1);
  std::string path = WritePacket([&](PacketWriter& w) { WriteText(w, Netmail(), lines); });
  ReadPacket p = ReadBack(fs_, path);
  ASSERT_EQ(p.messages.size(), 28u);
  auto has = [&](size_t i, const std::string& s) {
    return p.messages[i].text.find(s) != std::string::npos;
  };
  EXPECT_TRUE(has(25, ">>>> Message truncated (Z) <<<< \r"));
  EXPECT_TRUE(has(26, "\r \r >>>> Continued (AA) <<<< \r \r"));
  EXPECT_TRUE(has(26, ">>>> Message truncated (AA) <<<< \r"));
  EXPECT_TRUE(has(27, " >>>> Continued (AB) <<<< \r"));
  // Every line exactly once, in order.
  std::string all;
  for (const PktMessage& m : p.messages) all += m.text;
  size_t pos = 0;
  for (const std::string& line : lines) {
    // Each search starts where the last match ended, so a line that is missing or out of order is
    // not found.
    size_t at = all.find(line + "\r", pos);
    ASSERT_NE(at, std::string::npos) << line.substr(0, 5);
    pos = at + line.size();
  }
}

// Two writers (two runs) on one serial file, one clock second, copies and
// parts: no serial is ever given twice, each is above the last.
TEST_F(PacketWriterTest, SerialsNeverRepeatAcrossCopiesPartsAndRuns) {
  // A second counter object on the same file, as a second run would have; the two share nothing
  // but what the file says.
  SerialCounter other_serials(fs_, reporter_, "/start/TMSerial.dat", "MSGID serial file");
  PacketWriter other(fs_, clock_, random_, other_serials, Settings());
  const std::vector<std::string> lines = NumberedLines(700);
  int error = 0;
  ASSERT_TRUE(writer_.CreatePacket("/out", kGate, kOwn, &error));
  ASSERT_TRUE(other.CreatePacket("/out", kGate, kOwn, &error));
  // 700 lines make two parts, and each turn writes an echomail and a netmail from the same body,
  // so a turn uses 4 serials. Letting writer_ go again after other shows that it does not continue
  // from a number it remembers.
  for (PacketWriter* w : {&writer_, &other, &writer_}) {
    WriteText(*w, Echomail(), lines);
    ASSERT_TRUE(w->WriteMessage(Netmail(), &error));
  }
  std::optional<std::string> first = writer_.FinishPacket(&error);
  std::optional<std::string> second = other.FinishPacket(&error);
  ASSERT_TRUE(first && second);
  // Both packets were begun in the same clock tick and would get the same name, so the second to
  // finish has to move on.
  EXPECT_NE(*first, *second);
  std::vector<uint32_t> serials;
  for (const std::string& path : {*first, *second}) {
    for (const PktMessage& m : ReadBack(fs_, path).messages) serials.push_back(SerialOf(m));
  }
  // writer_: its first 4 and its last 4; other: the 4 in between.
  ASSERT_EQ(serials.size(), 12u);
  // The packets were read one after the other, so the list has writer_'s 8 serials and then
  // other's 4. Putting other's in the middle restores the order in which they were given out.
  std::vector<uint32_t> in_order(serials.begin(), serials.begin() + 4);
  in_order.insert(in_order.end(), serials.begin() + 8, serials.end());
  in_order.insert(in_order.end(), serials.begin() + 4, serials.begin() + 8);
  for (size_t i = 0; i < in_order.size(); ++i) EXPECT_EQ(in_order[i], kFirstSerial + i) << i;
  // The file holds the last serial given, not the next one: 12 were used, so it stands at
  // kFirstSerial + 11.
  EXPECT_EQ(*fs_.Read("/start/TMSerial.dat"), EightHexDigits(kFirstSerial + 11) + "\r\n");
  EXPECT_TRUE(reporter_.warnings.empty());
}

TEST_F(PacketWriterTest, TakenNamesAreNeverReplacedAndNamesNeverGoBack) {
  fs_.PutDurable("/out/2A0F1E0F.PKT", "older packet");
  fs_.PutDurable("/out/2A0F1E10.PKT", "another older packet");
  auto one_message = [&](PacketWriter& w) { WriteText(w, Netmail(), {"x"}); };
  // The clock gives 2A0F1E0F; that name and the next, 2A0F1E10, are taken, so the packet gets
  // 2A0F1E11. Names are counted up as hex numbers.
  EXPECT_EQ(WritePacket(one_message), "/out/2A0F1E11.PKT");
  EXPECT_EQ(WritePacket(one_message), "/out/2A0F1E12.PKT");  // same clock tick
  clock_.Set(MakeTime(2026, 12, 16, 3, 14, 30, 14, 0));       // the clock went back
  EXPECT_EQ(WritePacket(one_message), "/out/2A0F1E13.PKT");
  // Hundredths lead the name, so even a later time can give a smaller number. The writer then
  // counts on from its last name, which keeps packets in the order of their names.
  clock_.Set(MakeTime(2026, 12, 16, 3, 15, 0, 0, 0));       // 00000010
  EXPECT_EQ(WritePacket(one_message), "/out/2A0F1E14.PKT");
  EXPECT_EQ(fs_.Read("/out/2A0F1E0F.PKT"), std::optional<std::string>("older packet"));
  EXPECT_EQ(fs_.Read("/out/2A0F1E10.PKT"), std::optional<std::string>("another older packet"));
  EXPECT_EQ(ReadBack(fs_, "/out/2A0F1E11.PKT").messages.size(), 1u);
}

// Held packets appear only after their record: moved to pending names
// first, then published in order under the next names. A record that fails
// takes every held packet away; a pending packet left for later is
// published by PublishPending.
TEST_F(PacketWriterTest, HeldPacketsAppearOnlyAfterTheirRecord) {
  // HoldPacket takes the place of FinishPacket: the packet is complete but gets no packet name
  // yet, and the writer is free to begin the next one.
  auto hold = [&](int count) {
    for (int i = 0; i < count; ++i) {
      int error = 0;
      ASSERT_TRUE(writer_.CreatePacket("/out", kGate, kOwn, &error));
      WriteText(writer_, Netmail(), {"packet " + std::to_string(i)});
      ASSERT_TRUE(writer_.HoldPacket(&error)) << error;
    }
  };
  hold(3);
  EXPECT_EQ(writer_.HeldPackets(), 3u);
  std::vector<std::string> recorded;
  std::vector<std::string> published;
  int error = 0;
  // The callback runs between the two moves. It sees all packets under their pending names, and
  // its result decides whether they are published or removed.
  ASSERT_TRUE(writer_.CommitHeld(
      [&](const std::vector<std::string>& pending) {
        recorded = pending;
        for (const std::string& name : fs_.ListDir("/out")) {
          EXPECT_EQ(name.substr(name.size() - 4), ".pnd") << "appeared before its record";
        }
        return true;
      },
      &published, &error))
      << error;
  ASSERT_EQ(recorded.size(), 3u);
  EXPECT_EQ(published, (std::vector<std::string>{"/out/2A0F1E0F.PKT", "/out/2A0F1E10.PKT",
                                                 "/out/2A0F1E11.PKT"}));
  for (size_t i = 0; i < 3; ++i) {
    // Publishing is a move, so the pending name is gone, and the packets keep the order in which
    // they were held.
    EXPECT_FALSE(fs_.Read(recorded[i]));
    ReadPacket p = ReadBack(fs_, published[i]);
    ASSERT_EQ(p.messages.size(), 1u);
    EXPECT_NE(p.messages[0].text.find("packet " + std::to_string(i) + "\r"), std::string::npos);
    EXPECT_EQ(p.end, PacketEnd::kEndMarker);
  }
  EXPECT_EQ(writer_.HeldPackets(), 0u);

  hold(2);
  // A callback that returns false makes the commit fail with EIO. The count of 3 below is the
  // packets published earlier, so both held ones are gone.
  EXPECT_FALSE(writer_.CommitHeld([](const std::vector<std::string>&) { return false; },
                                  &published, &error));
  EXPECT_EQ(error, EIO);
  EXPECT_EQ(fs_.ListDir("/out").size(), 3u) << "a packet whose record failed stayed";

  fs_.PutDurable("/out/TMPkt00000001.pnd", *fs_.Read("/out/2A0F1E0F.PKT"));
  // The name follows 2A0F1E11 directly: the two packets of the failed commit used up no names.
  EXPECT_EQ(writer_.PublishPending("/out/TMPkt00000001.pnd", &error),
            std::optional<std::string>("/out/2A0F1E12.PKT"));
  EXPECT_FALSE(fs_.Read("/out/TMPkt00000001.pnd"));
}

// A power cut at any step of writing a packet: whatever stands under a
// packet name afterwards is the whole packet; the temporary file left
// behind is swept; once FinishPacket has returned, the packet survives.
TEST_F(PacketWriterTest, PowerCutNeverLeavesAnIncompletePacket) {
  // Builds its own counter and writer for each run, so nothing is carried over from one simulated
  // cut to the next. With clock and chance fixed, each run takes the same steps and writes the
  // same bytes. An empty result means that a call failed.
  auto write = [](PowerCutFileSystem& fs, Clock& clock, Random& random) -> std::string {
    CollectingReporter reporter;
    SerialCounter serials(fs, reporter, "/start/TMSerial.dat", "MSGID serial file");
    PacketWriter w(fs, clock, random, serials, Settings());
    int error = 0;
    if (!w.CreatePacket("/out", kGate, kOwn, &error)) return "";
    for (const PktMessage& record : {Echomail(), Netmail()}) {
      w.BeginMessage();
      for (const std::string& line : NumberedLines(650)) w.AppendBodyLine(line);
      if (!w.WriteMessage(record, &error)) return "";
    }
    return w.FinishPacket(&error).value_or("");
  };
  auto fresh_site = [](PowerCutFileSystem& fs) {
    fs.MakeDirectory("/out");
    fs.MakeDirectory("/start");
  };
  std::string whole;
  uint64_t steps = 0;
  {
    PowerCutFileSystem fs;
    fresh_site(fs);
    std::string path = write(fs, clock_, random_);
    ASSERT_EQ(path, "/out/2A0F1E0F.PKT");
    // The uncut run gives the number of steps to try below, and its packet, read after a cut that
    // follows FinishPacket, is the one the others are compared with.
    steps = fs.steps();
    ASSERT_GT(steps, 10u);
    fs.PowerCut();
    ASSERT_TRUE(fs.Read(path));
    whole = *fs.Read(path);
    ASSERT_EQ(ReadBack(fs, path).messages.size(), 4u);
  }
  for (uint64_t n = 1; n <= steps; ++n) {
    SCOPED_TRACE("cut at step " + std::to_string(n));
    PowerCutFileSystem fs;
    fresh_site(fs);
    fs.CutAtStep(n);
    EXPECT_THROW(write(fs, clock_, random_), PowerCutNow);
    // The cut comes first, then the sweep, as at the next start. Without the sweep a leftover
    // temporary file would fail the name check. An empty directory is a valid outcome, and the
    // loop then checks nothing.
    fs.PowerCut();
    RemoveLeftoverTempPackets(fs, "/out");
    for (const std::string& name : fs.ListDir("/out")) {
      EXPECT_EQ(name, "2A0F1E0F.PKT");
      EXPECT_EQ(fs.Read("/out/" + name), whole);
    }
  }
}

TEST_F(PacketWriterTest, LeftoverSweepTakesOnlyUnlockedTempPackets) {
  fs_.PutDurable("/out/TMPkt12345678.tmp", "left by a killed run");
  fs_.PutDurable("/out/TMPkt87654321.tmp", "being written");
  fs_.LockedByOther("/out/TMPkt87654321.tmp");
  // Near misses: too few digits, other letter case, a letter among the eight digits, and an
  // unrelated name. Each must stay, since the sweep deletes files in a directory that other
  // programs use too.
  for (const char* other : {"TMPkt1234.tmp", "tmpkt11111111.TMP", "TMPkt1234567x.tmp", "a.pkt"}) {
    fs_.PutDurable(std::string("/out/") + other, "not ours");
  }
  EXPECT_EQ(RemoveLeftoverTempPackets(fs_, "/out"), 1u);
  // The listing is in byte order, so upper-case names come before lower-case ones.
  EXPECT_EQ(fs_.ListDir("/out"),
            (std::vector<std::string>{"TMPkt1234.tmp", "TMPkt1234567x.tmp", "TMPkt87654321.tmp",
                                      "a.pkt", "tmpkt11111111.TMP"}));
}

// On the real file system: the packet another writer is writing holds its
// lock, so the sweep of a second run leaves it.
TEST(PacketWriterRealFiles, SweepLeavesAPacketBeingWritten) {
  testing::ScratchDir dir;
  LinuxFileSystem fs;
  FixedClock clock(kTime);
  FixedRandom random;
  CollectingReporter reporter;
  SerialCounter serials(fs, reporter, dir / "TMSerial.dat", "MSGID serial file");
  PacketWriter writer(fs, clock, random, serials, Settings());
  int error = 0;
  ASSERT_TRUE(writer.CreatePacket(dir.path(), kGate, kOwn, &error));
  // The sweep runs in the same process as the writer, so the lock has to be respected within one
  // process as well.
  EXPECT_EQ(RemoveLeftoverTempPackets(fs, dir.path()), 0u);
  writer.BeginMessage();
  writer.AppendBodyLine("x");
  ASSERT_TRUE(writer.WriteMessage(Netmail(), &error));
  std::optional<std::string> path = writer.FinishPacket(&error);
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, dir / "2A0F1E0F.PKT");
  bool ok = false;
  EXPECT_EQ(fs.Find(dir.path(), "*", &ok), (std::vector<std::string>{"2A0F1E0F.PKT",
                                                                       "TMSerial.dat"}));
}

// A message that cannot be written is cut off again: the packet holds the
// messages before and after it, whole; a packet that cannot be finished
// is removed.
TEST(PacketWriterRealFiles, WriteFailuresLeaveNothingHalfWritten) {
  testing::ScratchDir dir;
  LinuxFileSystem real;
  FaultFileSystem fs(real);
  FixedClock clock(kTime);
  FixedRandom random;
  CollectingReporter reporter;
  // The counter works on the real file system directly, so the faults set below strike the packet
  // and not the serial file.
  SerialCounter serials(real, reporter, dir / "TMSerial.dat", "MSGID serial file");
  PacketWriter writer(fs, clock, random, serials, Settings());
  int error = 0;
  ASSERT_TRUE(writer.CreatePacket(dir.path(), kGate, kOwn, &error));
  bool ok = false;
  // Faults are set by path, so the temporary name has to be looked up while the packet is open.
  std::vector<std::string> temp = real.Find(dir.path(), "TMPkt*.tmp", &ok);
  ASSERT_EQ(temp.size(), 1u);
  auto write = [&](const std::string& subject, size_t lines) {
    PktMessage m = Netmail();
    m.subject = subject;
    writer.BeginMessage();
    for (const std::string& line : NumberedLines(static_cast<int>(lines))) {
      writer.AppendBodyLine(line);
    }
    return writer.WriteMessage(m, &error);
  };
  ASSERT_TRUE(write("before", 1));
  fs.FailAppendsAfter(temp[0], 70000);  // inside the second part
  error = 0;
  // Messages are gathered and written in large pieces: the failure shows
  // at the latest when the packet is finished, and the packet is abandoned.
  std::optional<std::string> path;
  // FinishPacket is called only if the write seemed to succeed; in both cases path stays empty
  // when the failure was noticed.
  if (write("failing", 700)) path = writer.FinishPacket(&error);
  EXPECT_FALSE(path);
  EXPECT_NE(error, 0);
  EXPECT_EQ(real.Find(dir.path(), "TMPkt*", &ok), std::vector<std::string>{});
  // Lifts the limit, since the next packet may be given the same temporary name.
  fs.FailAppendsAfter(temp[0], std::numeric_limits<size_t>::max());
  ASSERT_TRUE(writer.CreatePacket(dir.path(), kGate, kOwn, &error));
  ASSERT_TRUE(write("after", 1));
  path = writer.FinishPacket(&error);
  ASSERT_TRUE(path);
  ReadPacket p = ReadBack(real, *path);
  // Only the new message is there: the one called \"before\" went away with the abandoned packet,
  // and the same writer can be used again.
  ASSERT_EQ(p.messages.size(), 1u);
  EXPECT_EQ(p.messages[0].subject, "after");
  EXPECT_EQ(p.end, PacketEnd::kEndMarker);
  EXPECT_EQ(writer.PacketLength(), 0u);

  ASSERT_TRUE(writer.CreatePacket(dir.path(), kGate, kOwn, &error));
  ASSERT_TRUE(write("never delivered", 1));
  temp = real.Find(dir.path(), "TMPkt*.tmp", &ok);
  ASSERT_EQ(temp.size(), 1u);
  // Here the bytes are written without trouble and only making them durable fails. FinishPacket
  // must then fail too, leaving neither a temporary file nor a packet name, while the earlier
  // packet stays.
  fs.FailSyncs(temp[0]);
  EXPECT_FALSE(writer.FinishPacket(&error));
  EXPECT_EQ(real.Find(dir.path(), "*", &ok),
            (std::vector<std::string>{"2A0F1E0F.PKT", "TMSerial.dat"}));
}

}  // namespace
}  // namespace tarnmere
