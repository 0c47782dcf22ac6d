// Builds fetched SOUP packets for tests: an AREAS index and one message file
// per area, each message framed as its area's encoding letter says.
//
//   SoupBuilder().Area("0000001", "alt.test", "Bn", {Article(...)}).WriteTo(dir);
#ifndef TARNMERE_TESTS_SUPPORT_SOUP_BUILDER_H_
#define TARNMERE_TESTS_SUPPORT_SOUP_BUILDER_H_

#include <string>
#include <vector>

#include "test_support.h"

namespace tarnmere::fixtures {

// One framed message of a message file of the given encoding letter.
inline std::string FrameSoupMessage(char type, const std::string& message) {
  switch (type) {
    case 'u':
      return "#! rnews " + std::to_string(message.size()) + "\n" + message;
    case 'm':
      return "From someone Wed Dec 16 09:05:00 2026\n" + message;
    case 'M':
      return "\x01\x01\x01\x01\n" + message;
    case 'b':
    case 'B': {
      const size_t n = message.size();
      std::string length{static_cast<char>(n >> 24), static_cast<char>(n >> 16),
                         static_cast<char>(n >> 8), static_cast<char>(n)};
      return length + message;
    }
  }
  return message;
}

class SoupBuilder {
 public:
  // encoding: the AREAS field, e.g. "Bn" or "un"; its first letter frames.
  SoupBuilder& Area(const std::string& prefix, const std::string& name,
                    const std::string& encoding, const std::vector<std::string>& messages) {
    areas_ += prefix + "\t" + name + "\t" + encoding + "\n";
    std::string file;
    for (const std::string& m : messages) file += FrameSoupMessage(encoding.at(0), m);
    files_.push_back({prefix + ".msg", file});
    return *this;
  }
  // Raw AREAS text or message file, for damaged packets.
  SoupBuilder& RawAreas(const std::string& text) {
    areas_ += text;
    return *this;
  }
  void WriteTo(const testing::ScratchDir& dir, const std::string& soup = "soup") const {
    dir.Write(soup + "/AREAS", areas_);
    for (const auto& f : files_) dir.Write(soup + "/" + f.first, f.second);
  }

 private:
  std::string areas_;
  std::vector<std::pair<std::string, std::string>> files_;
};

}  // namespace tarnmere::fixtures

#endif
