#include "core/stripe_hash.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace tarnmere {
namespace {

std::string Bytes(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += static_cast<char>((i * 131 + 7) & 0xFF);
  return s;
}

// Journals keep these values: a change would make every journal of an
// earlier run unrecognisable mid-packet.
TEST(StripeHashTest, ValuesAreFixed) {
  EXPECT_EQ(StripeHash64(""), StripeHash64(std::string()));
  const uint64_t empty = StripeHash64("");
  const uint64_t short_text = StripeHash64("FidoNet");
  const uint64_t long_text = StripeHash64(Bytes(1000));
  EXPECT_EQ(empty, 0xEF46DB3751D8E999ULL) << std::hex << empty;
  EXPECT_EQ(short_text, 0x30EB1D2884538A93ULL) << std::hex << short_text;
  EXPECT_EQ(long_text, 0x0BF0BDBCC82EB373ULL) << std::hex << long_text;
}

// The value depends only on the bytes, never on how they were cut.
TEST(StripeHashTest, PiecesOfAnySizeGiveTheSameValue) {
  const std::string data = Bytes(777);
  const uint64_t whole = StripeHash64(data);
  for (size_t piece : {1u, 3u, 7u, 8u, 31u, 32u, 33u, 64u, 100u, 776u}) {
    StripeHash h;
    for (size_t at = 0; at < data.size(); at += piece) {
      h.Update(std::string_view(data).substr(at, piece));
      EXPECT_EQ(h.Value(), StripeHash64(std::string_view(data).substr(0, at + piece)))
          << "piece " << piece << " at " << at;
    }
    EXPECT_EQ(h.Value(), whole) << "piece " << piece;
  }
}

// Every prefix, and every single changed byte, gives a value of its own.
TEST(StripeHashTest, DifferentBytesGiveDifferentValues) {
  const std::string data = Bytes(300);
  std::set<uint64_t> seen;
  for (size_t n = 0; n <= data.size(); ++n) seen.insert(StripeHash64(std::string_view(data).substr(0, n)));
  for (size_t i = 0; i < data.size(); ++i) {
    std::string changed = data;
    changed[i] ^= 1;
    seen.insert(StripeHash64(changed));
  }
  EXPECT_EQ(seen.size(), 2 * data.size() + 1);
}

}  // namespace
}  // namespace tarnmere
