#include "core/mime_words.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "core/charsets.h"
#include "core/text.h"

namespace tarnmere {

namespace {

constexpr std::string_view kBase64 =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kHexDigits = "0123456789ABCDEF";

bool IsUtf8Continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Bytes of the character at pos: a whole UTF-8 sequence when one stands
// there, else the one byte.
size_t CharacterLength(std::string_view text, size_t pos) {
  unsigned char lead = static_cast<unsigned char>(text[pos]);
  size_t length = lead >= 0xF0 && lead < 0xF8 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 1;
  if (lead >= 0xF8) length = 1;
  if (pos + length > text.size()) return 1;
  for (size_t n = 1; n < length; ++n) {
    if (!IsUtf8Continuation(static_cast<unsigned char>(text[pos + n]))) return 1;
  }
  return length;
}

// A byte that the Q encoding may write as it is, in a phrase as well as in
// unstructured text.
bool IsQLiteral(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '!' ||
         c == '*' || c == '+' || c == '-' || c == '/';
}

size_t QLength(std::string_view bytes) {
  size_t n = 0;
  for (char c : bytes) n += (IsQLiteral(c) || c == ' ') ? 1 : 3;
  return n;
}

size_t BLength(size_t bytes) { return (bytes + 2) / 3 * 4; }

std::string QEncode(std::string_view bytes) {
  std::string out;
  for (char c : bytes) {
    if (IsQLiteral(c)) {
      out.push_back(c);
    } else if (c == ' ') {
      out.push_back('_');
    } else {
      unsigned char u = static_cast<unsigned char>(c);
      out.push_back('=');
      out.push_back(kHexDigits[u >> 4]);
      out.push_back(kHexDigits[u & 0x0F]);
    }
  }
  return out;
}

std::string BEncode(std::string_view bytes) {
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    uint32_t group = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) group |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) group |= static_cast<unsigned char>(bytes[i + 2]);
    out.push_back(kBase64[(group >> 18) & 0x3F]);
    out.push_back(kBase64[(group >> 12) & 0x3F]);
    out.push_back(i + 1 < bytes.size() ? kBase64[(group >> 6) & 0x3F] : '=');
    out.push_back(i + 2 < bytes.size() ? kBase64[group & 0x3F] : '=');
  }
  return out;
}

bool IsPhraseSpecial(char c) {
  return std::string_view("()<>[]:;@\\,.\"").find(c) != std::string_view::npos;
}

// A word that cannot stand in the header as it is.
bool NeedsEncoding(std::string_view word, HeaderTextKind kind) {
  if (!IsAscii(word)) return true;
  // A plain word that looks like an encoded word would be decoded.
  if (word.find("=?") != std::string_view::npos) return true;
  return kind == HeaderTextKind::kPhrase && std::any_of(word.begin(), word.end(), IsPhraseSpecial);
}

std::vector<std::string_view> SplitAtBlanks(std::string_view text) {
  std::vector<std::string_view> words;
  size_t pos = 0;
  for (;;) {
    size_t blank = text.find(' ', pos);
    words.push_back(text.substr(pos, blank == std::string_view::npos ? blank : blank - pos));
    if (blank == std::string_view::npos) return words;
    pos = blank + 1;
  }
}

// Lays words out on folded lines.
class FoldedWriter {
 public:
  explicit FoldedWriter(size_t start) : column_(start) {}

  // Room on the current line for a word that follows.
  size_t Room() const {
    size_t used = column_ + (first_ ? 0 : 1);
    return used < kFoldColumn ? kFoldColumn - used : 0;
  }
  bool CanFold() const { return !first_ && !fresh_line_; }
  void Fold() {
    out_ += "\n ";
    column_ = 1;
    fresh_line_ = true;
    first_ = true;  // the blank of the fold separates the next word
  }
  void Place(std::string_view word) {
    if (!first_ && column_ + 1 + word.size() > kFoldColumn && CanFold()) Fold();
    if (!first_) {
      out_ += ' ';
      ++column_;
    }
    out_ += word;
    column_ += word.size();
    first_ = false;
    fresh_line_ = false;
  }
  std::string Take() { return std::move(out_); }

 private:
  std::string out_;
  size_t column_;
  bool first_ = true;
  bool fresh_line_ = false;
};

// Writes run as encoded words of whole characters, each as long as the
// line (and the limit of 75) allows.
void PlaceEncodedRun(std::string_view run, std::string_view charset, FoldedWriter& writer) {
  const bool use_q = QLength(run) <= BLength(run.size());
  const std::string prefix = std::string("=?").append(charset).append(use_q ? "?Q?" : "?B?");
  const size_t overhead = prefix.size() + 2;
  size_t pos = 0;
  while (pos < run.size()) {
    size_t limit = std::min(kLongestEncodedWord, writer.Room());
    // How many bytes of whole characters fit in limit.
    size_t take = 0;
    while (pos + take < run.size()) {
      size_t next = take + CharacterLength(run, pos + take);
      std::string_view piece = run.substr(pos, next);
      size_t length = overhead + (use_q ? QLength(piece) : BLength(piece.size()));
      if (length > limit) break;
      take = next;
    }
    if (take == 0) {
      if (writer.CanFold()) {
        writer.Fold();
        continue;
      }
      // Not even one character fits after a long field name: a line longer
      // than 78 beats a broken character.
      take = CharacterLength(run, pos);
    }
    std::string_view piece = run.substr(pos, take);
    writer.Place(prefix + (use_q ? QEncode(piece) : BEncode(piece)) + "?=");
    pos += take;
  }
}

// The bytes an encoded word's text stands for; nullopt when malformed.
std::optional<std::string> DecodeWordText(char encoding, std::string_view text) {
  std::string out;
  if (encoding == 'Q' || encoding == 'q') {
    for (size_t i = 0; i < text.size(); ++i) {
      char c = text[i];
      if (c == '_') {
        out.push_back(' ');
      } else if (c == '=') {
        if (i + 2 >= text.size()) return std::nullopt;
        int high = HexDigitValue(text[i + 1]), low = HexDigitValue(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
      } else {
        out.push_back(c);
      }
    }
    return out;
  }
  if (encoding != 'B' && encoding != 'b') return std::nullopt;
  uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    if (c == '=') break;
    size_t value = kBase64.find(c);
    if (value == std::string_view::npos) return std::nullopt;
    bits = (bits << 6) | static_cast<uint32_t>(value);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<char>((bits >> count) & 0xFF));
    }
  }
  return out;
}

// The encoded word at pos ("=?charset?E?text?="), decoded into to_charset;
// *end is set past it. nullopt when none stands there, or when the word is
// well formed but names a charset iconv does not know: that charset is
// then added to *unknown_charsets (when given).
std::optional<std::string> DecodeWordAt(std::string_view value, size_t pos,
                                        std::string_view to_charset, size_t* end,
                                        std::vector<std::string>* unknown_charsets,
                                        CharsetConverter* converter) {
  if (value.substr(pos, 2) != "=?") return std::nullopt;
  size_t q1 = value.find('?', pos + 2);
  if (q1 == std::string_view::npos || q1 + 2 >= value.size() || value[q1 + 2] != '?') {
    return std::nullopt;
  }
  size_t close = value.find("?=", q1 + 3);
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view text = value.substr(q1 + 3, close - q1 - 3);
  if (text.find(' ') != std::string_view::npos) return std::nullopt;
  std::string_view charset = value.substr(pos + 2, q1 - pos - 2);
  charset = charset.substr(0, charset.find('*'));  // a language tag
  std::optional<std::string> bytes = DecodeWordText(value[q1 + 1], text);
  if (!bytes) return std::nullopt;
  std::optional<std::string> converted =
      converter != nullptr ? converter->Convert(*bytes, charset, to_charset, true)
                           : ConvertCharset(*bytes, charset, to_charset, true);
  if (!converted) {
    if (unknown_charsets != nullptr &&
        std::find(unknown_charsets->begin(), unknown_charsets->end(), charset) ==
            unknown_charsets->end()) {
      unknown_charsets->emplace_back(charset);
    }
    return std::nullopt;
  }
  *end = close + 2;
  return converted;
}

std::string Unfold(std::string_view value) {
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\r' && i + 1 < value.size() && value[i + 1] == '\n') continue;
    if (value[i] == '\n' && i + 1 < value.size() && (value[i + 1] == ' ' || value[i + 1] == '\t')) {
      continue;
    }
    out.push_back(value[i]);
  }
  return out;
}

}  // namespace

bool IsAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool IsValidUtf8(std::string_view text) {
  for (size_t pos = 0; pos < text.size();) {
    size_t length = CharacterLength(text, pos);
    if (length == 1 && static_cast<unsigned char>(text[pos]) >= 0x80) return false;
    pos += length;
  }
  return true;
}

std::string CutWholeCharacters(std::string_view text, size_t max) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t length = CharacterLength(text, pos);
    if (pos + length > max) break;
    pos += length;
  }
  return std::string(text.substr(0, pos));
}

std::string CutText(std::string_view text, size_t max, bool utf8) {
  return utf8 ? CutWholeCharacters(text, max) : std::string(text.substr(0, max));
}

std::string EncodeHeaderWords(std::string_view text, size_t start, HeaderTextKind kind,
                              std::string_view charset) {
  std::string clean(text);
  for (char& c : clean) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  }
  std::string_view trimmed = clean;
  while (!trimmed.empty() && trimmed.front() == ' ') trimmed.remove_prefix(1);
  while (!trimmed.empty() && trimmed.back() == ' ') trimmed.remove_suffix(1);
  const std::vector<std::string_view> words = SplitAtBlanks(trimmed);

  FoldedWriter writer(start);
  for (size_t i = 0; i < words.size();) {
    if (!NeedsEncoding(words[i], kind)) {
      writer.Place(words[i++]);
      continue;
    }
    // Blanks between two encoded words vanish when they are decoded, so a
    // run of words that need encoding goes into the words with its blanks.
    size_t last = i;
    for (size_t j = i + 1; j < words.size(); ++j) {
      if (NeedsEncoding(words[j], kind)) {
        last = j;
      } else if (!words[j].empty()) {
        break;
      }
    }
    const char* run_begin = words[i].data();
    const char* run_end = words[last].data() + words[last].size();
    PlaceEncodedRun(std::string_view(run_begin, run_end - run_begin), charset, writer);
    i = last + 1;
  }
  return writer.Take();
}

std::string EncodedHeaderField(std::string_view name, std::string_view text, HeaderTextKind kind,
                               std::string_view charset) {
  return std::string(name).append(EncodeHeaderWords(text, name.size(), kind, charset));
}

std::string NamedAddressField(std::string_view name, std::string_view display_name,
                              std::string_view address, std::string_view charset) {
  std::string out = EncodedHeaderField(name, display_name, HeaderTextKind::kPhrase, charset);
  const size_t line_start = out.rfind('\n') == std::string::npos ? 0 : out.rfind('\n') + 1;
  const size_t column = out.size() - line_start;
  const std::string angle = std::string("<").append(address).append(">");
  out += column + 1 + angle.size() > kFoldColumn && column > 1 ? "\n " : " ";
  return out.append(angle);
}

std::string DecodeHeaderWords(std::string_view value, std::string_view to_charset,
                              std::vector<std::string>* unknown_charsets,
                              CharsetConverter* converter) {
  const std::string unfolded = Unfold(value);
  std::string_view in = unfolded;
  std::string out;
  size_t pos = 0;
  // Blanks seen since the last encoded word, held back until it is known
  // whether another encoded word follows them.
  std::string pending_blanks;
  bool after_word = false;
  while (pos < in.size()) {
    size_t end = 0;
    std::optional<std::string> decoded = DecodeWordAt(in, pos, to_charset, &end, unknown_charsets, converter);
    if (decoded) {
      if (!after_word) out += pending_blanks;
      pending_blanks.clear();
      out += *decoded;
      after_word = true;
      pos = end;
      continue;
    }
    char c = in[pos++];
    if (c == ' ' || c == '\t') {
      pending_blanks.push_back(c);
      continue;
    }
    out += pending_blanks;
    pending_blanks.clear();
    out.push_back(c);
    after_word = false;
  }
  out += pending_blanks;
  return out;
}

}  // namespace tarnmere
