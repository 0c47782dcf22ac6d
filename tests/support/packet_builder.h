// Builds the bytes of FidoNet packets for tests: a header with origin and
// destination address, then messages with names, subject and text, then the
// end marker. Fields are written as given (not cut), so tests can build
// over-long and damaged packets too.
//
//   std::string bytes = PacketBuilder()
//                           .Destination({2, 240, 5, 0})
//                           .Netmail("UUCP", "Joe User", "Hi", "To: a@b.c\rText\r")
//                           .Bytes();
#ifndef TARNMERE_TESTS_SUPPORT_PACKET_BUILDER_H_
#define TARNMERE_TESTS_SUPPORT_PACKET_BUILDER_H_

#include <fstream>
#include <string>
#include <string_view>

#include "core/fido_address.h"
#include "fidonet/packet_format.h"
#include "fidonet/pkt_message.h"

namespace tarnmere::fixtures {

class PacketBuilder {
 public:
  PacketBuilder() {
    header_.year = 2026;
    header_.day = 1;
    header_.packetType = 2;
    header_.productCodeLow = 0xFE;
    Origin({2, 240, 1, 0});
    Destination({2, 240, 5, 0});
  }

  // Sets both zone positions, net, node and point.
  PacketBuilder& Origin(const FidoAddress& a) {
    header_.qOrigZone = header_.origZone = a.zone;
    header_.origNet = a.net;
    header_.origNode = a.node;
    header_.origPoint = a.point;
    return *this;
  }
  PacketBuilder& Destination(const FidoAddress& a) {
    header_.qDestZone = header_.destZone = a.zone;
    header_.destNet = a.net;
    header_.destNode = a.node;
    header_.destPoint = a.point;
    return *this;
  }
  // Any other header field.
  PacketHeader& header() { return header_; }

  // A message addressed from the packet's origin to its destination, with
  // the private bit set; text is the raw text (CR line ends, kludges).
  PacketBuilder& Netmail(std::string_view to, std::string_view from, std::string_view subject,
                         std::string_view text) {
    PktMessage m = Addressed(to, from, subject);
    m.attribute = 1;
    m.text = std::string(text);
    return Message(m);
  }
  // The text gets the line "AREA:" + area in front.
  PacketBuilder& Echomail(std::string_view area, std::string_view to, std::string_view from,
                          std::string_view subject, std::string_view text) {
    PktMessage m = Addressed(to, from, subject);
    m.text = std::string(kAreaPrefix) + std::string(area) + "\r" + std::string(text);
    return Message(m);
  }
  // A message as given: packed-header fields, dateTime, names, subject and
  // text of m (m.area is not written).
  PacketBuilder& Message(const PktMessage& m) {
    body_ += EncodePackedMessage(m);
    return *this;
  }
  // Bytes placed as they are, e.g. garbage between messages.
  PacketBuilder& Raw(std::string_view bytes) {
    body_.append(bytes);
    return *this;
  }

  // Offset in the packet where the next message would start.
  size_t size() const { return kPacketHeaderSize + body_.size(); }

  std::string Bytes(bool end_marker = true) const {
    std::string out = EncodePacketHeader(header_) + body_;
    if (end_marker) out.append(2, '\0');
    return out;
  }
  bool WriteTo(const std::string& path, bool end_marker = true) const {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::string bytes = Bytes(end_marker);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out.flush());
  }

 private:
  PktMessage Addressed(std::string_view to, std::string_view from, std::string_view subject) const {
    PktMessage m;
    m.origNode = header_.origNode;
    m.origNet = header_.origNet;
    m.destNode = header_.destNode;
    m.destNet = header_.destNet;
    m.dateTime = "01 Jan 26  12:00:00";
    m.toName = std::string(to);
    m.fromName = std::string(from);
    m.subject = std::string(subject);
    return m;
  }

  PacketHeader header_;
  std::string body_;
};

}  // namespace tarnmere::fixtures

#endif
