#include "tointernet/address_translation.h"

#include "core/text.h"

namespace tarnmere {

namespace {

constexpr size_t kAddressLength = 255;
constexpr size_t kTextLineLength = 255;

// True when text contains open but not close, or contains neither.
bool Balanced(std::string_view text, char open, char close) {
  return text.find(open) == std::string_view::npos || text.find(close) != std::string_view::npos;
}

// The first CR-ended line of text whose upper-cased start is "TO: ", or
// empty. A last line without CR is not examined.
std::string FindToLine(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t cr = text.find('\r', pos);
    if (cr == std::string_view::npos) break;
    std::string_view line = text.substr(pos, std::min(cr - pos, kTextLineLength));
    if (UpperCase(line.substr(0, 4)) == "TO: ") return std::string(line.substr(4));
    pos = cr + 1;
    if (pos < text.size() && text[pos] == '\n') ++pos;
  }
  return "";
}

}  // namespace

std::string SenderAddress(const PktMessage& message, std::string_view domain) {
  std::string out;
  bool seen_at = false;
  for (char c : message.fromName) {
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
  if (out.find('@') == std::string::npos) {
    out += "@";
    out += domain;
  }
  return Cut(out, kAddressLength);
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
    dest = to;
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
  if (dest.size() < 2) {
    d.bounced = true;
    dest = SenderAddress(message, domain);
  }
  if (dest.find('@') == std::string::npos) {
    dest += "@";
    dest += domain;
  }
  d.address = Cut(dest, kAddressLength);
  return d;
}

std::string NewsgroupName(std::string_view area) { return LowerCase(area); }

std::string BounceLogText(const PktMessage& message) {
  return "Bounced mail from " + message.fromName + " to " + message.toName +
         " : no valid address";
}

}  // namespace tarnmere
