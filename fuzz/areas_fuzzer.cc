// The AREAS index parser on any text: every line that is not empty is an
// area or, beyond the capacity, a raw line kept for later; none is lost.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_input.h"
#include "soup/soup_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  size_t beyond = 0;
  std::vector<std::string> left_over;
  std::vector<tarnmere::SoupArea> areas = tarnmere::ParseAreas(text, &beyond, &left_over);
  FUZZ_CHECK(areas.size() <= tarnmere::kMaxAreas);
  FUZZ_CHECK(left_over.size() == beyond);
  size_t lines = 0;
  for (size_t i = 0; i < text.size();) {
    size_t end = std::min(text.find_first_of("\r\n", i), text.size());
    if (end > i) ++lines;
    i = end + 1;
  }
  FUZZ_CHECK(areas.size() + beyond == lines);
  for (const tarnmere::SoupArea& area : areas) {
    FUZZ_CHECK(area.prefix.size() <= tarnmere::kSoupPrefixMax);
    FUZZ_CHECK(area.area_name.size() <= tarnmere::kSoupAreaNameMax);
    tarnmere::IsSafePrefix(area.prefix);
  }
  return 0;
}
