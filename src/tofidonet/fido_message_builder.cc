#include "tofidonet/fido_message_builder.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>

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
  std::string kludge(1, kKludgeMark);
  if (!NamedByAKludgeRule(line) && !line.empty() && line[0] != ' ' && line[0] != '\t') {
    kludge.push_back(' ');
  }
  AppendLine(kludge.append(line), limits, m);
}

void AppendKludge(std::string_view line, const TextLimits& limits, FidoMessage& m) {
  AppendLine(std::string(1, kKludgeMark).append(line), limits, m);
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

// The ten header lines with every zero byte and CR made a blank.
struct HeaderLines {
  explicit HeaderLines(const SoupMessage& s)
      : from(PacketSafe(s.from)),
        newsgroups(PacketSafe(s.newsgroups)),
        to(PacketSafe(s.to)),
        cc(PacketSafe(s.cc)),
        bc(PacketSafe(s.bc)),
        reply_to(PacketSafe(s.reply_to)),
        date(PacketSafe(s.date)),
        organization(PacketSafe(s.organization)),
        subject(PacketSafe(s.subject)) {}
  std::string from, newsgroups, to, cc, bc, reply_to, date, organization, subject;
};

void AppendOpeningLines(const HeaderLines& h, const TextLimits& limits, FidoMessage& m) {
  std::string_view from = Value(h.from, kFromValueStart);
  if (!h.organization.empty()) AppendKludge(h.organization, limits, m);
  if (!h.reply_to.empty()) {
    AppendKludge(h.reply_to, limits, m);
  } else {
    AppendKludge(std::string("REPLYADDR ").append(from), limits, m);
  }
  if (!h.cc.empty()) AppendKludge(h.cc, limits, m);
  if (!h.bc.empty()) AppendKludge(h.bc, limits, m);
  AppendLine(std::string("From : ").append(from), limits, m);
  AppendLine(std::string("Subj : ").append(Value(h.subject, kSubjectValueStart)), limits, m);
  AppendLine(std::string("Date : ").append(Value(h.date, kDateValueStart)), limits, m);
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
        AppendClassifiedKludge(PacketSafe(line), limits, m);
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

// Every rule looks at most at the first kUpperSpan bytes in capitals (the
// longest capital prefix is 9 bytes; "ID " at byte 11 ends at byte 13).
constexpr size_t kUpperSpan = 16;

// Matches runs for every line of every message: the first byte is compared
// before the rest, and searches are skipped when their first part is absent.
bool StartsWithFast(std::string_view text, std::string_view prefix) {
  return !text.empty() && text[0] == prefix[0] && StartsWith(text, prefix);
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
    if (memcmp(p - anchor, part.data(), part.size()) == 0) return true;
    ++p;
  }
  return false;
}

// The byte of a searched text to look for first: the "w" of " with ...".
size_t AnchorOf(std::string_view part) { return StartsWith(part, " with ") ? 1 : 0; }

bool Matches(const LineRule& rule, std::string_view line, std::string_view upper,
             bool has_with) {
  switch (rule.match) {
    case Match::kAtStart:
      return StartsWithFast(line, rule.text);
    case Match::kUpperAtStart:
      return StartsWithFast(upper, rule.text);
    case Match::kAnywhere:
      return (has_with || !StartsWith(rule.text, " with ")) &&
             ContainsByAnchor(line, rule.text, AnchorOf(rule.text));
    case Match::kUpperFirstAtEleventh:
      // Most lines fail at the first test, without a search.
      return upper.size() >= 10 + rule.text.size() &&
             upper.substr(10, rule.text.size()) == rule.text && upper.find(rule.text) == 10;
    case Match::kBangPath:
      return line.find('!') != std::string_view::npos &&
             std::count(line.begin(), line.end(), '!') > 10 &&
             std::count(line.begin(), line.end(), '.') > 12;
  }
  return false;  // not reached: every kind of test is handled above
}

// The first kUpperSpan bytes of line in capitals, in buffer.
std::string_view UpperStart(std::string_view line, char (&buffer)[kUpperSpan]) {
  const size_t n = std::min(line.size(), kUpperSpan);
  for (size_t i = 0; i < n; ++i) {
    const char c = line[i];
    buffer[i] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
  }
  return std::string_view(buffer, n);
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
  char buffer[kUpperSpan];
  const std::string_view upper = UpperStart(line, buffer);
  for (const LineRule& rule : kLineTable) {
    bool by_name = rule.match == Match::kAtStart || rule.match == Match::kUpperAtStart;
    if (rule.line_class == LineClass::kKludge && by_name && Matches(rule, line, upper, false)) {
      return true;
    }
  }
  return false;
}

void BuildFromLines(const SoupMessage& message, const GateConfig& config,
                    const TextLimits& limits, FidoMessage& m);

}  // namespace

LineClass ClassifyLine(std::string_view line) {
  char buffer[kUpperSpan];
  const std::string_view upper = UpperStart(line, buffer);
  const bool has_with = ContainsByAnchor(line, " with ", 1);
  // An empty line meets only the rules that do not look at its start.
  const unsigned char first = line.empty() ? 0xFF : static_cast<unsigned char>(line[0]);
  const uint8_t* rules = kRulesByFirstByte.rules[first];
  for (uint8_t k = 0; k < kRulesByFirstByte.count[first]; ++k) {
    const LineRule& rule = kLineTable[rules[k]];
    if (line.empty() && AtStartRule(rule)) continue;
    if (Matches(rule, line, upper, has_with)) return rule.line_class;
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
