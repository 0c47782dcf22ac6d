// The syntax of the Internet mail addresses the gateway writes into headers:
// a dot-atom local part, "@", and a host name. Quoted local parts, domain
// literals, comments and display names are not accepted: an address the
// gateway writes must be read as exactly that one address by every mail
// and news system down the line.
#ifndef TARNMERE_CORE_MAIL_ADDRESS_H_
#define TARNMERE_CORE_MAIL_ADDRESS_H_

#include <string_view>

namespace tarnmere {

// A character of an atom: a letter, a digit or one of !#$%&'*+-/=?^_`{|}~.
bool IsAtomChar(char c);

// Atoms joined by single dots: not empty, no dot at either end, no "..".
bool IsDotAtom(std::string_view text);

// One label of a host name: 1 to 63 letters, digits and hyphens, no hyphen
// at either end.
bool IsHostLabel(std::string_view label);

// Labels of letters, digits and hyphens joined by dots: at least one dot,
// no empty label, no label longer than 63 or beginning or ending with a
// hyphen, at most 253 characters in all.
bool IsHostName(std::string_view text);

// A dot-atom, one "@", a host name.
bool IsMailAddress(std::string_view text);

}  // namespace tarnmere

#endif
