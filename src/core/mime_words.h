// Header texts with characters beyond ASCII, as MIME writes them: encoded
// words ("=?utf-8?B?...?=") in header fields that are folded at 78
// characters, and the way back from encoded words to plain text.
#ifndef TARNMERE_CORE_MIME_WORDS_H_
#define TARNMERE_CORE_MIME_WORDS_H_

#include <string>
#include <string_view>
#include <vector>

#include "core/charsets.h"

namespace tarnmere {

// Longest header line we write where it can be folded, and longest encoded
// word.
inline constexpr size_t kFoldColumn = 78;
inline constexpr size_t kLongestEncodedWord = 75;

// Where in a header the text stands: unstructured text (Subject) may hold
// any ASCII word as it is; a phrase (the name before an address) may not
// hold the specials of an address, so a word with one is encoded too.
enum class HeaderTextKind { kText, kPhrase };

bool IsAscii(std::string_view text);
bool IsValidUtf8(std::string_view text);
// The first max bytes of text, less a UTF-8 character cut in two at the end.
std::string CutWholeCharacters(std::string_view text, size_t max);
// text cut to max bytes: at a byte, or, when it is UTF-8 text, before the
// first character that would not fit whole.
std::string CutText(std::string_view text, size_t max, bool utf8);

// text (in charset; UTF-8 unless told otherwise) as header words: ASCII
// words stay as they are, every run of words holding other bytes becomes
// encoded words of whole characters, at most 75 characters each. The result
// starts at column start (the length of "Subject: " on the field's first
// line) and is folded with "\n " before a word that would pass column 78,
// so that no line end ever stands inside a word. Control bytes (CR and LF
// among them) become blanks first.
std::string EncodeHeaderWords(std::string_view text, size_t start,
                              HeaderTextKind kind = HeaderTextKind::kText,
                              std::string_view charset = "utf-8");

// A whole header field: name (with its ": ") and its encoded, folded value,
// without the line end.
std::string EncodedHeaderField(std::string_view name, std::string_view text,
                               HeaderTextKind kind = HeaderTextKind::kText,
                               std::string_view charset = "utf-8");

// An address field with a name before the address: name + the name as a
// phrase (encoded where it must be) + " <" + address + ">", folded before
// the address when it would pass column 78. The address is never encoded.
std::string NamedAddressField(std::string_view name, std::string_view display_name,
                              std::string_view address, std::string_view charset = "utf-8");

// A header value with its encoded words decoded into to_charset (converted
// with transliteration; characters it cannot hold become "?"). Blanks between
// two encoded words go, as MIME asks; a word that is not a well-formed
// encoded word, or names a charset iconv does not know, stays as it is.
// Folding line ends (CR LF or LF followed by a blank) are taken out first.
// The charsets named by well-formed words that stayed as they were for that
// reason are added to *unknown_charsets, each once, when it is given.
std::string DecodeHeaderWords(std::string_view value, std::string_view to_charset,
                              std::vector<std::string>* unknown_charsets = nullptr,
                              CharsetConverter* converter = nullptr);

}  // namespace tarnmere

#endif
