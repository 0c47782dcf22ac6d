// Character sets between the FidoNet side (CHRS kludges, the H setting) and
// the Internet side (MIME charset names, the J setting), converted with the
// C library's iconv.
#ifndef TARNMERE_CORE_CHARSETS_H_
#define TARNMERE_CORE_CHARSETS_H_

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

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

// The same conversions for a whole run: the iconv conversions, the names
// iconv knows and the transliteration locales are opened once and kept.
// Opening a conversion loads a module of the C library and closing the
// last one unloads it again, which per line or message costs far more than
// converting the text.
class CharsetConverter {
 public:
  CharsetConverter();
  ~CharsetConverter();
  CharsetConverter(const CharsetConverter&) = delete;
  CharsetConverter& operator=(const CharsetConverter&) = delete;

  // As the functions of the same names above.
  std::optional<std::string> IconvName(std::string_view name);
  std::optional<std::string> Convert(std::string_view text, std::string_view from,
                                     std::string_view to, bool transliterate,
                                     bool* lossless = nullptr);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tarnmere

#endif
