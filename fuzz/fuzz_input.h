// Cuts a fuzz input into the fields a target needs: little-endian numbers
// and strings that end at a zero byte. Once the input is used up every
// field is 0 or empty, so any input, however short, makes a whole value and
// the seed files stay readable: numbers first, then texts.
#ifndef TARNMERE_FUZZ_FUZZ_INPUT_H_
#define TARNMERE_FUZZ_FUZZ_INPUT_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "soup/soup_message.h"

#include "fidonet/pkt_message.h"

namespace tarnmere::fuzz {

class FuzzInput {
 public:
  FuzzInput(const uint8_t* data, size_t size)
      : rest_(reinterpret_cast<const char*>(data), size) {}

  uint8_t Byte() {
    if (rest_.empty()) return 0;
    uint8_t b = static_cast<uint8_t>(rest_[0]);
    rest_.remove_prefix(1);
    return b;
  }
  uint16_t U16() {
    uint16_t low = Byte();
    return static_cast<uint16_t>(low | (Byte() << 8));
  }
  // The bytes up to the next zero byte, which is consumed.
  std::string String() {
    size_t end = rest_.find('\0');
    std::string out(rest_.substr(0, end));
    rest_.remove_prefix(end == std::string_view::npos ? rest_.size() : end + 1);
    return out;
  }
  std::string_view Rest() {
    std::string_view out = rest_;
    rest_ = {};
    return out;
  }

 private:
  std::string_view rest_;
};

// The lines of text split at LF, as a reader hands them on.
inline std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    size_t end = text.find('\n');
    lines.emplace_back(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  return lines;
}

// An Internet message as the SOUP reader stores it: lines (LF-ended, cut to
// 255 bytes) From, Newsgroups, To, Message-ID, Cc, Bc, Reply-To, Date,
// Organization and Subject (whole lines, header name included), then the
// other lines of the message.
inline SoupMessage ReadSoupMessage(std::string_view text) {
  std::vector<std::string> lines = SplitLines(text);
  for (std::string& line : lines) line.resize(std::min(line.size(), kSoupLineMax));
  SoupMessage message;
  size_t next = 0;
  for (std::string* field : {&message.from, &message.newsgroups, &message.to, &message.message_id,
                             &message.cc, &message.bc, &message.reply_to, &message.date,
                             &message.organization, &message.subject}) {
    if (next < lines.size()) *field = lines[next++];
  }
  message.lines.assign(lines.begin() + static_cast<std::ptrdiff_t>(next), lines.end());
  return message;
}

// A FidoNet message: the ten numbers of its addressing (origNode,
// destNode, origNet, destNet, attribute, cost, fromPoint, toPoint, fromZone,
// toZone), then toName, fromName, subject, area and dateTime as strings,
// and the rest as the text.
inline PktMessage ReadPktMessage(FuzzInput& input) {
  PktMessage m;
  m.origNode = input.U16();
  m.destNode = input.U16();
  m.origNet = input.U16();
  m.destNet = input.U16();
  m.attribute = input.U16();
  m.cost = input.U16();
  m.fromPoint = static_cast<int16_t>(input.U16());
  m.toPoint = static_cast<int16_t>(input.U16());
  m.fromZone = static_cast<int16_t>(input.U16());
  m.toZone = static_cast<int16_t>(input.U16());
  m.toName = input.String();
  m.fromName = input.String();
  m.subject = input.String();
  m.area = input.String();
  m.dateTime = input.String();
  m.text = std::string(input.Rest());
  return m;
}

// A broken invariant: reported like a sanitizer finding, so that libFuzzer
// keeps the input as a crash.
#define FUZZ_CHECK(condition)                                                        \
  do {                                                                               \
    if (!(condition)) {                                                              \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                  \
    }                                                                                \
  } while (0)

}  // namespace tarnmere::fuzz

#endif
