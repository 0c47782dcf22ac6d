// What a MIME reader makes of a message: Python's email package, called
// through tests/support/decode_mime.py, stands in for the news readers and
// mail programs at the far end of the gate.
#ifndef TARNMERE_TESTS_SUPPORT_MIME_CHECKS_H_
#define TARNMERE_TESTS_SUPPORT_MIME_CHECKS_H_

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/program_runner.h"

namespace tarnmere::testing {

struct DecodedMessage {
  std::string subject;
  std::string from_name;
  std::string from_address;
  std::string charset;
  std::string body;
  std::string defects;  // names of the defects found, blank-separated
  std::string error;    // why the message could not be decoded at all
};

// The python3 on the PATH, or "" when there is none.
inline std::string Python3() {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    std::string candidate = dir + "/python3";
    if (!dir.empty() && access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

inline std::string FromHex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// Decodes each of messages (written to files in dir first) with python3.
inline std::vector<DecodedMessage> DecodeAllWithPython(const std::string& python,
                                                      const std::string& dir,
                                                      const std::vector<std::string>& messages) {
  std::vector<std::string> args = {std::string(TARNMERE_SOURCE_DIR) +
                                   "/tests/support/decode_mime.py"};
  for (size_t i = 0; i < messages.size(); ++i) {
    args.push_back(dir + "/decode-me." + std::to_string(i) + ".eml");
    std::ofstream(args.back(), std::ios::binary) << messages[i];
  }
  ProgramResult r = RunProgram(python, dir, args);
  std::vector<std::string> lines;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::vector<DecodedMessage> out(messages.size());
  if (r.status != 0 || lines.size() != 6 * messages.size()) {
    for (DecodedMessage& d : out) d.error = "python3 failed (" + std::to_string(r.status) + "): " + r.out;
    return out;
  }
  for (size_t i = 0; i < messages.size(); ++i) {
    const std::string* l = &lines[6 * i];
    out[i] = {FromHex(l[0]), FromHex(l[1]), FromHex(l[2]), FromHex(l[3]), FromHex(l[4]), FromHex(l[5]), ""};
  }
  return out;
}

inline DecodedMessage DecodeWithPython(const std::string& python, const std::string& dir,
                                       const std::string& message) {
  return DecodeAllWithPython(python, dir, {message})[0];
}

}  // namespace tarnmere::testing

#endif
