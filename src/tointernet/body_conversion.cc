#include "tointernet/body_conversion.h"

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

}  // namespace

bool IsControlLine(std::string_view line) {
  if (line.find('\x01') != std::string_view::npos) return true;
  for (std::string_view start : {"SEEN-BY:", "TO: ", "To: ", "to: ", " * Origin: ", "PATH "}) {
    if (StartsWith(line, start)) return true;
  }
  // Kludges whose 0x01 was replaced by another character.
  std::string_view rest = line.size() > 1 ? line.substr(1) : std::string_view();
  for (std::string_view kludge : {"FMPT", "TOPT", "REPLY", "MSGID"}) {
    if (StartsWith(rest, kludge)) return true;
  }
  return false;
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
  std::string line;
  while (pos < end) {
    line.clear();
    if (!IsLineEnd(text[pos])) {
      line.push_back(text[pos++]);
      while (pos < end && !IsLineEnd(text[pos]) && line.size() < kLongestPiece &&
             !(options.wrap_column != 0 && line.size() >= options.wrap_column &&
               text[pos] == ' ')) {
        line.push_back(text[pos++]);
      }
      // A piece cut short keeps the character it stopped at: the blank at a
      // wrap point, or one more character of an over-long line.
      if (pos < end && !IsLineEnd(text[pos])) line.push_back(text[pos++]);
      while (utf8 && pos < end && IsUtf8Continuation(text[pos])) line.push_back(text[pos++]);
    }
    // The line end right after a piece ends that piece; it adds no empty line.
    SkipLineEnd(text, end, &pos);

    if (IsControlLine(line)) continue;
    if (options.charset_active) MapCharset(&line, options.charset_from, options.charset_to);
    if (!options.source_charset.empty()) {
      if (std::optional<std::string> converted =
              ConvertCharset(line, options.source_charset, "UTF-8", false)) {
        line = std::move(*converted);
      }
    }
    emit(line);
  }
}

}  // namespace tarnmere
