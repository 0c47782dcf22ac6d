// Turns the text of a FidoNet message into Internet body lines: cuts it into
// lines (optionally wrapped), drops the FidoNet control lines and maps the
// character set. Shared by fernwick and tamsweld; each writer adds its own
// line end (LF in SOUP files and UUCP jobs).
#ifndef TARNMERE_TOINTERNET_BODY_CONVERSION_H_
#define TARNMERE_TOINTERNET_BODY_CONVERSION_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/charsets.h"

namespace tarnmere {

struct BodyOptions {
  uint8_t wrap_column = 0;  // 0: no wrapping
  bool charset_active = false;
  std::string_view charset_from;
  std::string_view charset_to;
  // iconv's name of the charset the text is in, when each line is to be
  // converted to UTF-8 (after the mapping above); empty: lines stay as
  // they are. With a UTF-8 text no piece is cut inside a character.
  std::string_view source_charset;
  CharsetConverter* converter = nullptr;  // the run's; none: opened per line
};

// Calls emit once per kept line, in order. The text ends at its first zero
// byte. CR, LF and CR LF each end exactly one line, so an empty line of the
// text is an empty line here, and no line holds a CR or LF. A line longer
// than 253 characters comes in pieces of 254 (the last one shorter); with a
// wrap column, a piece also ends at the first blank after at least that many
// characters, and keeps that blank.
void ConvertBody(std::string_view text, const BodyOptions& options,
                 const std::function<void(std::string_view line)>& emit);

// True for kludge, SEEN-BY, "To: " address, origin and PATH lines.
bool IsControlLine(std::string_view line);

// Maps each character found in from to the character at the same place in
// to; a character may be mapped again by a later pair.
void MapCharset(std::string* line, std::string_view from, std::string_view to);

}  // namespace tarnmere

#endif
