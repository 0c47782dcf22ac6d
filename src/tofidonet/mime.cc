/*
 * Parses MIME header values and decodes bodies, passing bytes through without charset conversion.
 * A header value first loses its comments, then is split at semicolons, and the pieces after the
 * first become parameters, with numbered sections joined. The pieces are views into the stripped
 * string, so that string must outlive them. The body decoders take input in steps: Base64Decoder
 * and MultipartScanner carry state from call to call, and base64 output is complete only after
 * Finish. Malformed input is kept, skipped or flagged rather than thrown on.
 */
#include "tofidonet/mime.h"

#include <algorithm>
#include <map>

#include "core/text.h"

namespace tarnmere {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimWhite(std::string_view s) {
  while (!s.empty() && (IsBlank(s.front()) || s.front() == '\r' || s.front() == '\n')) {
    s.remove_prefix(1);
  }
  while (!s.empty() && (IsBlank(s.back()) || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

// Gives -1 for '=' too, so Feed must handle padding before it looks a character up.
int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// The value with its parenthesised comments left out (outside quotes).
std::string WithoutComments(std::string_view value) {
  std::string out;
  int depth = 0;
  bool quoted = false;
  for (size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    if (quoted) {
      out.push_back(c);
      // A backslash and the character after it are copied as a pair, so an escaped quote does not
      // end the quoted string. The escapes themselves stay for Unquoted to resolve.
      if (c == '\\' && i + 1 < value.size()) {
        out.push_back(value[++i]);
      } else if (c == '"') {
        quoted = false;
      }
    } else if (c == '(') {
      // Comments nest, hence a depth and not a flag. A quote inside a comment is dropped with it
      // and opens no string; an unclosed comment swallows the rest of the value.
      ++depth;
    } else if (c == ')' && depth > 0) {
      --depth;
    } else if (depth == 0) {
      if (c == '"') quoted = true;
      out.push_back(c);
    }
  }
  return out;
}

// Splits at ';' outside quotes.
std::vector<std::string_view> SplitAtSemicolons(std::string_view value) {
  std::vector<std::string_view> pieces;
  bool quoted = false;
  size_t start = 0;
  for (size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    if (quoted && c == '\\') {
      ++i;
    } else if (c == '"') {
      quoted = !quoted;
    } else if (c == ';' && !quoted) {
      pieces.push_back(value.substr(start, i - start));
      start = i + 1;
    }
  }
  // The last piece is added even when empty, so the result has at least one element and
  // ParseContentType may read pieces[0] unchecked.
  pieces.push_back(value.substr(start));
  return pieces;
}

// Reading stops at the closing quote and drops what follows it; a missing closing quote is
// tolerated. A value not starting with a quote, or a lone quote, comes back unchanged.
std::string Unquoted(std::string_view v) {
  if (v.size() < 2 || v.front() != '"') return std::string(v);
  std::string out;
  for (size_t i = 1; i < v.size(); ++i) {
    if (v[i] == '"') break;
    if (v[i] == '\\' && i + 1 < v.size()) ++i;
    out.push_back(v[i]);
  }
  return out;
}

// The "%xx" sequences of an extended value made bytes.
std::string PercentDecoded(std::string_view v) {
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    // A '%' without two hexadecimal digits after it is kept literally: "%41%4" becomes "A%4".
    if (v[i] == '%' && i + 2 < v.size() && HexDigitValue(v[i + 1]) >= 0 && HexDigitValue(v[i + 2]) >= 0) {
      out.push_back(static_cast<char>(HexDigitValue(v[i + 1]) * 16 + HexDigitValue(v[i + 2])));
      i += 2;
    } else {
      out.push_back(v[i]);
    }
  }
  return out;
}

// Sections beyond this number are taken for a name of their own.
constexpr int kSectionMax = 999;

// A parameter name taken apart: "filename*1*" is section 1 of "filename",
// extended; "filename*" is an extended value in one piece (section 0).
struct ParameterName {
  std::string base;
  int section = -1;  // -1: a plain name
  bool extended = false;
};

ParameterName SplitParameterName(std::string name) {
  ParameterName out;
  if (!name.empty() && name.back() == '*') {
    // The trailing star goes first, with section 0 as the default. For "filename*1*" that leaves
    // "filename*1", whose number then replaces the 0; for "filename*" the 0 stands.
    out.extended = true;
    out.section = 0;
    name.pop_back();
  }
  size_t star = name.find('*');
  if (star != std::string::npos) {
    std::string_view digits = std::string_view(name).substr(star + 1);
    // At most three digits are accepted, which also keeps std::stoi from throwing on overflow. A
    // name such as "name*x" fails the test and keeps its star as part of the base name.
    bool number = !digits.empty() && digits.size() <= 3 &&
                  digits.find_first_not_of("0123456789") == std::string_view::npos;
    if (number && std::stoi(std::string(digits)) <= kSectionMax) {
      out.section = std::stoi(std::string(digits));
      name.resize(star);
    }
  }
  out.base = std::move(name);
  return out;
}

struct Section {
  bool extended;
  std::string value;  // unquoted, not yet percent-decoded
};

// The sections of one name joined in the order of their numbers; an
// initial extended section names the charset before its bytes.
MimeParameter JoinSections(const std::string& name, const std::map<int, Section>& sections) {
  MimeParameter p{name, "", ""};
  // The map iterates in ascending number, so sections may arrive in any order; a gap in the
  // numbering is passed over.
  for (const auto& [number, section] : sections) {
    std::string_view v = section.value;
    if (!section.extended) {
      p.value.append(v);
      continue;
    }
    // Only section 0 carries the charset and language prefix. "utf-8'en'%41b" gives charset
    // "utf-8" and value "Ab"; with fewer than two apostrophes the whole value is decoded and the
    // charset stays empty.
    if (number == 0) {
      size_t first = v.find('\'');
      size_t second = first == std::string_view::npos ? first : v.find('\'', first + 1);
      if (second != std::string_view::npos) {
        p.charset = std::string(v.substr(0, first));
        v = v.substr(second + 1);
      }
    }
    p.value.append(PercentDecoded(v));
  }
  return p;
}

std::vector<MimeParameter> ParametersOf(const std::vector<std::string_view>& pieces) {
  std::vector<MimeParameter> params;
  // Names given in sections or extended, in the order first seen.
  std::vector<std::pair<std::string, std::map<int, Section>>> sectioned;
  // Starts at 1 because piece 0 is the media type or disposition word, not a parameter.
  for (size_t i = 1; i < pieces.size(); ++i) {
    std::string_view piece = TrimWhite(pieces[i]);
    size_t eq = piece.find('=');
    if (eq == std::string_view::npos) continue;
    std::string name = LowerCase(TrimWhite(piece.substr(0, eq)));
    std::string value = Unquoted(TrimWhite(piece.substr(eq + 1)));
    if (name.empty()) continue;
    ParameterName n = SplitParameterName(std::move(name));
    if (n.base.empty()) continue;
    if (n.section < 0) {
      params.push_back(MimeParameter{std::move(n.base), std::move(value), ""});
      continue;
    }
    auto entry = std::find_if(sectioned.begin(), sectioned.end(),
                              [&](const auto& e) { return e.first == n.base; });
    if (entry == sectioned.end()) entry = sectioned.insert(sectioned.end(), {n.base, {}});
    // emplace does not overwrite, so the first of two sections with the same number wins.
    entry->second.emplace(n.section, Section{n.extended, std::move(value)});
  }
  for (const auto& item : sectioned) {
    const std::string& name = item.first;  // a plain name: lambdas cannot take a binding
    MimeParameter joined = JoinSections(name, item.second);
    // Runs after all pieces are read, so the extended value wins whichever form came first. It
    // takes the place of the first plain entry, which is the one Find returns.
    auto plain = std::find_if(params.begin(), params.end(),
                              [&](const MimeParameter& p) { return p.name == name; });
    if (plain != params.end()) {
      *plain = std::move(joined);
    } else {
      params.push_back(std::move(joined));
    }
  }
  return params;
}

bool IsTokenChar(char c) {
  // The two range tests shut out controls, space and DEL, and also bytes above 127 whether char is
  // signed or unsigned.
  return c > ' ' && c < 127 && std::string_view("()<>@,;:\\\"/[]?=").find(c) == std::string_view::npos;
}

bool IsToken(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!IsTokenChar(c)) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> ContentType::Parameter(std::string_view name) const {
  const MimeParameter* p = Find(name);
  if (p == nullptr) return std::nullopt;
  return p->value;
}

const MimeParameter* ContentType::Find(std::string_view name) const {
  for (const MimeParameter& p : parameters) {
    if (p.name == name) return &p;
  }
  return nullptr;
}

ContentType ParseContentType(std::string_view value) {
  std::string clean = WithoutComments(value);
  std::vector<std::string_view> pieces = SplitAtSemicolons(clean);
  ContentType ct;
  ct.parameters = ParametersOf(pieces);
  std::string media = LowerCase(TrimWhite(pieces[0]));
  size_t slash = media.find('/');
  if (slash != std::string::npos) {
    std::string_view type = TrimWhite(std::string_view(media).substr(0, slash));
    std::string_view subtype = TrimWhite(std::string_view(media).substr(slash + 1));
    // Both halves must be tokens or neither is taken, so ct keeps its text/plain defaults instead
    // of a mixed pair.
    if (IsToken(type) && IsToken(subtype)) {
      ct.type = std::string(type);
      ct.subtype = std::string(subtype);
    }
  }
  return ct;
}

std::vector<MimeParameter> ParseParameters(std::string_view value) {
  std::string clean = WithoutComments(value);
  return ParametersOf(SplitAtSemicolons(clean));
}

TransferEncoding ParseTransferEncoding(std::string_view value) {
  // The stripped temporary lives until the end of this full expression, long enough for the view
  // TrimWhite returns.
  std::string name = LowerCase(TrimWhite(WithoutComments(value)));
  if (name.empty() || name == "7bit" || name == "8bit" || name == "binary") {
    return TransferEncoding::kIdentity;
  }
  if (name == "quoted-printable") return TransferEncoding::kQuotedPrintable;
  if (name == "base64") return TransferEncoding::kBase64;
  return TransferEncoding::kUnknown;
}

// Clears *soft_break on each call but only ever sets *bad, so the caller must initialise *bad and
// can gather it over many lines. Trailing blanks go before the scan, so "abc= " still ends in a
// soft break.
void DecodeQuotedPrintableLine(std::string_view line, std::string* out, bool* soft_break,
                               bool* bad) {
  while (!line.empty() && (IsBlank(line.back()) || line.back() == '\r')) line.remove_suffix(1);
  *soft_break = false;
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (c != '=') {
      out->push_back(c);
      continue;
    }
    if (i + 1 == line.size()) {
      *soft_break = true;
      return;
    }
    int high = i + 2 < line.size() ? HexDigitValue(line[i + 1]) : -1;
    int low = i + 2 < line.size() ? HexDigitValue(line[i + 2]) : -1;
    if (high < 0 || low < 0) {
      // Only the '=' is emitted here; the characters after it are scanned as ordinary text, so
      // "=4G" comes out unchanged.
      out->push_back(c);
      *bad = true;
      continue;
    }
    out->push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
}

void Base64Decoder::Feed(std::string_view piece, std::string* out) {
  for (char c : piece) {
    if (IsBlank(c) || c == '\r' || c == '\n') continue;
    // Padding is noted but completes no group: the bytes of a short last group wait in bits_ until
    // Finish.
    if (c == '=') {
      padded_ = true;
      continue;
    }
    int v = Base64Value(c);
    if (v < 0 || padded_) {
      bad_ = true;
      continue;
    }
    // Four sextets fill 24 bits, giving three bytes: "TWFu" is 19, 22, 5, 46, which packs to
    // 0x4D616E, "Man".
    bits_ = (bits_ << 6) | static_cast<uint32_t>(v);
    if (++sextets_ == 4) {
      out->push_back(static_cast<char>((bits_ >> 16) & 0xFF));
      out->push_back(static_cast<char>((bits_ >> 8) & 0xFF));
      out->push_back(static_cast<char>(bits_ & 0xFF));
      bits_ = 0;
      sextets_ = 0;
    }
  }
}

bool Base64Decoder::Finish(std::string* out) {
  // One sextet holds only 6 bits, too few for a byte. Two hold 12, of which the low 4 are dropped
  // ("TQ==" gives "M"); three hold 18, of which the low 2 are dropped ("TWE=" gives "Ma").
  if (sextets_ == 1) {
    bad_ = true;
  } else if (sextets_ == 2) {
    out->push_back(static_cast<char>((bits_ >> 4) & 0xFF));
  } else if (sextets_ == 3) {
    out->push_back(static_cast<char>((bits_ >> 10) & 0xFF));
    out->push_back(static_cast<char>((bits_ >> 2) & 0xFF));
  }
  // Resets the group and the padding but not bad_, so a decoder that met bad input keeps reporting
  // it.
  bits_ = 0;
  sextets_ = 0;
  padded_ = false;
  return !bad_;
}

MultipartScanner::MultipartScanner(std::string boundary)
    : delimiter_(std::string("--").append(boundary)) {}

MultipartScanner::Kind MultipartScanner::Feed(std::string_view line) {
  // The closing delimiter is final: later lines are epilogue even if they look like delimiters.
  if (state_ == State::kEpilogue) return Kind::kEpilogue;
  if (StartsWith(line, delimiter_)) {
    std::string_view rest = line.substr(delimiter_.size());
    bool close = StartsWith(rest, "--");
    if (close) rest.remove_prefix(2);
    // Only white space may follow the delimiter. With boundary "a", "--a " opens a part and
    // "--a--" closes, while "--ab" is an ordinary line, so a longer boundary sharing the prefix
    // does not match.
    if (TrimWhite(rest).empty()) {
      state_ = close ? State::kEpilogue : State::kInPart;
      return close ? Kind::kClose : Kind::kDelimiter;
    }
  }
  return state_ == State::kPreamble ? Kind::kPreamble : Kind::kPartLine;
}

}  // namespace tarnmere
