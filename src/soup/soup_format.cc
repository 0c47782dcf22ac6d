/*
 * Holds the byte rules for REPLIES entries, message framing, mbox escaping and the letters of
 * encoding fields. An entry made by RepliesEntry goes with the present index text into
 * RepliesAddition, which first asks RepliesListsEntry, so a listed file adds nothing. No function
 * keeps state between calls: the caller must say whether a message file holds messages already.
 * The letter functions at the end form pairs, one per direction, that have to change together.
 */
#include "soup/soup_format.h"

#include "core/bytes.h"

namespace tarnmere {

std::string_view ReplyKindArea(ReplyKind kind) { return IsNewsKind(kind) ? "news" : "mail"; }

char ReplyKindLetter(ReplyKind kind) {
  switch (kind) {
    case ReplyKind::kNewsBatch: return 'u';
    case ReplyKind::kMailMbox: return 'm';
    case ReplyKind::kMailMmdf: return 'M';
    case ReplyKind::kMailBinary: return 'b';
    case ReplyKind::kNewsBinary: return 'B';
  }
  // Reached only by a value outside the enum, since each enumerator returns above.
  return 'u';
}

bool IsNewsKind(ReplyKind kind) {
  return kind == ReplyKind::kNewsBatch || kind == ReplyKind::kNewsBinary;
}

std::string RepliesEntry(std::string_view message_file_name, ReplyKind kind) {
  std::string_view name = message_file_name;
  size_t slash = name.rfind('/');
  // The directory goes before the extension is sought, so a dot in a directory name cannot cut the
  // path: "out.d/mail" keeps "mail". Only the last dot counts, so "a.b.msg" gives "a.b".
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  size_t dot = name.rfind('.');
  if (dot != std::string_view::npos) name = name.substr(0, dot);
  std::string entry(name);
  entry += '\t';
  entry += ReplyKindArea(kind);
  entry += '\t';
  entry += ReplyKindLetter(kind);
  return entry;
}

bool RepliesListsEntry(std::string_view replies_text, std::string_view entry) {
  while (!replies_text.empty()) {
    size_t end = replies_text.find(kLineEnd);
    std::string_view line = replies_text.substr(0, end);
    // A whole line, not a part of one: "email\tmail\tb" does not list mail.msg.
    // Blanks and a CR at the end are left by editors and other systems.
    size_t kept = line.find_last_not_of(" \r");
    line = kept == std::string_view::npos ? std::string_view() : line.substr(0, kept + 1);
    if (line == entry) return true;
    // Without this break, npos + 1 would wrap to 0, nothing would be removed and the loop would
    // never end.
    if (end == std::string_view::npos) break;
    replies_text.remove_prefix(end + 1);
  }
  return false;
}

// For the text "news\tnews\tu" without a final LF and the entry "mail\tmail\tb", the result is
// "\nmail\tmail\tb\n".
std::string RepliesAddition(std::string_view replies_text, std::string_view entry) {
  std::string addition;
  if (RepliesListsEntry(replies_text, entry)) return addition;
  // A last line without its line end would otherwise run into ours.
  if (!replies_text.empty() && replies_text.back() != kLineEnd) addition += kLineEnd;
  addition += entry;
  addition += kLineEnd;
  return addition;
}

std::string MessagePrefix(ReplyKind kind, size_t message_length, bool file_has_messages) {
  std::string prefix;
  switch (kind) {
    case ReplyKind::kNewsBatch:
      prefix = "#! rnews " + std::to_string(message_length) + kLineEnd;
      break;
    case ReplyKind::kMailMbox:
      prefix = "From PopHost\n";
      break;
    case ReplyKind::kMailMmdf:
      // The separator stands between messages, so the first one in a file gets an empty prefix.
      if (file_has_messages) prefix = "\x01\x01\x01\x01";
      break;
    case ReplyKind::kMailBinary:
    case ReplyKind::kNewsBinary:
      // The cast keeps the low 32 bits: a length of 2^32 would be framed as 0.
      PutBe32(&prefix, static_cast<uint32_t>(message_length));
      break;
  }
  return prefix;
}

namespace {

bool StartsFromBlank(std::string_view text, size_t pos) {
  static constexpr std::string_view kFrom = "FROM ";
  // Needs pos <= text.size(), or the unsigned subtraction wraps and the loop reads past the end.
  if (text.size() - pos < kFrom.size()) return false;
  for (size_t i = 0; i < kFrom.size(); ++i) {
    char c = text[pos + i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    if (c != kFrom[i]) return false;
  }
  return true;
}

}  // namespace

std::string EscapeMboxBody(std::string_view body) {
  std::string out;
  out.reserve(body.size());
  for (size_t i = 0; i < body.size(); ++i) {
    // Tested at every position, not just at line starts: "Away from home" becomes "Away >from
    // home".
    if (StartsFromBlank(body, i)) out += '>';
    out += body[i];
  }
  return out;
}

char MessageTypeLetter(SoupMessageType t) {
  switch (t) {
    case SoupMessageType::kMailbox: return 'm';
    case SoupMessageType::kMmdf: return 'M';
    case SoupMessageType::kBinaryMail: return 'b';
    case SoupMessageType::kBinaryNews: return 'B';
    case SoupMessageType::kIgnored: return 'i';
    case SoupMessageType::kNewsBatch: break;
  }
  return 'u';
}

char IndexTypeLetter(SoupIndexType t) {
  switch (t) {
    case SoupIndexType::kSmallC: return 'c';
    case SoupIndexType::kCapitalC: return 'C';
    case SoupIndexType::kI: return 'i';
    case SoupIndexType::kN: break;
  }
  return 'n';
}

char AreaKindLetter(SoupAreaKind k) {
  switch (k) {
    case SoupAreaKind::kMail: return 'm';
    case SoupAreaKind::kNews: return 'n';
    case SoupAreaKind::kUnknown: break;
  }
  // AreaKindFromLetter turns this zero byte back into kUnknown.
  return '\0';
}

SoupMessageType MessageTypeFromLetter(char letter) {
  switch (letter) {
    case 'm': return SoupMessageType::kMailbox;
    case 'M': return SoupMessageType::kMmdf;
    case 'b': return SoupMessageType::kBinaryMail;
    case 'B': return SoupMessageType::kBinaryNews;
    case 'i': return SoupMessageType::kIgnored;
    // Case decides here, 'm' and 'M' being different types. ParseAreaLine passes '\0' for a
    // missing letter, which also ends here.
    default: return SoupMessageType::kNewsBatch;
  }
}

SoupIndexType IndexTypeFromLetter(char letter) {
  switch (letter) {
    case 'c': return SoupIndexType::kSmallC;
    case 'C': return SoupIndexType::kCapitalC;
    case 'i': return SoupIndexType::kI;
    default: return SoupIndexType::kN;
  }
}

SoupAreaKind AreaKindFromLetter(char letter) {
  switch (letter) {
    case 'm': return SoupAreaKind::kMail;
    case 'n': return SoupAreaKind::kNews;
    // Unlike the two mappings above, the fallback is not the enumerator with value 0, which is
    // kMail.
    default: return SoupAreaKind::kUnknown;
  }
}

}  // namespace tarnmere
