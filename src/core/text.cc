/*
 * Changes case, trims, searches, formats numbers and blanks control bytes, one byte at a time and
 * with no state between calls. The trimming functions return views into the caller's bytes, which
 * must outlive the result; the functions that change case, cut, format numbers or blank controls
 * build new strings. Blanking replaces bytes in place, so positions in the result match those in
 * the input.
 */
#include "core/text.h"

#include <string.h>

#include <algorithm>

#include <cstdio>

namespace tarnmere {

std::string UpperCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return out;
}

std::string LowerCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

std::string_view TrimLeadingBlanks(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  return text.substr(i);
}

std::string_view TrimTrailingBlanks(std::string_view text) {
  size_t n = text.size();
  while (n > 0 && text[n - 1] == ' ') --n;
  return text.substr(0, n);
}

std::string_view TrimBlanks(std::string_view text) {
  return TrimTrailingBlanks(TrimLeadingBlanks(text));
}

std::string Cut(std::string_view text, size_t max) {
  // substr stops at the end of text, so a text shorter than max comes back whole.
  return std::string(text.substr(0, max));
}

size_t FindFirstOf(std::string_view text, std::string_view stops, size_t from) {
  if (stops.size() == 1) return text.find(stops[0], from);
  if (stops.size() == 2) {
    // Both bytes searched window by window, so a byte that never comes
    // does not make each call scan to the end of the text.
    constexpr size_t kWindow = 256;
    for (size_t at = from; at < text.size(); at += kWindow) {
      const std::string_view window = text.substr(at, kWindow);
      size_t first = window.find(stops[0]);
      // Only the bytes before the first hit are searched, so a hit here is the nearer one: with
      // stops[0] at 40 and stops[1] at 12, first becomes 12. Without a first hit, npos makes this
      // the whole window.
      const size_t second = window.substr(0, first).find(stops[1]);
      if (second != std::string_view::npos) first = second;
      if (first != std::string_view::npos) return at + first;
    }
    return std::string_view::npos;
  }
  // One table lookup per byte, whatever the number of stops. With no stops the table stays empty
  // and the result is npos.
  bool stop[256] = {};
  for (char c : stops) stop[static_cast<unsigned char>(c)] = true;
  for (size_t i = from; i < text.size(); ++i) {
    if (stop[static_cast<unsigned char>(text[i])]) return i;
  }
  return std::string_view::npos;
}

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool StartsWith(std::string_view text, std::string_view prefix) {
  // The first byte tells most lines apart without a call to memcmp.
  if (text.size() < prefix.size()) return false;
  // An empty prefix matches any text, and must be answered before the first bytes are read below.
  if (prefix.empty()) return true;
  return text[0] == prefix[0] && memcmp(text.data(), prefix.data(), prefix.size()) == 0;
}

bool Contains(std::string_view text, std::string_view part) {
  // memmem skips ahead by pairs of bytes; find stops at every occurrence
  // of the first byte, which for a part starting with a blank is every word.
  if (part.empty()) return true;
  return memmem(text.data(), text.size(), part.data(), part.size()) != nullptr;
}

std::string TwoDigits(int value) {
  // Every packet date is made of these, one date for each message written.
  if (value >= 0 && value <= 99) {
    return {static_cast<char>('0' + value / 10), static_cast<char>('0' + value % 10)};
  }
  // Values outside 0 to 99 keep all their digits: 100 gives "100" and -5 gives "-5".
  return PadNumber(value, 2);
}

std::string_view MonthAbbreviation(int month) {
  static constexpr std::string_view kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // The clamp keeps the index inside the table: month 0 gives "Jan" and 13 gives "Dec".
  return kMonths[std::clamp(month, 1, 12) - 1];
}

std::string_view DayAbbreviation(int weekday) {
  static constexpr std::string_view kDays[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  return kDays[std::clamp(weekday, 0, 6)];
}

std::string PadNumber(long long value, int digits) {
  char buf[32];
  // A minus sign counts as one of the digits: -5 in 3 digits gives "-05".
  snprintf(buf, sizeof buf, "%0*lld", digits, value);
  return buf;
}

std::string EightHexDigits(uint32_t value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out(8, '0');
  // Filled from the last digit backwards, four bits a turn: 0x1A2B gives "00001A2B". The test
  // comes before the decrement, so the unsigned index never reaches the loop body below 0.
  for (size_t i = out.size(); i-- > 0; value >>= 4) out[i] = kDigits[value & 0xF];
  return out;
}

std::string RightAlign(long long value, int width) {
  char buf[32];
  snprintf(buf, sizeof buf, "%*lld", width, value);
  return buf;
}

namespace {
// Takes an unsigned char, since a byte from 0x80 up in a signed char would be negative and pass
// for a control.
bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }
}  // namespace

std::string BlankControls(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (IsControl(static_cast<unsigned char>(c)) && c != '\t') c = ' ';
  }
  return out;
}

std::string Displayable(std::string_view text) {
  std::string out(text);
  for (size_t i = 0; i < out.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(out[i]);
    if (IsControl(c)) {
      out[i] = ' ';
    } else if (c == 0xC2 && i + 1 < out.size() &&
               (static_cast<unsigned char>(out[i + 1]) & 0xE0) == 0x80) {
      // Both bytes are blanked, so the length stays the same, and ++i steps over the second. 0xC2
      // 0xA0 and above do not match the mask and are kept.
      out[i] = ' ';
      out[++i] = ' ';
    }
  }
  return out;
}

}  // namespace tarnmere
