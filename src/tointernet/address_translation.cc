#include "tointernet/address_translation.h"

#include "core/mail_address.h"
#include "core/text.h"

namespace tarnmere {

namespace {

constexpr size_t kHeaderLineMax = 255;
constexpr std::string_view kToName = "To: ";
constexpr std::string_view kReplyToName = "Reply-To: ";
// RFC 5321's limit; mail systems refuse longer local parts.
constexpr size_t kLongestLocalPart = 64;

// True when text contains open but not close, or contains neither.
bool Balanced(std::string_view text, char open, char close) {
  return text.find(open) == std::string_view::npos || text.find(close) != std::string_view::npos;
}

std::string_view TrimBlanksAndTabs(std::string_view text) {
  size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The first CR-ended line of text whose upper-cased start is "TO: ", or
// empty. A last line without CR is not examined. The value is kept whole,
// however long: a destination cut short is another destination.
std::string FindToLine(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t cr = text.find('\r', pos);
    if (cr == std::string_view::npos) break;
    std::string_view line = text.substr(pos, cr - pos);
    if (UpperCase(line.substr(0, 4)) == "TO: ") return std::string(line.substr(4));
    pos = cr + 1;
    if (pos < text.size() && text[pos] == '\n') ++pos;
  }
  return "";
}

// A FidoNet name in the shape of an address: blanks become dots up to the
// first "@" and are dropped after it; an unclosed comment after the "@" (or
// without "@") and an unclosed "<" before the "@" cut the rest.
std::string ShapedName(std::string_view name) {
  std::string out;
  bool seen_at = false;
  for (char c : name) {
    if (c == ' ') {
      if (!seen_at) out.push_back('.');
      continue;
    }
    if (c == '@') seen_at = true;
    out.push_back(c);
  }
  size_t at = out.find('@');
  size_t paren = out.find('(');
  if (paren != std::string::npos && out.find(')') == std::string::npos &&
      (at == std::string::npos || paren > at)) {
    out.resize(paren);
  }
  at = out.find('@');
  size_t angle = out.find('<');
  if (angle != std::string::npos && out.find('>') == std::string::npos &&
      at != std::string::npos && angle < at) {
    out.resize(angle);
  }
  return out;
}

// A dot-atom made of text: letters, digits and atom characters are kept;
// bytes above 0x7F (letters of some code page that an address cannot
// hold) are dropped; every other character separates words like a blank
// and becomes a single dot. "!" and "%" count as separators too, since
// UUCP and the percent hack read them as routes through another host.
// Empty when nothing is left.
std::string DotAtomOf(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) continue;
    if (IsAtomChar(c) && c != '!' && c != '%') {
      out.push_back(c);
    } else if (!out.empty() && out.back() != '.') {
      out.push_back('.');
    }
  }
  if (out.size() > kLongestLocalPart) out.resize(kLongestLocalPart);
  while (!out.empty() && out.back() == '.') out.pop_back();
  return out;
}

// The local part made from a FidoNet name: the words before any address
// the name holds, or, when there are none, that address's own local part.
std::string LocalPartOf(std::string_view name) {
  std::string shaped = ShapedName(name);
  std::string_view words = std::string_view(shaped).substr(0, shaped.find('@'));
  size_t angle = words.find('<');
  std::string local = DotAtomOf(words.substr(0, angle));
  if (local.empty() && angle != std::string_view::npos) {
    local = DotAtomOf(words.substr(angle + 1));
  }
  return local;
}

// The sender's node in the FidoNet style of Internet names, for a name that
// leaves nothing usable: "f5.n280.z2", or "p1.f5.n280.z2" for a point.
std::string NodeLocalPart(const PktMessage& message) {
  const auto point = static_cast<uint16_t>(message.fromPoint);
  std::string out;
  if (point != 0) out.append("p").append(std::to_string(point)).append(".");
  out.append("f").append(std::to_string(message.origNode));
  out.append(".n").append(std::to_string(message.origNet));
  out.append(".z").append(std::to_string(static_cast<uint16_t>(message.fromZone)));
  return out;
}

}  // namespace

std::string SenderAddress(const PktMessage& message, std::string_view domain) {
  std::string local = LocalPartOf(message.fromName);
  if (local.empty()) local = NodeLocalPart(message);
  return local + "@" + std::string(domain);
}

std::string UserAddress(std::string_view entry_name, const PktMessage& message,
                        std::string_view domain) {
  std::string address(entry_name);
  if (address.find('@') == std::string::npos) address.append("@").append(domain);
  if (IsMailAddress(address)) return address;
  std::string local = LocalPartOf(entry_name);
  if (local.empty()) return SenderAddress(message, domain);
  return local + "@" + std::string(domain);
}

std::string AddressInName(std::string_view name) {
  std::string_view candidate;
  size_t open = name.find('<');
  size_t close = open == std::string_view::npos ? open : name.find('>', open);
  if (close != std::string_view::npos) {
    candidate = name.substr(open + 1, close - open - 1);
  } else {
    size_t at = name.find('@');
    if (at == std::string_view::npos) return "";
    size_t blank = name.rfind(' ', at);
    size_t start = blank == std::string_view::npos ? 0 : blank + 1;
    candidate = name.substr(start, name.find(' ', at) - start);
  }
  candidate = TrimBlanksAndTabs(candidate);
  if (!IsMailAddress(candidate) || kReplyToName.size() + candidate.size() > kHeaderLineMax) {
    return "";
  }
  return std::string(candidate);
}

Destination DestinationAddress(const PktMessage& message, std::string_view domain) {
  Destination d;
  if (!message.area.empty()) {
    d.address = "All";
    return d;
  }
  const std::string& to = message.toName;
  std::string dest;
  if (UpperCase(to) != "UUCP" && Contains(to, "@") && Balanced(to, '<', '>') &&
      Balanced(to, '(', ')')) {
    dest = TrimBlanks(to);
    for (char& c : dest) {
      if (c == ' ') c = '.';
    }
  } else {
    dest = FindToLine(message.text);
  }
  size_t open = dest.find('<');
  if (open != std::string::npos && dest.find('>') != std::string::npos) {
    size_t close = dest.find('>', open);
    dest = close == std::string::npos ? "" : dest.substr(open + 1, close - open - 1);
  }
  dest = TrimBlanksAndTabs(dest);
  if (dest.size() >= 2 && dest.find('@') == std::string::npos) {
    dest += "@";
    dest += domain;
  }
  // One address, whole, or none: a second recipient, a comment or a control
  // byte would pass the block list unseen or end up in the header.
  if (dest.size() < 2 || !IsMailAddress(dest) || kToName.size() + dest.size() > kHeaderLineMax) {
    d.bounced = true;
    dest = SenderAddress(message, domain);
  }
  d.address = std::move(dest);
  return d;
}

std::string NewsgroupName(std::string_view area) { return LowerCase(area); }

bool ValidNewsgroupName(std::string_view name) {
  bool component_empty = true;
  for (char c : name) {
    if (c == '.') {
      if (component_empty) return false;
      component_empty = true;
      continue;
    }
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                         (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '_';
    if (!allowed) return false;
    component_empty = false;
  }
  return !component_empty;
}

std::string BounceLogText(const PktMessage& message) {
  return "Bounced mail from " + message.fromName + " to " + message.toName +
         " : no valid address";
}

}  // namespace tarnmere
