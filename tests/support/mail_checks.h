// Checks that what the gateway writes for the Internet can be read by any
// mail or news system: header blocks of well-formed fields, addresses that
// are exactly one address with a domain, Message-IDs with a valid domain;
// and that console and log texts carry no control bytes. The checks use
// their own patterns, not the gateway's address code.
#ifndef TARNMERE_TESTS_SUPPORT_MAIL_CHECKS_H_
#define TARNMERE_TESTS_SUPPORT_MAIL_CHECKS_H_

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace tarnmere::testing {

struct HeaderField {
  std::string name;
  std::string value;
};

// An address as written by the gateway: a dot-atom, "@", a host name.
inline bool IsOneAddress(const std::string& text) {
  static const std::regex kAddress(
      "[A-Za-z0-9!#$%&'*+/=?^_`{|}~-]+(\\.[A-Za-z0-9!#$%&'*+/=?^_`{|}~-]+)*"
      "@[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?(\\.[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?)+");
  return std::regex_match(text, kAddress);
}

// The header fields of a message (everything before the first empty line),
// each line "name: value" with a name of printable ASCII without colon and
// a value without control bytes other than TAB. A failure is added for
// every line that is not such a field.
inline std::vector<HeaderField> HeaderFields(const std::string& message) {
  std::vector<HeaderField> fields;
  size_t end = message.find("\n\n");
  EXPECT_NE(end, std::string::npos) << "no empty line after the header: " << message;
  if (end == std::string::npos) return fields;
  static const std::regex kField("([\\x21-\\x39\\x3B-\\x7E]+): (.*)");
  size_t pos = 0;
  while (pos <= end) {
    size_t nl = message.find('\n', pos);
    std::string line = message.substr(pos, nl - pos);
    std::smatch m;
    bool field = std::regex_match(line, m, kField);
    for (char c : line) {
      unsigned char u = static_cast<unsigned char>(c);
      if ((u < 0x20 && c != '\t') || u == 0x7F) field = false;
    }
    EXPECT_TRUE(field) << "not a header field: " << ::testing::PrintToString(line);
    if (field) fields.push_back({m[1], m[2]});
    pos = nl + 1;
  }
  return fields;
}

// The value of the one field called name; a failure when there is not
// exactly one.
inline std::string OneField(const std::vector<HeaderField>& fields, const std::string& name) {
  std::string value;
  int seen = 0;
  for (const HeaderField& f : fields) {
    if (f.name == name) {
      value = f.value;
      ++seen;
    }
  }
  EXPECT_EQ(seen, 1) << name;
  return value;
}

// A mail (with To) or news article (with Newsgroups) as the gateway writes
// it: well-formed fields; From, Reply-To and a To exactly one address
// each; a Message-ID "<" id "@" host name ">".
inline void ExpectSafeMessage(const std::string& message) {
  SCOPED_TRACE(::testing::PrintToString(message.substr(0, message.find("\n\n"))));
  std::vector<HeaderField> fields = HeaderFields(message);
  for (const char* name : {"From", "Reply-To"}) {
    std::string value = OneField(fields, name);
    EXPECT_TRUE(IsOneAddress(value)) << name << ": " << ::testing::PrintToString(value);
  }
  for (const HeaderField& f : fields) {
    if (f.name == "To") {
      EXPECT_TRUE(IsOneAddress(f.value)) << "To: " << ::testing::PrintToString(f.value);
    }
  }
  static const std::regex kMessageId(
      "<[0-9A-F]{8}[A-Za-z0-9.]+@[A-Za-z0-9-]+(\\.[A-Za-z0-9-]+)+>");
  std::string id = OneField(fields, "Message-ID");
  EXPECT_TRUE(std::regex_match(id, kMessageId)) << ::testing::PrintToString(id);
}

// Console or log text: no byte below 0x20 but the line ends allowed, no
// DEL, no C1 control in UTF-8 form.
inline void ExpectNoControlBytes(const std::string& text, const std::string& line_ends) {
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char u = static_cast<unsigned char>(text[i]);
    bool control = (u < 0x20 && line_ends.find(text[i]) == std::string::npos) || u == 0x7F ||
                   (u == 0xC2 && i + 1 < text.size() &&
                    (static_cast<unsigned char>(text[i + 1]) & 0xE0) == 0x80);
    if (control) {
      ADD_FAILURE() << "control byte " << static_cast<int>(u) << " in "
                    << ::testing::PrintToString(text.substr(i < 40 ? 0 : i - 40, 80));
      return;
    }
  }
}

}  // namespace tarnmere::testing

#endif
