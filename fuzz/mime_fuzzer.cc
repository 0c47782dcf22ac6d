// MIME decoding for holmgate on any Internet message: Content-Type and
// Content-Transfer-Encoding, quoted-printable, base64, multipart bodies,
// RFC 2047 words and the charset conversion to the FidoNet side. Input: one
// byte choosing the FidoNet charset (H) and the undeclared one (J), then
// lines (LF-ended): From, Newsgroups, To, Message-ID, Cc, Bc, Reply-To,
// Date, Organization and Subject, then the other lines of the message, cut
// to 255 bytes as the SOUP reader stores them.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/mime_words.h"
#include "fidonet/packet_format.h"
#include "fuzz_input.h"
#include "tofidonet/fido_message_builder.h"
#include "tofidonet/mime_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tarnmere::fuzz::FuzzInput input(data, size);
  static const char* const kFido[] = {"CP866", "UTF-8", "ISO-8859-1", "CP437"};
  static const char* const kInternet[] = {"US-ASCII", "UTF-8", "KOI8-R", "ISO-8859-1"};
  const uint8_t choice = input.Byte();
  tarnmere::GateConfig config;
  config.DefaultDomain = "fido.example.org";
  config.OwnAddress = {2, 280, 100, 0};
  config.GateAddress = {2, 280, 101, 0};
  config.FidoCharset = kFido[choice & 3];
  config.InternetCharset = kInternet[(choice >> 2) & 3];

  std::vector<std::string> lines = tarnmere::fuzz::SplitLines(input.Rest());
  for (std::string& line : lines) line.resize(std::min(line.size(), tarnmere::kSoupLineMax));
  tarnmere::SoupMessage message;
  size_t next = 0;
  for (std::string* field : {&message.from, &message.newsgroups, &message.to, &message.message_id,
                             &message.cc, &message.bc, &message.reply_to, &message.date,
                             &message.organization, &message.subject}) {
    if (next < lines.size()) *field = lines[next++];
  }
  message.lines.assign(lines.begin() + static_cast<std::ptrdiff_t>(next), lines.end());

  std::vector<std::string> warnings;
  const tarnmere::SoupMessage decoded =
      tarnmere::DecodeForFidoNet(message, {config.FidoCharset, config.InternetCharset}, &warnings);
  // Decoding never invents or drops a message: the header fields stay.
  FUZZ_CHECK(decoded.message_id == message.message_id);

  const tarnmere::FidoMessage built = tarnmere::BuildFidoMessage(message, config);
  for (const std::string& line : built.text_lines) {
    FUZZ_CHECK(line.size() <= 255);
    FUZZ_CHECK(line.find('\0') == std::string::npos && line.find('\r') == std::string::npos);
  }
  FUZZ_CHECK(built.record.subject.size() <= tarnmere::kSubjectMax);
  tarnmere::DecodeHeaderWords(message.subject, config.FidoCharset);
  return 0;
}
