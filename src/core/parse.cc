/*
 * Turns the text of configuration lines into numbers, FidoNet addresses, values and directory
 * names. ConvertNumber does the strict parsing; ParseNumber and ParseNumberQuiet keep its low 16
 * bits and put 0 for a bad number. ParseFidoAddress cuts its text at the separators and hands each
 * piece to ParseNumber, so a bad piece costs a warning and not the whole address.
 */
#include "core/parse.h"

#include "core/text.h"

namespace tarnmere {

std::optional<int32_t> ConvertNumber(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  int base = 10;
  if (i < text.size() && text[i] == '$') {
    base = 16;
    ++i;
  }
  if (i >= text.size()) return std::nullopt;
  int64_t value = 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    const int digit = HexDigitValue(c);
    if (digit < 0 || digit >= base) return std::nullopt;
    // The range is checked after each digit, so value stays below 2^36 here and cannot overflow,
    // however long the text is.
    value = value * base + digit;
    // Hex spells the 32-bit pattern (as "$FFFFFFFF" is -1); decimal must fit.
    if (base == 16 ? value > 0xFFFFFFFFLL : value > 0x80000000LL) return std::nullopt;
  }
  // The loop lets 2147483648 through for the sake of -2147483648; without the minus sign it is
  // refused here.
  if (base == 10 && !negative && value > 0x7FFFFFFFLL) return std::nullopt;
  uint32_t bits = static_cast<uint32_t>(value);
  // Unsigned negation is defined for 0x80000000 too, where negating an int32_t would overflow.
  if (negative) bits = 0u - bits;
  return static_cast<int32_t>(bits);
}

uint16_t ParseNumber(std::string_view text, Reporter& reporter) {
  auto v = ConvertNumber(text);
  if (!v) {
    reporter.Warn("General.Number: Error in " + std::string(text));
    return 0;
  }
  // Larger numbers wrap without a warning: 65537 gives 1, and -1 gives 65535.
  return static_cast<uint16_t>(static_cast<uint32_t>(*v) & 0xFFFF);
}

uint16_t ParseNumberQuiet(std::string_view text) {
  auto v = ConvertNumber(text);
  return v ? static_cast<uint16_t>(static_cast<uint32_t>(*v) & 0xFFFF) : 0;
}

// "2:240/100.5" gives zone 2, net 240, node 100 and point 5. Absent parts raise no warning:
// "240/100" gets zone 2 and point 0.
FidoAddress ParseFidoAddress(std::string_view text, Reporter& reporter) {
  FidoAddress a;
  size_t colon = text.find(':');
  size_t slash = text.find('/');
  a.zone = colon == std::string_view::npos
               ? 2
               : ParseNumber(TrimLeadingBlanks(text.substr(0, colon)), reporter);
  if (slash != std::string_view::npos && (colon == std::string_view::npos || colon < slash)) {
    size_t net_start = colon == std::string_view::npos ? 0 : colon + 1;
    a.net = ParseNumber(text.substr(net_start, slash - net_start), reporter);
  } else {
    a.net = 0;
  }
  if (slash != std::string_view::npos) {
    std::string_view rest = text.substr(slash + 1);
    size_t end = rest.find_first_of(". ");
    a.node = ParseNumber(TrimLeadingBlanks(rest.substr(0, end)), reporter);
  } else {
    a.node = 0;
  }
  size_t dot = text.find('.');
  if (dot != std::string_view::npos) {
    std::string_view rest = text.substr(dot + 1);
    size_t end = rest.find_first_of(" @");
    a.point = ParseNumber(TrimTrailingBlanks(rest.substr(0, end)), reporter);
  } else {
    a.point = 0;
  }
  return a;
}

std::string ExtractValue(std::string_view line) {
  if (line.size() <= 2) return "";
  return std::string(TrimLeadingBlanks(line.substr(2)));
}

std::string AddTrailingSeparator(std::string_view dir) {
  std::string out(dir);
  if (out.empty() || out.back() != '/') out.push_back('/');
  return out;
}

std::string RemoveTrailingSeparator(std::string_view dir) {
  std::string out(dir);
  if (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

}  // namespace tarnmere
