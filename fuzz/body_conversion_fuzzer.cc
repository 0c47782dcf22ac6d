// The body conversion of any message text. Input: the wrap column (one
// byte), a byte whose low bit turns the character mapping on, the two
// mapping strings (zero-ended; like lines of a charset file they hold no
// CR or LF), then the text. Without wrapping and mapping, the lines must be
// exactly those of the text.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_input.h"
#include "tointernet/body_conversion.h"

namespace {

constexpr size_t kPiece = 254;

// What the conversion promises without wrapping and mapping: the text up
// to its first zero byte, each CR, LF or CR LF ending one line, a long line
// in pieces of kPiece bytes, control lines left out.
std::vector<std::string> UnwrappedLines(std::string_view text) {
  text = text.substr(0, text.find('\0'));
  std::vector<std::string> out;
  while (!text.empty()) {
    size_t end = std::min(text.find_first_of("\r\n"), text.size());
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end);
    if (text.starts_with("\r\n")) text.remove_prefix(2);
    else if (!text.empty()) text.remove_prefix(1);
    do {
      std::string_view piece = line.substr(0, kPiece);
      line.remove_prefix(piece.size());
      if (!tarnmere::IsControlLine(piece)) out.emplace_back(piece);
    } while (!line.empty());
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tarnmere::fuzz::FuzzInput input(data, size);
  tarnmere::BodyOptions options;
  options.wrap_column = input.Byte();
  const bool mapping = input.Byte() & 1;
  auto mapping_line = [&input] {
    std::string line = input.String();
    std::erase_if(line, [](char c) { return c == '\r' || c == '\n'; });
    return line;
  };
  const std::string from = mapping_line();
  const std::string to = mapping_line();
  options.charset_active = mapping;
  options.charset_from = from;
  options.charset_to = to;
  const std::string_view text = input.Rest();

  std::vector<std::string> lines;
  tarnmere::ConvertBody(text, options, [&](std::string_view line) {
    FUZZ_CHECK(line.find_first_of("\r\n") == std::string_view::npos);
    FUZZ_CHECK(line.size() <= kPiece);
    lines.emplace_back(line);
  });
  if (options.wrap_column == 0 && !options.charset_active) {
    FUZZ_CHECK(lines == UnwrappedLines(text));
  }
  return 0;
}
