#include "tofidonet/fido_message_builder.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <optional>
#include <utility>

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

// The bytes of a line that the rules and the packet look for, found in one
// pass (see ScanLine below), and what follows from them.
using PresentBytes = uint32_t;
PresentBytes ScanLine(std::string_view line);
bool IsPacketSafe(PresentBytes present);
LineClass Classify(std::string_view line, PresentBytes present);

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

// A plain line that AppendPlain would keep as it stands.
bool PassesUnchanged(std::string_view line, PresentBytes present) {
  return line.size() <= kTextLineMax && (line.empty() || line[0] != kKludgeMark) &&
         IsPacketSafe(present);
}

// AppendPlain, for a line that may be taken: one that passes unchanged
// becomes the text line itself, and a spare string takes its place.
void AppendPlainTaking(std::string& line, PresentBytes present, const TextLimits& limits,
                       FidoMessage& m) {
  if (!PassesUnchanged(line, present)) {
    AppendPlain(line, limits, m);
    return;
  }
  m.text_lines.push_back(std::move(line));
  line.clear();
  if (limits.spare != nullptr && !limits.spare->empty()) {
    line.swap(limits.spare->back());
    limits.spare->pop_back();
  }
}

// taken: the same lines as s.lines when they may be taken, or null.
void AppendMessageLines(const SoupMessage& s, std::vector<std::string>* taken,
                        const TextLimits& limits, FidoMessage& m) {
  size_t classified = s.lines.size();
  // The file's last line goes in as text, whatever it says.
  if (s.holds_last_line_of_file && classified > 0) --classified;
  for (size_t i = 0; i < classified; ++i) {
    const std::string& line = s.lines[i];
    const PresentBytes present = ScanLine(line);
    switch (Classify(line, present)) {
      case LineClass::kDrop:
        break;
      case LineClass::kKludge:
        AppendClassifiedKludge(line, limits, m);
        break;
      case LineClass::kPlain:
        if (taken != nullptr) {
          AppendPlainTaking((*taken)[i], present, limits, m);
        } else {
          AppendPlain(line, limits, m);
        }
        break;
    }
  }
  if (classified == s.lines.size()) return;
  if (taken != nullptr) {
    AppendPlainTaking(taken->back(), ScanLine(taken->back()), limits, m);
  } else {
    AppendPlain(s.lines.back(), limits, m);
  }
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

// The rules run for every line of every message and their texts are a few
// bytes long: they are compared here byte by byte rather than by a call.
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

bool IsBangPath(std::string_view line) {
  size_t bangs = 0;
  size_t dots = 0;
  for (char c : line) {
    bangs += c == '!';
    dots += c == '.';
  }
  return bangs > 10 && dots > 12;
}

// The byte of a searched text to look for first: its last capital letter,
// rare in running text, unlike the "w" of " with " or a blank.
constexpr size_t AnchorOf(std::string_view text) {
  size_t anchor = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] >= 'A' && text[i] <= 'Z') anchor = i;
  }
  return anchor;
}

struct Anchors {
  uint8_t of[std::size(kLineTable)] = {};
};

constexpr Anchors MakeAnchors() {
  Anchors anchors;
  for (size_t i = 0; i < std::size(kLineTable); ++i) {
    anchors.of[i] = static_cast<uint8_t>(AnchorOf(kLineTable[i].text));
  }
  return anchors;
}

constexpr Anchors kAnchors = MakeAnchors();

// The bytes ScanLine looks for: the zero byte and CR that a packet text may
// not hold, the "!" of a bang path and the anchor of each searched text.
struct ScanSet {
  static constexpr size_t kMax = 8;
  unsigned char bytes[kMax] = {};
  size_t count = 0;
  PresentBytes bit[256] = {};  // of each byte looked for, else 0

  constexpr void Add(char c) {
    const unsigned char b = static_cast<unsigned char>(c);
    if (bit[b] != 0) return;
    bit[b] = PresentBytes{1} << count;
    bytes[count++] = b;
  }
};

constexpr ScanSet MakeScanSet() {
  ScanSet set;
  set.Add('\0');
  set.Add('\r');
  set.Add('!');
  for (size_t i = 0; i < std::size(kLineTable); ++i) {
    if (kLineTable[i].match == Match::kAnywhere) set.Add(kLineTable[i].text[kAnchors.of[i]]);
  }
  return set;
}

constexpr ScanSet kScanSet = MakeScanSet();
static_assert(kScanSet.count <= ScanSet::kMax);

bool Holds(PresentBytes present, char c) {
  return (present & kScanSet.bit[static_cast<unsigned char>(c)]) != 0;
}

}  // namespace

namespace {

using Block = unsigned char __attribute__((vector_size(16)));
using BlockMask = signed char __attribute__((vector_size(16)));

bool AnyLane(BlockMask mask) {
  uint64_t halves[2];
  memcpy(halves, &mask, sizeof halves);
  return (halves[0] | halves[1]) != 0;
}

// Every line of every message is searched for a few bytes: 16 of its
// bytes are compared with all of them at once, where a memchr for each
// byte would pass over the line as many times.
PresentBytes ScanLine(std::string_view line) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(line.data());
  const size_t n = line.size();
  PresentBytes present = 0;
  if (n < sizeof(Block)) {
    for (size_t i = 0; i < n; ++i) present |= kScanSet.bit[p[i]];
    return present;
  }
  BlockMask seen[kScanSet.count] = {};
  auto look = [&seen](const unsigned char* at) {
    Block block;
    memcpy(&block, at, sizeof block);
    for (size_t k = 0; k < kScanSet.count; ++k) seen[k] |= block == kScanSet.bytes[k];
  };
  size_t i = 0;
  for (; i + sizeof(Block) <= n; i += sizeof(Block)) look(p + i);
  // The last block overlaps the one before: a byte seen twice is one found.
  if (i < n) look(p + n - sizeof(Block));
  for (size_t k = 0; k < kScanSet.count; ++k) {
    if (AnyLane(seen[k])) present |= PresentBytes{1} << k;
  }
  return present;
}

bool IsPacketSafe(PresentBytes present) { return !Holds(present, '\0') && !Holds(present, '\r'); }

// Inlined into the loops over the rules: a call per rule and line costs
// more than most tests.
// present: what ScanLine found in line.
[[gnu::always_inline]] inline bool Matches(const LineRule& rule, std::string_view line,
                                           PresentBytes present) {
  switch (rule.match) {
    case Match::kAtStart:
      return StartsWithText(line, rule.text);
    case Match::kUpperAtStart:
      return StartsWithUpperText(line, rule.text);
    case Match::kAnywhere:
    {
      const size_t anchor = kAnchors.of[&rule - kLineTable];
      return Holds(present, rule.text[anchor]) && ContainsByAnchor(line, rule.text, anchor);
    }
    case Match::kUpperFirstAtEleventh:
      // Most lines fail at the first test, without a search.
      return line.size() >= 10 + rule.text.size() &&
             StartsWithUpperText(line.substr(10), rule.text) &&
             FindUpperUpTo(line, rule.text, 10) == 10;
    case Match::kBangPath:
      return Holds(present, '!') && IsBangPath(line);
  }
  return false;  // not reached: every kind of test is handled above
}

constexpr size_t kRuleCount = std::size(kLineTable);

constexpr bool AtStartRule(const LineRule& rule) {
  return rule.match == Match::kAtStart || rule.match == Match::kUpperAtStart;
}

// The rules by where they look, each list in table order: for each first
// byte of a line, the rules that look at the start and can match a line
// beginning with it; and the rules that look at the whole line.
struct RuleIndex {
  uint8_t at_start_count[256] = {};
  uint8_t at_start[256][kRuleCount] = {};
  uint8_t other_count = 0;
  uint8_t other[kRuleCount] = {};
};

constexpr RuleIndex MakeRuleIndex() {
  RuleIndex index;
  for (size_t i = 0; i < kRuleCount; ++i) {
    const LineRule& rule = kLineTable[i];
    if (!AtStartRule(rule)) index.other[index.other_count++] = static_cast<uint8_t>(i);
  }
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    const char upper = c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
    for (size_t i = 0; i < kRuleCount; ++i) {
      const LineRule& rule = kLineTable[i];
      if ((rule.match == Match::kAtStart && rule.text[0] == c) ||
          (rule.match == Match::kUpperAtStart && rule.text[0] == upper)) {
        index.at_start[b][index.at_start_count[b]++] = static_cast<uint8_t>(i);
      }
    }
  }
  return index;
}

constexpr RuleIndex kRuleIndex = MakeRuleIndex();



bool NamedByAKludgeRule(std::string_view line) {
  for (const LineRule& rule : kLineTable) {
    if (rule.line_class == LineClass::kKludge && AtStartRule(rule) && Matches(rule, line, 0)) {
      return true;
    }
  }
  return false;
}

void BuildFromLines(const SoupMessage& message, std::vector<std::string>* taken,
                    const GateConfig& config, const TextLimits& limits, FidoMessage& m);
void Build(const SoupMessage& message, std::vector<std::string>* taken, const GateConfig& config,
           CharsetConverter* charsets, FidoMessage* out);

}  // namespace

LineClass ClassifyLine(std::string_view line) { return Classify(line, ScanLine(line)); }

namespace {

LineClass Classify(std::string_view line, PresentBytes present) {
  // The first rule in table order that matches decides: the rules for the
  // line's first byte give the first of them that matches, then the rules
  // that look at the whole line are tried up to it. Every line takes the
  // same few steps through the latter, which keeps them well predicted.
  size_t found = kRuleCount;
  if (!line.empty()) {  // an empty line meets only the rules that do not look at its start
    const unsigned char first = static_cast<unsigned char>(line[0]);
    for (uint8_t k = 0; k < kRuleIndex.at_start_count[first]; ++k) {
      const uint8_t i = kRuleIndex.at_start[first][k];
      if (Matches(kLineTable[i], line, present)) {
        found = i;
        break;
      }
    }
  }
  for (uint8_t k = 0; k < kRuleIndex.other_count && kRuleIndex.other[k] < found; ++k) {
    const LineRule& rule = kLineTable[kRuleIndex.other[k]];
    if (Matches(rule, line, present)) return rule.line_class;
  }
  return found < kRuleCount ? kLineTable[found].line_class : LineClass::kPlain;
}

}  // namespace

FidoMessage BuildFidoMessage(const SoupMessage& message, const GateConfig& config,
                             CharsetConverter* charsets) {
  FidoMessage m;
  BuildFidoMessageInto(message, config, charsets, &m);
  return m;
}

void BuildFidoMessageInto(const SoupMessage& message, const GateConfig& config,
                          CharsetConverter* charsets, FidoMessage* out) {
  Build(message, nullptr, config, charsets, out);
}

void BuildFidoMessageTakingLines(SoupMessage& message, const GateConfig& config,
                                 CharsetConverter* charsets, FidoMessage* out) {
  Build(message, &message.lines, config, charsets, out);
}

namespace {

void Build(const SoupMessage& message, std::vector<std::string>* taken, const GateConfig& config,
           CharsetConverter* charsets, FidoMessage* out) {
  std::vector<std::string> spare = std::move(out->text_lines);
  *out = FidoMessage();
  out->text_lines.reserve(spare.size());
  if (config.FidoCharset.empty()) {
    BuildFromLines(message, taken, config, TextLimits{false, false, &spare}, *out);
    // The strings left over go with the message's lines, which the caller
    // uses again, rather than being freed and made anew for a later line.
    if (taken != nullptr) {
      for (std::string& line : spare) taken->push_back(std::move(line));
    }
    return;
  }
  std::vector<std::string> warnings;
  SoupMessage decoded =
      DecodeForFidoNet(message, TextCharsets{config.FidoCharset, config.InternetCharset, charsets}, &warnings);
  const TextLimits limits{/*decoded=*/true, IsUtf8Charset(config.FidoCharset), &spare};
  PushTextLine(std::string(1, kKludgeMark).append("CHRS: ").append(ChrsKludgeValue(config.FidoCharset)),
               limits, *out);
  // The decoded lines are this build's own.
  BuildFromLines(decoded, &decoded.lines, config, limits, *out);
  out->warnings = std::move(warnings);
}

void BuildFromLines(const SoupMessage& message, std::vector<std::string>* taken,
                    const GateConfig& config, const TextLimits& limits, FidoMessage& m) {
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
  AppendMessageLines(message, taken, limits, m);
}

}  // namespace

}  // namespace tarnmere
