// An Internet message made FidoNet text in one charset, before the line
// classification of the message builder sees it: the MIME body decoded (its
// transfer encoding undone, of a multipart the first text/plain part kept
// and every other part named in one line), encoded words in the header
// fields decoded, and every text converted to the FidoNet charset.
#ifndef TARNMERE_TOFIDONET_MIME_TEXT_H_
#define TARNMERE_TOFIDONET_MIME_TEXT_H_

#include <string>
#include <string_view>
#include <vector>

#include "soup/soup_message.h"

#include "core/charsets.h"

namespace tarnmere {

struct TextCharsets {
  std::string fido;      // what the FidoNet side reads (H)
  std::string internet;  // what a text that declares no charset is taken to be (J)
  CharsetConverter* converter = nullptr;  // the run's; none: opened per text
};

// The message with the same header fields and lines, decoded and converted:
// header lines (Content- headers and their folded continuations aside) as
// they were but converted, the empty line, then the text. What cannot be
// decoded or converted (an unknown charset, bad base64 or quoted-printable,
// bytes that are not in their charset) is said in *warnings, one short
// text each, and passes as it stands.
SoupMessage DecodeForFidoNet(const SoupMessage& message, const TextCharsets& charsets,
                             std::vector<std::string>* warnings);

// The line that names a part not carried: "[name, type, size bytes, not
// carried]".
std::string PartNotCarriedLine(std::string_view name, std::string_view media_type, size_t size);

}  // namespace tarnmere

#endif
