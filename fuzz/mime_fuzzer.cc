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

  const tarnmere::SoupMessage message = tarnmere::fuzz::ReadSoupMessage(input.Rest());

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
