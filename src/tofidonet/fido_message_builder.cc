#include "tofidonet/fido_message_builder.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <optional>

#include "core/charsets.h"
#include "core/mime_words.h"
#include "core/text.h"
#include "fidonet/packet_format.h"
#include "tofidonet/mime_text.h"

namespace tarnmere {

namespace {

// Where the value of a header line starts: the length of the header name,
// the colon and one blank. Those bytes are cut off unseen.
constexpr size_t kFromValueStart = 6;        // "From: "
constexpr size_t kToValueStart = 4;          // "To: "
constexpr size_t kSubjectValueStart = 9;     // "Subject: "
constexpr size_t kDateValueStart = 6;        // "Date: "
constexpr size_t kNewsgroupsValueStart = 12;  // "Newsgroups: "
// A Newsgroups line this long or shorter names no group.
constexpr size_t kNewsgroupsLineMin = 13;

// The packet writer takes text lines of at most this length.
constexpr size_t kTextLineMax = 255;
// The writer's limit on the area name, longer than the reader's.
constexpr size_t kWrittenAreaMax = 80;

std::string_view Value(std::string_view line, size_t start) {
  return start < line.size() ? line.substr(start) : std::string_view();
}

// How texts meet their limits. Without a FidoNet charset they are cut at
// the limit's byte, as they always were. With one, a decoded text line may
// be longer than any line the SOUP reader stores and goes on in further
// lines rather than losing its end, and UTF-8 text is cut only between two
// characters.
struct TextLimits {
  bool decoded = false;
  bool utf8 = false;
  // Strings of an earlier message's text lines, taken for new lines before
  // any is allocated; may be null.
  std::vector<std::string>* spare = nullptr;

  std::string Cut(std::string_view text, size_t max) const { return CutText(text, max, utf8); }
};

std::string PacketSafe(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '\0' || c == '\r') c = ' ';
  }
  return out;
}

// The lists hold their first kRecipientListMax / kGroupListMax entries;
// what comes after is counted, never stored.
class RecipientList {
 public:
  RecipientList(FidoMessage& m, const TextLimits& limits) : m_(m), limits_(limits) {}

  void Add(std::string_view piece) {
    piece = TrimLeadingBlanks(piece);
    if (m_.recipients.size() < kRecipientListMax) {
      m_.recipients.push_back(limits_.Cut(piece, kListEntryMax));
    } else if (!piece.empty()) {
      ++m_.recipients_beyond_capacity;
    }
  }

  // The pieces after a first comma: each one followed by a further comma,
  // then the last one when it is longer than one byte, blanks counted.
  void AddPiecesAfterComma(std::string_view rest) {
    for (size_t comma; (comma = rest.find(',')) != std::string_view::npos;
         rest = rest.substr(comma + 1)) {
      Add(rest.substr(0, comma));
    }
    if (rest.size() > 1) Add(rest);
  }

 private:
  FidoMessage& m_;
  const TextLimits& limits_;
};

void TakeToLine(std::string_view to, const TextLimits& limits, FidoMessage& m) {
  size_t comma = to.find(',');
  if (comma == std::string_view::npos) {
    m.record.toName = limits.Cut(TrimLeadingBlanks(Value(to, kToValueStart)), kUserNameMax);
    return;
  }
  std::string_view first =
      comma > kToValueStart ? to.substr(kToValueStart, comma - kToValueStart) : std::string_view();
  m.record.toName = limits.Cut(TrimLeadingBlanks(first), kUserNameMax);
  m.recipients[0] = m.record.toName;
  RecipientList(m, limits).AddPiecesAfterComma(TrimLeadingBlanks(to.substr(comma + 1)));
}

// bare: the upper-cased line that names nobody ("CC: ", "BC: ").
void TakeCopyLine(std::string_view line, std::string_view bare, const TextLimits& limits,
                  FidoMessage& m) {
  if (line.empty() || UpperCase(line) == bare) return;
  size_t colon = line.find(':');
  std::string_view value = colon == std::string_view::npos ? line : Value(line, colon + 2);
  RecipientList list(m, limits);
  size_t comma = value.find(',');
  list.Add(value.substr(0, comma));
  if (comma != std::string_view::npos) list.AddPiecesAfterComma(value.substr(comma + 1));
}

// Commas separate groups, blanks are left out; a message keeps its first
// group and at most max_crosspost further ones.
void TakeNewsgroupsLine(std::string_view line, size_t max_crosspost, FidoMessage& m) {
  if (line.empty() || line == "Newsgroups: " || line == "Mail" ||
      line.size() <= kNewsgroupsLineMin) {
    return;
  }
  size_t g = 1;
  bool counted = false;  // the current group beyond the list was counted
  for (char c : line.substr(kNewsgroupsValueStart)) {
    if (c == ',') {
      if (g > max_crosspost) break;
      ++g;
      if (g <= kGroupListMax) m.groups.emplace_back();
      counted = false;
    } else if (c != ' ') {
      if (g <= kGroupListMax) {
        if (m.groups.back().size() < kListEntryMax) m.groups.back().push_back(c);
      } else if (!counted) {
        ++m.groups_beyond_capacity;
        counted = true;
      }
    }
  }
}

void PushTextLine(std::string_view line, const TextLimits& limits, FidoMessage& m) {
  if (limits.spare == nullptr || limits.spare->empty()) {
    m.text_lines.emplace_back(line);
    return;
  }
  m.text_lines.push_back(std::move(limits.spare->back()));
  limits.spare->pop_back();
  m.text_lines.back().assign(line);
}

void AppendLine(std::string_view line, const TextLimits& limits, FidoMessage& m) {
  if (line.size() <= kTextLineMax) {
    PushTextLine(line, limits, m);
  } else {
    PushTextLine(limits.Cut(line, kTextLineMax), limits, m);
  }
}

// head then text as one line, built in a text line string of its own.
void AppendJoined(std::string_view head, std::string_view text, const TextLimits& limits,
                  FidoMessage& m) {
  if (head.size() + text.size() > kTextLineMax) {
    AppendLine(std::string(head).append(text), limits, m);
    return;
  }
  PushTextLine(head, limits, m);
  m.text_lines.back().append(text);
}

bool IsPacketSafe(std::string_view text) {
  return memchr(text.data(), '\0', text.size()) == nullptr &&
         memchr(text.data(), '\r', text.size()) == nullptr;
}

bool NamedByAKludgeRule(std::string_view line);

// A line that is a kludge for what it contains (a bang path, an SMTP id)
// rather than for a header name it begins with could begin with any word,
// "INTL" or "FLAGS" among them, which FidoNet software would obey; a blank
// after the 0x01 keeps it a note that nothing takes for a control line.
void AppendClassifiedKludge(std::string_view line, const TextLimits& limits, FidoMessage& m) {
  std::string safe;
  if (!IsPacketSafe(line)) {
    safe = PacketSafe(line);
    line = safe;
  }
  const bool note =
      !NamedByAKludgeRule(line) && !line.empty() && line[0] != ' ' && line[0] != '\t';
  AppendJoined(note ? "\x01 " : "\x01", line, limits, m);
}

void AppendKludge(std::string_view line, const TextLimits& limits, FidoMessage& m) {
  AppendJoined(std::string_view(&kKludgeMark, 1), line, limits, m);
}

void AppendPlain(std::string_view line, const TextLimits& limits, FidoMessage& m) {
  std::string text;
  std::string_view rest = line;
  if (!IsPacketSafe(line) || (!line.empty() && line[0] == kKludgeMark)) {
    text = PacketSafe(line);
    if (!text.empty() && text[0] == kKludgeMark) text[0] = ' ';
    rest = text;
  }
  while (limits.decoded && rest.size() > kTextLineMax) {
    std::string piece = limits.Cut(rest, kTextLineMax);
    if (piece.empty()) piece = std::string(rest.substr(0, 1));
    PushTextLine(piece, limits, m);
    rest.remove_prefix(piece.size());
  }
  AppendLine(rest, limits, m);
}

// The header lines with every zero byte and CR made a blank: the
// message's own lines, copied only when they hold such a byte.
class HeaderLines {
 private:
  // Declared first: the views below may be made from them.
  std::string safe_[9];

  std::string_view Safe(const std::string& text, size_t k) {
    if (IsPacketSafe(text)) return text;
    safe_[k] = PacketSafe(text);
    return safe_[k];
  }

 public:
  explicit HeaderLines(const SoupMessage& s)
      : from(Safe(s.from, 0)),
        newsgroups(Safe(s.newsgroups, 1)),
        to(Safe(s.to, 2)),
        cc(Safe(s.cc, 3)),
        bc(Safe(s.bc, 4)),
        reply_to(Safe(s.reply_to, 5)),
        date(Safe(s.date, 6)),
        organization(Safe(s.organization, 7)),
        subject(Safe(s.subject, 8)) {}
  HeaderLines(const HeaderLines&) = delete;
  HeaderLines& operator=(const HeaderLines&) = delete;

  std::string_view from, newsgroups, to, cc, bc, reply_to, date, organization, subject;
};

void AppendOpeningLines(const HeaderLines& h, const TextLimits& limits, FidoMessage& m) {
  std::string_view from = Value(h.from, kFromValueStart);
  if (!h.organization.empty()) AppendKludge(h.organization, limits, m);
  if (!h.reply_to.empty()) {
    AppendKludge(h.reply_to, limits, m);
  } else {
    AppendJoined("\x01REPLYADDR ", from, limits, m);
  }
  if (!h.cc.empty()) AppendKludge(h.cc, limits, m);
  if (!h.bc.empty()) AppendKludge(h.bc, limits, m);
  AppendJoined("From : ", from, limits, m);
  AppendJoined("Subj : ", Value(h.subject, kSubjectValueStart), limits, m);
  AppendJoined("Date : ", Value(h.date, kDateValueStart), limits, m);
}

void AppendMessageLines(const SoupMessage& s, const TextLimits& limits, FidoMessage& m) {
  size_t classified = s.lines.size();
  // The file's last line goes in as text, whatever it says.
  if (s.holds_last_line_of_file && classified > 0) --classified;
  for (size_t i = 0; i < classified; ++i) {
    const std::string& line = s.lines[i];
    switch (ClassifyLine(line)) {
      case LineClass::kDrop:
        break;
      case LineClass::kKludge:
        AppendClassifiedKludge(line, limits, m);
        break;
      case LineClass::kPlain:
        AppendPlain(line, limits, m);
        break;
    }
  }
  if (classified < s.lines.size()) AppendPlain(s.lines.back(), limits, m);
}

enum class Match {
  kAtStart,
  kUpperAtStart,
  kAnywhere,
  kUpperFirstAtEleventh,  // the text's first occurrence starts at byte 11
  kBangPath,              // more than 10 "!" and more than 12 "."
};

struct LineRule {
  Match match;
  std::string_view text;
  LineClass line_class;
};

// First match wins. The rules with blanks and "ID " catch the pieces of a
// folded Received header that arrive as lines of their own; so a line
// beginning " with SMTP" is dropped before the kludge rule for
// " with SMTP id" is reached.
constexpr LineRule kLineTable[] = {
    {Match::kAtStart, "Date", LineClass::kDrop},
    {Match::kUpperAtStart, "FROM POPM", LineClass::kDrop},
    {Match::kAtStart, "Message-", LineClass::kDrop},
    {Match::kUpperFirstAtEleventh, "ID ", LineClass::kDrop},
    {Match::kUpperAtStart, "\tID ", LineClass::kDrop},
    {Match::kAtStart, "Path", LineClass::kDrop},
    {Match::kAtStart, "Preceden", LineClass::kDrop},
    {Match::kAtStart, "X400-", LineClass::kDrop},
    {Match::kAtStart, "Original-En", LineClass::kDrop},
    {Match::kAtStart, "Content-", LineClass::kDrop},
    {Match::kAtStart, "Alternate", LineClass::kDrop},
    {Match::kAtStart, " with SMTP", LineClass::kDrop},
    {Match::kAtStart, " with ESMTP", LineClass::kDrop},
    {Match::kAnywhere, "Non Receip", LineClass::kDrop},
    {Match::kUpperAtStart, "NNTP-POS", LineClass::kDrop},
    {Match::kAtStart, "Lines", LineClass::kKludge},
    {Match::kAtStart, "Sender", LineClass::kKludge},
    {Match::kAtStart, "Received", LineClass::kKludge},
    {Match::kAtStart, "Distribution", LineClass::kKludge},
    {Match::kAtStart, "Priori", LineClass::kKludge},
    {Match::kUpperAtStart, "MIME-V", LineClass::kKludge},
    {Match::kAtStart, "Resend", LineClass::kKludge},
    {Match::kAtStart, "Resent", LineClass::kKludge},
    {Match::kAtStart, "X-", LineClass::kKludge},
    {Match::kUpperAtStart, "APPROVED:", LineClass::kKludge},
    {Match::kUpperAtStart, "XREF", LineClass::kKludge},
    {Match::kAtStart, "Errors-To", LineClass::kKludge},
    {Match::kAtStart, "In-Reply-To", LineClass::kKludge},
    {Match::kBangPath, "", LineClass::kKludge},
    {Match::kAnywhere, " with SMTP id", LineClass::kKludge},
    {Match::kAnywhere, " with ESMTP id", LineClass::kKludge},
    {Match::kAtStart, "References", LineClass::kKludge},
};

char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

// The rules run for every line of every message: their texts are short and
// their first byte is already known to match, so they are compared here
// byte by byte rather than by a call.
bool StartsWithText(std::string_view line, std::string_view text) {
  if (line.size() < text.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (line[i] != text[i]) return false;
  }
  return true;
}

// text is in capitals; line is taken as if its ASCII letters were.
bool StartsWithUpperText(std::string_view line, std::string_view text) {
  if (line.size() < text.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (AsciiUpper(line[i]) != text[i]) return false;
  }
  return true;
}

// Where the capitals of line first hold text (in capitals), looking no
// further than position last; npos when they do not.
size_t FindUpperUpTo(std::string_view line, std::string_view text, size_t last) {
  for (size_t i = 0; i <= last && i + text.size() <= line.size(); ++i) {
    if (StartsWithUpperText(line.substr(i), text)) return i;
  }
  return std::string_view::npos;
}

// Whether text holds part, looked for by its byte at anchor, one that is
// rare in text: on lines of a few dozen bytes memchr and a compare at each
// hit run far faster than memmem.
bool ContainsByAnchor(std::string_view text, std::string_view part, size_t anchor) {
  if (text.size() < part.size()) return false;
  const char* p = text.data() + anchor;
  const char* const last = text.data() + text.size() - part.size() + anchor;
  while (p <= last) {
    p = static_cast<const char*>(memchr(p, part[anchor], static_cast<size_t>(last - p) + 1));
    if (p == nullptr) return false;
    if (StartsWithText(std::string_view(p - anchor, part.size()), part)) return true;
    ++p;
  }
  return false;
}

constexpr std::string_view kWith = " with ";

// The places where a line holds " with ", found in one pass for every rule
// that searches for a text beginning with it. Lines with more of them than
// are kept are searched again by each such rule.
class WithPlaces {
 public:
  explicit WithPlaces(std::string_view line) {
    if (line.size() < kWith.size()) return;
    const char* p = line.data() + 1;
    const char* const last = line.data() + line.size() - kWith.size() + 1;
    while (p <= last) {
      p = static_cast<const char*>(memchr(p, 'w', static_cast<size_t>(last - p) + 1));
      if (p == nullptr) return;
      if (StartsWithText(std::string_view(p - 1, kWith.size()), kWith)) {
        if (count_ == kKept) {
          overflow_ = true;
          return;
        }
        places_[count_++] = static_cast<size_t>(p - 1 - line.data());
      }
      ++p;
    }
  }

  // Whether line holds part, a text that begins with " with ".
  bool Holds(std::string_view line, std::string_view part) const {
    if (overflow_) return ContainsByAnchor(line, part, 1);
    for (size_t k = 0; k < count_; ++k) {
      if (StartsWithText(line.substr(places_[k]), part)) return true;
    }
    return false;
  }

 private:
  static constexpr size_t kKept = 8;
  size_t places_[kKept] = {};
  size_t count_ = 0;
  bool overflow_ = false;
};

bool IsBangPath(std::string_view line) {
  if (memchr(line.data(), '!', line.size()) == nullptr) return false;
  size_t bangs = 0;
  size_t dots = 0;
  for (char c : line) {
    bangs += c == '!';
    dots += c == '.';
  }
  return bangs > 10 && dots > 12;
}

// with: the places of " with " in line, found before the first rule that
// needs them.
bool Matches(const LineRule& rule, std::string_view line, const WithPlaces* with) {
  switch (rule.match) {
    case Match::kAtStart:
      return StartsWithText(line, rule.text);
    case Match::kUpperAtStart:
      return StartsWithUpperText(line, rule.text);
    case Match::kAnywhere:
      if (with != nullptr && StartsWith(rule.text, kWith)) return with->Holds(line, rule.text);
      return ContainsByAnchor(line, rule.text, 0);
    case Match::kUpperFirstAtEleventh:
      // Most lines fail at the first test, without a search.
      return line.size() >= 10 + rule.text.size() &&
             StartsWithUpperText(line.substr(10), rule.text) &&
             FindUpperUpTo(line, rule.text, 10) == 10;
    case Match::kBangPath:
      return IsBangPath(line);
  }
  return false;  // not reached: every kind of test is handled above
}

constexpr size_t kRuleCount = std::size(kLineTable);

bool AtStartRule(const LineRule& rule) {
  return rule.match == Match::kAtStart || rule.match == Match::kUpperAtStart;
}

// For each first byte of a line, the rules in table order that can match a
// line beginning with it: the rules that look at the start need their
// first byte, the others are always tried.
struct RulesByFirstByte {
  uint8_t count[256] = {};
  uint8_t rules[256][kRuleCount] = {};
};

constexpr RulesByFirstByte MakeRulesByFirstByte() {
  RulesByFirstByte table;
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    const char upper = c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
    for (size_t i = 0; i < kRuleCount; ++i) {
      const LineRule& rule = kLineTable[i];
      bool candidate = true;
      if (rule.match == Match::kAtStart) candidate = rule.text[0] == c;
      if (rule.match == Match::kUpperAtStart) candidate = rule.text[0] == upper;
      if (candidate) table.rules[b][table.count[b]++] = static_cast<uint8_t>(i);
    }
  }
  return table;
}

constexpr RulesByFirstByte kRulesByFirstByte = MakeRulesByFirstByte();

bool NamedByAKludgeRule(std::string_view line) {
  for (const LineRule& rule : kLineTable) {
    if (rule.line_class == LineClass::kKludge && AtStartRule(rule) && Matches(rule, line, nullptr)) {
      return true;
    }
  }
  return false;
}

void BuildFromLines(const SoupMessage& message, const GateConfig& config,
                    const TextLimits& limits, FidoMessage& m);

}  // namespace

LineClass ClassifyLine(std::string_view line) {
  // An empty line meets only the rules that do not look at its start.
  const unsigned char first = line.empty() ? 0xFF : static_cast<unsigned char>(line[0]);
  const uint8_t* rules = kRulesByFirstByte.rules[first];
  std::optional<WithPlaces> with;
  for (uint8_t k = 0; k < kRulesByFirstByte.count[first]; ++k) {
    const LineRule& rule = kLineTable[rules[k]];
    if (line.empty() && AtStartRule(rule)) continue;
    if (rule.match == Match::kAnywhere && !with && StartsWith(rule.text, kWith)) with.emplace(line);
    if (Matches(rule, line, with ? &*with : nullptr)) return rule.line_class;
  }
  return LineClass::kPlain;
}

FidoMessage BuildFidoMessage(const SoupMessage& message, const GateConfig& config,
                             CharsetConverter* charsets) {
  FidoMessage m;
  BuildFidoMessageInto(message, config, charsets, &m);
  return m;
}

void BuildFidoMessageInto(const SoupMessage& message, const GateConfig& config,
                          CharsetConverter* charsets, FidoMessage* out) {
  std::vector<std::string> spare = std::move(out->text_lines);
  *out = FidoMessage();
  out->text_lines.reserve(spare.size());
  if (config.FidoCharset.empty()) {
    BuildFromLines(message, config, TextLimits{false, false, &spare}, *out);
    return;
  }
  std::vector<std::string> warnings;
  SoupMessage decoded =
      DecodeForFidoNet(message, TextCharsets{config.FidoCharset, config.InternetCharset, charsets}, &warnings);
  const TextLimits limits{/*decoded=*/true, IsUtf8Charset(config.FidoCharset), &spare};
  PushTextLine(std::string(1, kKludgeMark).append("CHRS: ").append(ChrsKludgeValue(config.FidoCharset)),
               limits, *out);
  BuildFromLines(decoded, config, limits, *out);
  out->warnings = std::move(warnings);
}

namespace {

void BuildFromLines(const SoupMessage& message, const GateConfig& config,
                    const TextLimits& limits, FidoMessage& m) {
  PktMessage& r = m.record;
  r.fromZone = static_cast<int16_t>(config.GateAddress.zone);
  r.origNet = config.GateAddress.net;
  r.origNode = config.GateAddress.node;
  r.fromPoint = static_cast<int16_t>(config.GateAddress.point);
  r.toZone = static_cast<int16_t>(config.OwnAddress.zone);
  r.destNet = config.OwnAddress.net;
  r.destNode = config.OwnAddress.node;
  r.toPoint = static_cast<int16_t>(config.OwnAddress.point);

  HeaderLines h(message);
  r.fromName = limits.Cut(TrimLeadingBlanks(Value(h.from, kFromValueStart)), kUserNameMax);
  m.recipients.emplace_back();
  TakeToLine(h.to, limits, m);
  TakeCopyLine(h.cc, "CC: ", limits, m);
  TakeCopyLine(h.bc, "BC: ", limits, m);
  m.groups.emplace_back();
  TakeNewsgroupsLine(h.newsgroups, config.MaxCrosspost, m);
  r.area = Cut(UpperCase(m.groups[0]), kWrittenAreaMax);
  r.subject = limits.Cut(Value(h.subject, kSubjectValueStart), kSubjectMax);

  AppendOpeningLines(h, limits, m);
  AppendMessageLines(message, limits, m);
}

}  // namespace

}  // namespace tarnmere
