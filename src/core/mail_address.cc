/*
 * Accepts a mail address by splitting it at its first "@" and testing the left part as a dot-atom
 * and the right part as a host name. The tests only scan the text they are given and share no
 * state. A second "@" needs no check of its own, because it falls into the host part, where no
 * label may hold it.
 */
#include "core/mail_address.h"

namespace tarnmere {

namespace {

constexpr std::string_view kAtomSpecials = "!#$%&'*+-/=?^_`{|}~";
constexpr size_t kLongestLabel = 63;
constexpr size_t kLongestHostName = 253;

bool IsLetterOrDigit(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

bool IsHostLabel(std::string_view label) {
  if (label.empty() || label.size() > kLongestLabel) return false;
  if (label.front() == '-' || label.back() == '-') return false;
  for (char c : label) {
    if (!IsLetterOrDigit(c) && c != '-') return false;
  }
  return true;
}

bool IsAtomChar(char c) {
  return IsLetterOrDigit(c) || kAtomSpecials.find(c) != std::string_view::npos;
}

bool IsDotAtom(std::string_view text) {
  if (text.empty() || text.front() == '.' || text.back() == '.') return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '.') {
      if (text[i + 1] == '.') return false;  // the last character is no dot
    } else if (!IsAtomChar(text[i])) {
      return false;
    }
  }
  return true;
}

bool IsHostName(std::string_view text) {
  if (text.size() > kLongestHostName || text.find('.') == std::string_view::npos) return false;
  // Each turn tests the label before the next dot. A dot at the end leaves an empty last label, so
  // "a.b." is refused.
  while (true) {
    size_t dot = text.find('.');
    if (!IsHostLabel(text.substr(0, dot))) return false;
    if (dot == std::string_view::npos) return true;
    text.remove_prefix(dot + 1);
  }
}

bool IsMailAddress(std::string_view text) {
  size_t at = text.find('@');
  if (at == std::string_view::npos) return false;
  return IsDotAtom(text.substr(0, at)) && IsHostName(text.substr(at + 1));
}

}  // namespace tarnmere
