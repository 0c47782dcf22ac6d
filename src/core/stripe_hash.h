// StripeHash: a 64-bit fingerprint of a byte stream that arrives in pieces
// of any size; the value depends only on the bytes, never on where the
// pieces were cut. Four independent lanes over 32-byte stripes keep it at
// memory speed: byte-wise FNV-1a over every packet byte took a fifth of a
// conversion's time. The construction and constants are the published
// XXH64 with seed 0, so its values can be checked against any other
// implementation of that. A fingerprint of file contents, not a defence
// against anyone.
#ifndef TARNMERE_CORE_STRIPE_HASH_H_
#define TARNMERE_CORE_STRIPE_HASH_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tarnmere {

// How a journal fingerprints the bytes of a file before an offset: FNV-1a
// in journals of earlier versions, stripes in new ones.
enum class FingerprintKind { kFnv64, kStripes };

class StripeHash {
 public:
  StripeHash() { Reset(); }
  void Reset();
  void Update(std::string_view bytes);
  // The hash of every byte given so far; more may follow.
  uint64_t Value() const;

 private:
  void Stripes(const char* p, size_t count);

  uint64_t lanes_[4];
  uint64_t length_ = 0;
  char pending_[32];
  size_t pending_size_ = 0;
};

// The hash of bytes given at once.
uint64_t StripeHash64(std::string_view bytes);

}  // namespace tarnmere

#endif
