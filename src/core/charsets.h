// Character sets between the FidoNet side (CHRS kludges, the H setting) and
// the Internet side (MIME charset names, the J setting), converted with the
// C library's iconv.
#ifndef TARNMERE_CORE_CHARSETS_H_
#define TARNMERE_CORE_CHARSETS_H_

#include <optional>
#include <string>
#include <string_view>

namespace tarnmere {

// iconv's name for a charset named by a FidoNet CHRS, CHARSET or CODEPAGE
// kludge or by a MIME charset parameter ("IBMPC" -> "CP437", "CP866",
// "LATIN-1" -> "ISO-8859-1", "UTF-8", "koi8-r", ...), matched without regard
// to letter case; nullopt when the name is unknown.
std::optional<std::string> IconvCharsetName(std::string_view name);

// True when name is a name of UTF-8.
bool IsUtf8Charset(std::string_view name);

// The CHRS kludge value for the charset H names: "CP866 2", "UTF-8 4".
std::string ChrsKludgeValue(std::string_view charset);

// Converts text from one charset to another. Bytes that cannot be
// converted become "?" (after transliteration, when asked for); *lossless
// tells whether every byte was converted as it stood. nullopt when iconv
// knows either charset not.
std::optional<std::string> ConvertCharset(std::string_view text, std::string_view from,
                                          std::string_view to, bool transliterate,
                                          bool* lossless = nullptr);

}  // namespace tarnmere

#endif
