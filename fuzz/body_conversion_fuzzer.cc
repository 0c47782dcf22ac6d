// The body conversion of any message text. Input: the wrap column (one
// byte), a byte whose low bit turns the character mapping on, the two
// mapping strings (zero-ended; like lines of a charset file they hold no
// CR or LF), then the text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_input.h"
#include "tointernet/body_conversion.h"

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

  size_t kept = 0;
  tarnmere::ConvertBody(text, options, [&](std::string_view line) {
    FUZZ_CHECK(line.find_first_of("\r\n") == std::string_view::npos);
    FUZZ_CHECK(line.size() <= 254);
    kept += line.size();
    tarnmere::IsControlLine(line);
  });
  FUZZ_CHECK(kept <= text.size());
  return 0;
}
