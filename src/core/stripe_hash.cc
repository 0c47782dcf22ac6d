/*
 * Folds input into four 64-bit lanes, 32 bytes at a time, and mixes them down to one number on
 * request. Update holds bytes that do not yet fill a stripe in pending_ until later input
 * completes it, so Stripes gets the same blocks however the input was cut. Value works on copies
 * and leaves the state alone, so it may be asked midway.
 */
#include "core/stripe_hash.h"

#include <bit>
#include <cstring>

namespace tarnmere {

namespace {

constexpr uint64_t kMul1 = 0x9E3779B185EBCA87ULL;
constexpr uint64_t kMul2 = 0xC2B2AE3D27D4EB4FULL;
constexpr uint64_t kMul3 = 0x165667B19E3779F9ULL;
constexpr uint64_t kAdd4 = 0x85EBCA77C2B2AE63ULL;
constexpr uint64_t kAdd5 = 0x27D4EB2F165667C5ULL;

uint64_t LoadLe64(const char* p) {
  // memcpy allows p any alignment, and the swap on big-endian machines keeps fingerprints equal
  // across machines.
  uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

uint32_t LoadLe32(const char* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
  return v;
}

uint64_t Round(uint64_t lane, uint64_t word) {
  return std::rotl(lane + word * kMul2, 31) * kMul1;
}

uint64_t Merge(uint64_t hash, uint64_t lane) { return (hash ^ Round(0, lane)) * kMul1 + kAdd4; }

}  // namespace

void StripeHash::Reset() {
  lanes_[0] = kMul1 + kMul2;
  lanes_[1] = kMul2;
  lanes_[2] = 0;
  lanes_[3] = 0 - kMul1;
  length_ = 0;
  pending_size_ = 0;
}

void StripeHash::Stripes(const char* p, size_t count) {
  uint64_t a = lanes_[0], b = lanes_[1], c = lanes_[2], d = lanes_[3];
  for (size_t i = 0; i < count; ++i, p += 32) {
    a = Round(a, LoadLe64(p));
    b = Round(b, LoadLe64(p + 8));
    c = Round(c, LoadLe64(p + 16));
    d = Round(d, LoadLe64(p + 24));
  }
  lanes_[0] = a;
  lanes_[1] = b;
  lanes_[2] = c;
  lanes_[3] = d;
}

void StripeHash::Update(std::string_view bytes) {
  length_ += bytes.size();
  const char* p = bytes.data();
  size_t left = bytes.size();
  if (pending_size_ > 0) {
    const size_t take = std::min(left, sizeof pending_ - pending_size_);
    std::memcpy(pending_ + pending_size_, p, take);
    pending_size_ += take;
    p += take;
    left -= take;
    // Still short of a stripe: the whole input is already in pending_, and the lanes stay as they
    // are.
    if (pending_size_ < sizeof pending_) return;
    Stripes(pending_, 1);
    pending_size_ = 0;
  }
  Stripes(p, left / 32);
  p += left / 32 * 32;
  left %= 32;
  // At most 31 bytes stay behind, so pending_ is never full between calls: 100 bytes given at once
  // make 3 stripes and leave 4.
  std::memcpy(pending_, p, left);
  pending_size_ = left;
}

uint64_t StripeHash::Value() const {
  uint64_t h;
  // length_ decides, not pending_size_: after 64 bytes nothing is pending, yet the lanes hold two
  // stripes.
  if (length_ >= 32) {
    h = std::rotl(lanes_[0], 1) + std::rotl(lanes_[1], 7) + std::rotl(lanes_[2], 12) +
        std::rotl(lanes_[3], 18);
    for (uint64_t lane : lanes_) h = Merge(h, lane);
  } else {
    h = kAdd5;
  }
  h += length_;
  const char* p = pending_;
  size_t left = pending_size_;
  for (; left >= 8; left -= 8, p += 8) h = std::rotl(h ^ Round(0, LoadLe64(p)), 27) * kMul1 + kAdd4;
  if (left >= 4) {
    h = std::rotl(h ^ (uint64_t{LoadLe32(p)} * kMul1), 23) * kMul2 + kMul3;
    left -= 4;
    p += 4;
  }
  for (; left > 0; --left, ++p) {
    // The unsigned cast keeps bytes from 0x80 up from being sign-extended where char is signed.
    h = std::rotl(h ^ (static_cast<unsigned char>(*p) * kAdd5), 11) * kMul1;
  }
  h ^= h >> 33;
  h *= kMul2;
  h ^= h >> 29;
  h *= kMul3;
  h ^= h >> 32;
  return h;
}

uint64_t StripeHash64(std::string_view bytes) {
  StripeHash hash;
  hash.Update(bytes);
  return hash.Value();
}

}  // namespace tarnmere
