// Byte-string helpers shared by every component. Texts are bytes in the code
// page in which they arrive; only ASCII letters change case.
#ifndef TARNMERE_CORE_TEXT_H_
#define TARNMERE_CORE_TEXT_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace tarnmere {

std::string UpperCase(std::string_view text);
std::string LowerCase(std::string_view text);
// Blanks only (byte 32).
std::string_view TrimLeadingBlanks(std::string_view text);
std::string_view TrimTrailingBlanks(std::string_view text);
std::string_view TrimBlanks(std::string_view text);
// The first max bytes of text.
std::string Cut(std::string_view text, size_t max);
bool StartsWith(std::string_view text, std::string_view prefix);
bool Contains(std::string_view text, std::string_view part);
// The first position at or after from where text holds one of the (few)
// bytes of stops, or npos. The library's find_first_of looks each byte of
// text up in stops with a call of its own; this scans once.
size_t FindFirstOf(std::string_view text, std::string_view stops, size_t from = 0);
// Zero-padded decimal in the given number of digits.
std::string TwoDigits(int value);
// "Jan" to "Dec" for months 1 to 12 (a month outside is taken as the nearest).
std::string_view MonthAbbreviation(int month);
// "Sun" to "Sat" for the days of the week 0 to 6 (Sunday 0).
std::string_view DayAbbreviation(int weekday);
std::string PadNumber(long long value, int digits);
// Eight upper-case hexadecimal digits, leading zeros kept.
std::string EightHexDigits(uint32_t value);
// The value of a hexadecimal digit (either case), or -1.
int HexDigitValue(char c);
// Right-aligned in a field of width; wider values are kept whole.
std::string RightAlign(long long value, int width);

// text with every control byte (below 0x20 except TAB, and DEL) turned into
// a blank: what a header value may hold.
std::string BlankControls(std::string_view text);
// text fit to be shown on the console or written into a log line: every
// control byte (TAB included) and every C1 control in its UTF-8 form
// (0xC2 0x80 to 0xC2 0x9F, which terminals obey like ESC) becomes a blank.
// Texts that come from messages pass through this before they are shown.
std::string Displayable(std::string_view text);

}  // namespace tarnmere

#endif
