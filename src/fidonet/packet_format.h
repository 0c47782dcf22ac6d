// The byte layout of a FidoNet type 2 (2+) packet as the reader and the
// writer share it: the 58-byte packet header, the 14-byte packed-message
// header and the zero-terminated strings of a packed message. The layout is
// described in packet_format.md beside this file.
//
// All codecs are pure functions over bytes; numbers are little-endian.
#ifndef TARNMERE_FIDONET_PACKET_FORMAT_H_
#define TARNMERE_FIDONET_PACKET_FORMAT_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/fido_address.h"
#include "fidonet/pkt_message.h"

namespace tarnmere {

inline constexpr size_t kPacketHeaderSize = 58;
inline constexpr size_t kPackedHeaderSize = 14;
// The reader's block of packet data.
inline constexpr size_t kPacketBlockSize = 655360;

inline constexpr uint16_t kPackedMessageType = 2;

// Longest value kept of each string of a packed message.
inline constexpr size_t kDateTimeMax = 19;
inline constexpr size_t kUserNameMax = 35;
inline constexpr size_t kSubjectMax = 71;
inline constexpr std::string_view kAreaPrefix = "AREA:";
// The area line is read into an 80-byte line buffer with room for its
// ending zero, which leaves 74 bytes of area name after "AREA:".
inline constexpr size_t kAreaLineBuffer = 80;
inline constexpr size_t kAreaNameMax = kAreaLineBuffer - 1 - kAreaPrefix.size();
static_assert(kAreaNameMax == 74);
// Bytes of a text line looked at when kludges are interpreted.
inline constexpr size_t kKludgeLineMax = 255;
inline constexpr char kKludgeMark = '\x01';

struct PacketHeader {
  uint16_t origNode = 0;
  uint16_t destNode = 0;
  uint16_t year = 0;
  uint16_t month = 0;  // 0 = January
  uint16_t day = 0;
  uint16_t hour = 0;
  uint16_t minute = 0;
  uint16_t second = 0;
  uint16_t baud = 0;
  uint16_t packetType = 0;
  uint16_t origNet = 0;
  uint16_t destNet = 0;
  uint8_t productCodeLow = 0;
  uint8_t revisionMajor = 0;
  std::array<char, 8> password{};
  uint16_t qOrigZone = 0;
  uint16_t qDestZone = 0;
  uint16_t auxNet = 0;
  uint16_t capWordCopy = 0;
  uint8_t productCodeHigh = 0;
  uint8_t revisionMinor = 0;
  uint16_t capWord = 0;
  uint16_t origZone = 0;
  uint16_t destZone = 0;
  uint16_t origPoint = 0;
  uint16_t destPoint = 0;
  uint32_t productData = 0;

  bool operator==(const PacketHeader&) const = default;
};

// Decodes the first 58 bytes; nullopt when fewer are given.
std::optional<PacketHeader> DecodePacketHeader(std::string_view bytes);
// Exactly 58 bytes.
std::string EncodePacketHeader(const PacketHeader& header);

// The packet's addresses as the reader takes them: zones from the type 2
// positions (qOrigZone, qDestZone), points from the 2+ positions.
FidoAddress PacketOrigin(const PacketHeader& header);
FidoAddress PacketDestination(const PacketHeader& header);
// zone ":" net "/" node "." point of the above.
std::string FormatOrigin(const PacketHeader& header);
std::string FormatDestination(const PacketHeader& header);

struct PackedMessageHeader {
  uint16_t messageType = kPackedMessageType;
  uint16_t origNode = 0;
  uint16_t destNode = 0;
  uint16_t origNet = 0;
  uint16_t destNet = 0;
  uint16_t attribute = 0;
  uint16_t cost = 0;

  bool operator==(const PackedMessageHeader&) const = default;
};

// Decodes the first 14 bytes; nullopt when fewer are given.
std::optional<PackedMessageHeader> DecodePackedMessageHeader(std::string_view bytes);
// Exactly 14 bytes.
std::string EncodePackedMessageHeader(const PackedMessageHeader& header);

// One whole packed message: the 14-byte header (messageType 2 and the
// header fields of message), then dateTime, toName, fromName, subject and
// text, each followed by a zero byte. The area is not written: a writer puts
// the "AREA:" line into the text itself. Fields are written as given, not
// cut and not checked for zero bytes; keeping them within their limits is
// the caller's business (tests rely on this to build damaged packets).
std::string EncodePackedMessage(const PktMessage& message);
// The same appended to *out.
void AppendPackedMessage(const PktMessage& message, std::string* out);

}  // namespace tarnmere

#endif
