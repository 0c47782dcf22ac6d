// A strict reading of the FidoNet packets a program wrote: the 58-byte
// header, every packed message with its five zero-terminated fields, and
// the packet end, with nothing after it. Anything else is a failure with a
// reason, so tests catch a damaged packet that a lenient reader would pass.
#ifndef TARNMERE_TESTS_SUPPORT_PACKET_CHECKS_H_
#define TARNMERE_TESTS_SUPPORT_PACKET_CHECKS_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fidonet/packet_format.h"

namespace tarnmere::testing {

struct StrictMessage {
  PackedMessageHeader header;
  std::string date, to, from, subject, text;

  // The text's lines, split at CR (the last CR ends the last line).
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
      size_t cr = text.find('\r', start);
      if (cr == std::string::npos) cr = text.size();
      lines.push_back(text.substr(start, cr - start));
      start = cr + 1;
    }
    return lines;
  }
  // The value of the kludge line "\x01" + name + " " (or ": "), or nullopt.
  std::optional<std::string> Kludge(std::string_view name) const {
    for (const std::string& l : Lines()) {
      if (l.size() > name.size() + 1 && l[0] == '\x01' && l.compare(1, name.size(), name) == 0) {
        size_t v = 1 + name.size();
        if (l[v] == ':') ++v;
        if (v < l.size() && l[v] == ' ') ++v;
        return l.substr(v);
      }
    }
    return std::nullopt;
  }
};

struct StrictPacket {
  PacketHeader header;
  std::vector<StrictMessage> messages;
};

// nullopt with *why set when the bytes are not one whole packet.
inline std::optional<StrictPacket> ParsePacketStrict(std::string_view bytes, std::string* why) {
  StrictPacket p;
  std::optional<PacketHeader> h = DecodePacketHeader(bytes);
  if (!h) {
    *why = "shorter than a packet header";
    return std::nullopt;
  }
  p.header = *h;
  size_t pos = kPacketHeaderSize;
  auto field = [&](std::string* out, size_t max) {
    size_t end = bytes.find('\0', pos);
    if (end == std::string_view::npos || end - pos > max) return false;
    *out = std::string(bytes.substr(pos, end - pos));
    pos = end + 1;
    return true;
  };
  while (true) {
    if (bytes.size() - pos < 2) {
      *why = "no packet end";
      return std::nullopt;
    }
    if (bytes[pos] == 0 && bytes[pos + 1] == 0) {
      if (pos + 2 != bytes.size()) {
        *why = "bytes after the packet end";
        return std::nullopt;
      }
      return p;
    }
    std::optional<PackedMessageHeader> mh = DecodePackedMessageHeader(bytes.substr(pos));
    if (!mh || mh->messageType != 2) {
      *why = "message " + std::to_string(p.messages.size() + 1) + ": not a type 2 message";
      return std::nullopt;
    }
    pos += kPackedHeaderSize;
    StrictMessage m;
    m.header = *mh;
    if (!field(&m.date, 19) || !field(&m.to, 35) || !field(&m.from, 35) ||
        !field(&m.subject, 71) || !field(&m.text, std::string::npos)) {
      *why = "message " + std::to_string(p.messages.size() + 1) + ": a field is too long or unended";
      return std::nullopt;
    }
    p.messages.push_back(std::move(m));
  }
}

}  // namespace tarnmere::testing

#endif
