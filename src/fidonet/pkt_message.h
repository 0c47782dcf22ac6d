// PktMessage: one FidoNet message as the packet reader delivers it and as
// the packet writer takes it. The reader fills it from the packed message
// and the kludge lines of its text; the gateways read it.
#ifndef TARNMERE_FIDONET_PKT_MESSAGE_H_
#define TARNMERE_FIDONET_PKT_MESSAGE_H_

#include <cstdint>
#include <string>

namespace tarnmere {

struct PktMessage {
  // The addressing record shared by reader and writer.
  int16_t fromPoint = 0;
  int16_t toPoint = 0;
  int16_t fromZone = 2;  // a message without MSGID is taken to come from zone 2
  int16_t toZone = 0;
  std::string toName;    // at most 35 bytes
  std::string fromName;  // at most 35 bytes
  std::string subject;   // at most 71 bytes
  std::string area;      // echomail area; empty for netmail

  // The packed-message header fields, as they stand in the packet.
  uint16_t origNode = 0;
  uint16_t destNode = 0;
  uint16_t origNet = 0;
  uint16_t destNet = 0;
  uint16_t attribute = 0;
  uint16_t cost = 0;

  std::string dateTime;  // at most 19 bytes
  // The raw text without the area line and without its ending zero byte;
  // kludge, tear, origin and SEEN-BY lines are still in it.
  std::string text;
  // The charset the text's CHRS kludge names, without its level ("CP866");
  // a CHARSET or CODEPAGE kludge of older software counts when there is no
  // CHRS ("CODEPAGE: 866" gives "CP866"). Empty when the text names none.
  std::string charset;

  // `ClearMessage`: strings empty, points and toZone 0, fromZone 2.
  void Clear() { *this = PktMessage(); }

  bool operator==(const PktMessage&) const = default;
};

}  // namespace tarnmere

#endif
