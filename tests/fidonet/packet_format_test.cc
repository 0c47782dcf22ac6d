/*
 * Fixes the byte layout of FidoNet packet headers and packed messages, whose 16-bit fields are
 * stored low byte first. Decoded fields and encoded bytes are compared with literal values, since
 * a round trip alone would miss an offset that both directions get wrong in the same way. A header
 * one byte too short gives an empty optional.
 */
#include "fidonet/packet_format.h"

#include <gtest/gtest.h>

#include <string>

namespace tarnmere {
namespace {

// Byte i of the header holds i + 1, so every field shows which bytes it
// came from and in which order.
std::string CountingBytes(size_t n) {
  std::string bytes;
  for (size_t i = 0; i < n; ++i) bytes.push_back(static_cast<char>(i + 1));
  return bytes;
}

TEST(PacketFormatTest, DecodesEveryHeaderFieldFromItsOffset) {
  std::optional<PacketHeader> h = DecodePacketHeader(CountingBytes(kPacketHeaderSize));
  ASSERT_TRUE(h.has_value());
  // Bytes 0 and 1 hold 01 and 02, and the first is the low one: 0x0201.
  EXPECT_EQ(h->origNode, 0x0201);
  EXPECT_EQ(h->destNode, 0x0403);
  EXPECT_EQ(h->year, 0x0605);
  EXPECT_EQ(h->month, 0x0807);
  EXPECT_EQ(h->day, 0x0A09);
  EXPECT_EQ(h->hour, 0x0C0B);
  EXPECT_EQ(h->minute, 0x0E0D);
  EXPECT_EQ(h->second, 0x100F);
  EXPECT_EQ(h->baud, 0x1211);
  EXPECT_EQ(h->packetType, 0x1413);
  EXPECT_EQ(h->origNet, 0x1615);
  EXPECT_EQ(h->destNet, 0x1817);
  EXPECT_EQ(h->productCodeLow, 0x19);
  EXPECT_EQ(h->revisionMajor, 0x1A);
  // The length is given because the password fills its 8 bytes and no terminating zero follows.
  EXPECT_EQ(std::string(h->password.data(), 8), "\x1B\x1C\x1D\x1E\x1F\x20\x21\x22");
  EXPECT_EQ(h->qOrigZone, 0x2423);
  EXPECT_EQ(h->qDestZone, 0x2625);
  EXPECT_EQ(h->auxNet, 0x2827);
  // This word and capWord below are not byte-swapped copies of each other, yet the header decodes:
  // comparing the two is left to the caller.
  EXPECT_EQ(h->capWordCopy, 0x2A29);
  EXPECT_EQ(h->productCodeHigh, 0x2B);
  EXPECT_EQ(h->revisionMinor, 0x2C);
  EXPECT_EQ(h->capWord, 0x2E2D);
  EXPECT_EQ(h->origZone, 0x302F);
  EXPECT_EQ(h->destZone, 0x3231);
  EXPECT_EQ(h->origPoint, 0x3433);
  EXPECT_EQ(h->destPoint, 0x3635);
  EXPECT_EQ(h->productData, 0x3A393837u);

  // A byte that decoding dropped, or that encoding put elsewhere, would show as a difference here.
  EXPECT_EQ(EncodePacketHeader(*h), CountingBytes(kPacketHeaderSize));
  EXPECT_FALSE(DecodePacketHeader(CountingBytes(kPacketHeaderSize - 1)).has_value());
}

TEST(PacketFormatTest, HeaderEncodeThenDecodeIsIdentity) {
  PacketHeader h;
  h.origNode = 5;
  h.destNode = 0xFFFF;
  h.year = 2026;
  h.month = 11;
  h.baud = 9600;
  h.packetType = 2;
  h.origNet = 240;
  h.destNet = 0x8001;
  h.productCodeLow = 0xFE;
  h.password = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
  h.qOrigZone = h.origZone = 2;
  h.qDestZone = h.destZone = 0x1234;
  h.capWordCopy = 0x0100;
  h.revisionMinor = 43;
  h.capWord = 0x0001;
  h.destPoint = 7;
  // Each of these four bytes is above 0x7F, so one widened as a signed char would spoil the bytes
  // above it.
  h.productData = 0xDEADBEEF;
  std::string bytes = EncodePacketHeader(h);
  ASSERT_EQ(bytes.size(), kPacketHeaderSize);
  // The capability word and its byte-swapped copy, as a type 2+ reader
  // checks them.
  EXPECT_EQ(bytes.substr(40, 2), std::string("\x00\x01", 2));
  // capWord 0x0001 gives 01 00 here and capWordCopy 0x0100 gives 00 01 at offset 40. The encoder
  // writes both as they are set, so whoever fills the header must swap the copy.
  EXPECT_EQ(bytes.substr(44, 2), std::string("\x01\x00", 2));
  EXPECT_EQ(DecodePacketHeader(bytes), h);
}

TEST(PacketFormatTest, AddressesComeFromTheTypeTwoZonesAndThePoints) {
  PacketHeader h;
  h.qOrigZone = 1;
  // A 9 in a result would mean that the zone came from origZone or destZone instead of qOrigZone
  // or qDestZone.
  h.origZone = 9;
  h.origNet = 100;
  h.origNode = 2;
  h.origPoint = 3;
  h.qDestZone = 2;
  h.destZone = 9;
  h.destNet = 240;
  h.destNode = 5;
  h.destPoint = 0;
  EXPECT_EQ(FormatOrigin(h), "1:100/2.3");
  EXPECT_EQ(FormatDestination(h), "2:240/5.0");
  EXPECT_EQ(PacketDestination(h), (FidoAddress{2, 240, 5, 0}));
}

TEST(PacketFormatTest, PackedMessageLayout) {
  PktMessage m;
  m.origNode = 0x0102;
  m.destNode = 3;
  m.origNet = 0x0405;
  m.destNet = 6;
  m.attribute = 0x0101;
  m.cost = 5;
  m.dateTime = "01 Jan 26  12:00:00";
  m.toName = "All";
  m.fromName = "Joe";
  m.subject = "Hi";
  m.text = "AREA:X\rBody\r";
  // The area must not reach the packed bytes; only the AREA line inside the text names it there.
  m.area = "ignored";
  // Seven words: the message type 2, then both nodes ahead of both nets, the attribute and the
  // cost. The length is passed because the first zero byte would otherwise end the string.
  std::string want("\x02\x00\x02\x01\x03\x00\x05\x04\x06\x00\x01\x01\x05\x00", 14);
  const char kStrings[] = "01 Jan 26  12:00:00\0All\0Joe\0Hi\0AREA:X\rBody\r";
  want.append(kStrings, sizeof(kStrings));  // with the array's final zero byte
  EXPECT_EQ(EncodePackedMessage(m), want);

  // The strings still follow the 14 header bytes here, so decoding has to accept longer input and
  // leave the rest alone.
  std::optional<PackedMessageHeader> h = DecodePackedMessageHeader(want);
  ASSERT_TRUE(h.has_value());
  EXPECT_EQ(h->messageType, 2);
  EXPECT_EQ(h->origNode, 0x0102);
  EXPECT_EQ(h->origNet, 0x0405);
  EXPECT_EQ(h->attribute, 0x0101);
  EXPECT_EQ(EncodePackedMessageHeader(*h), want.substr(0, 14));
  EXPECT_FALSE(DecodePackedMessageHeader(want.substr(0, 13)).has_value());
}

}  // namespace
}  // namespace tarnmere
