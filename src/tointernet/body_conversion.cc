#include "tointernet/body_conversion.h"

#include <algorithm>

#include "core/charsets.h"
#include "core/text.h"

namespace tarnmere {

namespace {

constexpr size_t kLongestPiece = 253;

bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

bool IsUtf8Continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Moves past one line end at pos: CR LF, CR or LF. Each ends exactly one
// line, so an empty line of the text stays an empty line of the body.
void SkipLineEnd(std::string_view text, size_t end, size_t* pos) {
  if (*pos >= end || !IsLineEnd(text[*pos])) return;
  if (text[*pos] == '\r' && *pos + 1 < end && text[*pos + 1] == '\n') ++*pos;
  ++*pos;
}

// A control line told by its first bytes (a line holding 0x01 anywhere is
// one too).
bool StartsAsControlLine(std::string_view line) {
  if (line.empty()) return false;
  // Dispatched on the first bytes: this runs for every line of a feed.
  switch (line[0]) {
    case 'S': if (StartsWith(line, "SEEN-BY:")) return true; break;
    case 'T': if (StartsWith(line, "TO: ") || StartsWith(line, "To: ")) return true; break;
    case 't': if (StartsWith(line, "to: ")) return true; break;
    case ' ': if (StartsWith(line, " * Origin: ")) return true; break;
    case 'P': if (StartsWith(line, "PATH ")) return true; break;
    default: break;
  }
  // Kludges whose 0x01 was replaced by another character.
  if (line.size() < 2) return false;
  const std::string_view rest = line.substr(1);
  switch (rest[0]) {
    case 'F': return StartsWith(rest, "FMPT");
    case 'T': return StartsWith(rest, "TOPT");
    case 'R': return StartsWith(rest, "REPLY");
    case 'M': return StartsWith(rest, "MSGID");
    default: return false;
  }
}

// The next c in text at or after from, found again only when the one
// found before lies before from (npos stays npos).
size_t NextAt(std::string_view text, char c, size_t from, size_t* found) {
  if (*found < from) *found = text.find(c, from);
  return *found;
}

}  // namespace

bool IsControlLine(std::string_view line) {
  return line.find('\x01') != std::string_view::npos || StartsAsControlLine(line);
}

void MapCharset(std::string* line, std::string_view from, std::string_view to) {
  size_t pairs = std::min(from.size(), to.size());
  for (char& c : *line) {
    for (size_t n = 0; n < pairs; ++n) {
      if (c == from[n]) c = to[n];
    }
  }
}

void ConvertBody(std::string_view text, const BodyOptions& options,
                 const std::function<void(std::string_view line)>& emit) {
  size_t end = text.find('\0');
  if (end == std::string_view::npos) end = text.size();
  size_t pos = 0;
  const bool utf8 = options.source_charset == "UTF-8";
  const bool as_is = !options.charset_active && options.source_charset.empty();
  // The kludge marker and the line ends are each searched once over the
  // whole text, not once per line: a text without LF is scanned for one
  // only once.
  const std::string_view body = text.substr(0, end);
  size_t next_soh = body.find('\x01');
  size_t next_cr = 0;
  size_t next_lf = 0;
  std::string line;
  while (pos < end) {
    std::string_view piece;
    const size_t piece_at = pos;
    if (!IsLineEnd(text[pos])) {
      // A piece runs to its line end, to 253 characters, or to a blank at
      // or beyond the wrap column, whichever comes first.
      const size_t start = pos;
      const size_t limit = std::min(end, start + kLongestPiece);
      size_t stop = std::min(NextAt(body, '\r', start + 1, &next_cr),
                             NextAt(body, '\n', start + 1, &next_lf));
      if (stop > limit) stop = limit;
      if (options.wrap_column != 0) {
        const size_t blank = text.substr(0, stop).find(
            ' ', std::max(start + 1, start + options.wrap_column));
        if (blank != std::string_view::npos) stop = blank;
      }
      pos = stop;
      // A piece cut short keeps the character it stopped at: the blank at a
      // wrap point, or one more character of an over-long line.
      if (pos < end && !IsLineEnd(text[pos])) ++pos;
      while (utf8 && pos < end && IsUtf8Continuation(text[pos])) ++pos;
      piece = text.substr(start, pos - start);
      NextAt(body, '\x01', start, &next_soh);
    }
    // The line end right after a piece ends that piece; it adds no empty line.
    SkipLineEnd(text, end, &pos);

    const bool has_soh = !piece.empty() && next_soh < piece_at + piece.size();
    if (has_soh || StartsAsControlLine(piece)) continue;
    if (as_is) {
      emit(piece);
      continue;
    }
    line.assign(piece);
    if (options.charset_active) MapCharset(&line, options.charset_from, options.charset_to);
    if (!options.source_charset.empty()) {
      std::optional<std::string> converted =
          options.converter != nullptr
              ? options.converter->Convert(line, options.source_charset, "UTF-8", false)
              : ConvertCharset(line, options.source_charset, "UTF-8", false);
      if (converted) {
        line = std::move(*converted);
      }
    }
    emit(line);
  }
}

}  // namespace tarnmere
