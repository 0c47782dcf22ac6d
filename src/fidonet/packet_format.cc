/*
 * Translates packet and message headers between structs and their fixed byte layout, and writes
 * whole packed messages. Each decoder checks the length once and then reads at fixed offsets; each
 * encoder appends the same fields in the same order, so position alone identifies a field. A field
 * added, dropped or moved on one side must change on the other as well. Values are carried over
 * unjudged: dates, types and zones are not checked here.
 */
#include "fidonet/packet_format.h"

#include "core/bytes.h"

namespace tarnmere {

namespace {

// Reads without a length check of its own; the caller has made sure that offset lies inside in.
uint8_t GetByte(std::string_view in, size_t offset) { return static_cast<uint8_t>(in[offset]); }

void PutByte(std::string* out, uint8_t v) { out->push_back(static_cast<char>(v)); }

}  // namespace

std::optional<PacketHeader> DecodePacketHeader(std::string_view bytes) {
  // The last field starts at 54 and takes 4 bytes, so this one test covers every read below. Bytes
  // after the header are ignored.
  if (bytes.size() < kPacketHeaderSize) return std::nullopt;
  PacketHeader h;
  h.origNode = GetLe16(bytes, 0);
  h.destNode = GetLe16(bytes, 2);
  h.year = GetLe16(bytes, 4);
  h.month = GetLe16(bytes, 6);
  h.day = GetLe16(bytes, 8);
  h.hour = GetLe16(bytes, 10);
  h.minute = GetLe16(bytes, 12);
  h.second = GetLe16(bytes, 14);
  h.baud = GetLe16(bytes, 16);
  h.packetType = GetLe16(bytes, 18);
  h.origNet = GetLe16(bytes, 20);
  h.destNet = GetLe16(bytes, 22);
  h.productCodeLow = GetByte(bytes, 24);
  h.revisionMajor = GetByte(bytes, 25);
  // All eight bytes are copied, zeros included, so the password need not end in a zero and encodes
  // back unchanged.
  for (size_t i = 0; i < h.password.size(); ++i) h.password[i] = bytes[26 + i];
  h.qOrigZone = GetLe16(bytes, 34);
  h.qDestZone = GetLe16(bytes, 36);
  h.auxNet = GetLe16(bytes, 38);
  h.capWordCopy = GetLe16(bytes, 40);
  h.productCodeHigh = GetByte(bytes, 42);
  h.revisionMinor = GetByte(bytes, 43);
  h.capWord = GetLe16(bytes, 44);
  h.origZone = GetLe16(bytes, 46);
  h.destZone = GetLe16(bytes, 48);
  h.origPoint = GetLe16(bytes, 50);
  h.destPoint = GetLe16(bytes, 52);
  h.productData = GetLe32(bytes, 54);
  return h;
}

std::string EncodePacketHeader(const PacketHeader& h) {
  std::string out;
  out.reserve(kPacketHeaderSize);
  // The order of these calls is the layout: a swapped pair still gives 58 bytes but puts both
  // values at the wrong offsets.
  PutLe16(&out, h.origNode);
  PutLe16(&out, h.destNode);
  PutLe16(&out, h.year);
  PutLe16(&out, h.month);
  PutLe16(&out, h.day);
  PutLe16(&out, h.hour);
  PutLe16(&out, h.minute);
  PutLe16(&out, h.second);
  PutLe16(&out, h.baud);
  PutLe16(&out, h.packetType);
  PutLe16(&out, h.origNet);
  PutLe16(&out, h.destNet);
  PutByte(&out, h.productCodeLow);
  PutByte(&out, h.revisionMajor);
  out.append(h.password.data(), h.password.size());
  PutLe16(&out, h.qOrigZone);
  PutLe16(&out, h.qDestZone);
  PutLe16(&out, h.auxNet);
  PutLe16(&out, h.capWordCopy);
  PutByte(&out, h.productCodeHigh);
  PutByte(&out, h.revisionMinor);
  PutLe16(&out, h.capWord);
  PutLe16(&out, h.origZone);
  PutLe16(&out, h.destZone);
  PutLe16(&out, h.origPoint);
  PutLe16(&out, h.destPoint);
  PutLe32(&out, h.productData);
  return out;
}

FidoAddress PacketOrigin(const PacketHeader& h) {
  // The zone comes from offset 34, not from origZone at 46, so a packet that fills in only the
  // later position shows zone 0 here.
  return FidoAddress{h.qOrigZone, h.origNet, h.origNode, h.origPoint};
}

FidoAddress PacketDestination(const PacketHeader& h) {
  return FidoAddress{h.qDestZone, h.destNet, h.destNode, h.destPoint};
}

std::string FormatOrigin(const PacketHeader& h) { return PacketOrigin(h).ToString(); }

std::string FormatDestination(const PacketHeader& h) { return PacketDestination(h).ToString(); }

std::optional<PackedMessageHeader> DecodePackedMessageHeader(std::string_view bytes) {
  if (bytes.size() < kPackedHeaderSize) return std::nullopt;
  PackedMessageHeader h;
  h.messageType = GetLe16(bytes, 0);
  h.origNode = GetLe16(bytes, 2);
  h.destNode = GetLe16(bytes, 4);
  h.origNet = GetLe16(bytes, 6);
  h.destNet = GetLe16(bytes, 8);
  h.attribute = GetLe16(bytes, 10);
  h.cost = GetLe16(bytes, 12);
  return h;
}

std::string EncodePackedMessageHeader(const PackedMessageHeader& h) {
  std::string out;
  out.reserve(kPackedHeaderSize);
  PutLe16(&out, h.messageType);
  PutLe16(&out, h.origNode);
  PutLe16(&out, h.destNode);
  PutLe16(&out, h.origNet);
  PutLe16(&out, h.destNet);
  PutLe16(&out, h.attribute);
  PutLe16(&out, h.cost);
  return out;
}

std::string EncodePackedMessage(const PktMessage& m) {
  std::string out;
  AppendPackedMessage(m, &out);
  return out;
}

void AppendPackedMessage(const PktMessage& m, std::string* out) {
  // messageType is not set from m: it keeps its default, kPackedMessageType.
  PackedMessageHeader h;
  h.origNode = m.origNode;
  h.destNode = m.destNode;
  h.origNet = m.origNet;
  h.destNet = m.destNet;
  h.attribute = m.attribute;
  h.cost = m.cost;
  out->append(EncodePackedMessageHeader(h));
  // The strings have no length fields, so their order and the zero after each are all that
  // separates them. An empty string still gets its zero: a message with five empty strings takes
  // 14 + 5 = 19 bytes.
  for (const std::string* field : {&m.dateTime, &m.toName, &m.fromName, &m.subject, &m.text}) {
    out->append(*field);
    out->push_back('\0');
  }
}

}  // namespace tarnmere
