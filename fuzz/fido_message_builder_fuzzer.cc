// The FidoNet message builder on any Internet message. Input: one byte
// whose low bit sets OneCcCopy, then lines (LF-ended): From, Newsgroups,
// To, Message-ID, Cc, Bc, Reply-To, Date, Organization and Subject as the
// SOUP reader stores them (whole lines, header name included), then the
// other lines of the message. Like the reader, lines are cut to 255 bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "fidonet/packet_format.h"
#include "tofidonet/fido_message_builder.h"

namespace {

// No zero byte, no CR: the promise the packet writer relies on.
bool PacketSafe(std::string_view text) {
  return text.find('\0') == std::string_view::npos && text.find('\r') == std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tarnmere::fuzz::FuzzInput input(data, size);
  tarnmere::GateConfig config;
  config.OneCcCopy = input.Byte() & 1;
  config.DefaultDomain = "fido.example.org";
  config.OwnAddress = {2, 280, 100, 0};
  config.GateAddress = {2, 280, 101, 0};
  config.MaxCrosspost = 5;

  const tarnmere::SoupMessage message = tarnmere::fuzz::ReadSoupMessage(input.Rest());

  const tarnmere::FidoMessage built = tarnmere::BuildFidoMessage(message, config);
  const tarnmere::PktMessage& r = built.record;
  FUZZ_CHECK(r.toName.size() <= tarnmere::kUserNameMax && PacketSafe(r.toName));
  FUZZ_CHECK(r.fromName.size() <= tarnmere::kUserNameMax && PacketSafe(r.fromName));
  FUZZ_CHECK(r.subject.size() <= tarnmere::kSubjectMax && PacketSafe(r.subject));
  FUZZ_CHECK(PacketSafe(r.area));
  for (const std::string& line : built.text_lines) {
    FUZZ_CHECK(line.size() <= 255 && PacketSafe(line));
  }
  FUZZ_CHECK(built.recipients.size() <= tarnmere::kRecipientListMax);
  FUZZ_CHECK(built.groups.size() <= tarnmere::kGroupListMax);
  for (const std::string& entry : built.recipients) FUZZ_CHECK(entry.size() <= tarnmere::kListEntryMax);
  for (const std::string& entry : built.groups) FUZZ_CHECK(entry.size() <= tarnmere::kListEntryMax);
  for (const std::string& line : message.lines) tarnmere::ClassifyLine(line);
  return 0;
}
