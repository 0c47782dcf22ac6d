// Explicit little- and big-endian codecs over byte strings. Formats are
// encoded and decoded field by field with these, never by overlaying a
// struct.
#ifndef TARNMERE_CORE_BYTES_H_
#define TARNMERE_CORE_BYTES_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace tarnmere {

inline void PutLe16(std::string* out, uint16_t v) {
  out->push_back(static_cast<char>(v & 0xFF));
  out->push_back(static_cast<char>(v >> 8));
}

inline void PutBe32(std::string* out, uint32_t v) {
  out->push_back(static_cast<char>(v >> 24));
  out->push_back(static_cast<char>((v >> 16) & 0xFF));
  out->push_back(static_cast<char>((v >> 8) & 0xFF));
  out->push_back(static_cast<char>(v & 0xFF));
}

inline void PutLe32(std::string* out, uint32_t v) {
  PutLe16(out, static_cast<uint16_t>(v & 0xFFFF));
  PutLe16(out, static_cast<uint16_t>(v >> 16));
}

// Reads at offset; the caller has checked that the bytes are there.
inline uint16_t GetLe16(std::string_view in, size_t offset) {
  return static_cast<uint16_t>(static_cast<unsigned char>(in[offset]) |
                               (static_cast<unsigned char>(in[offset + 1]) << 8));
}

inline uint32_t GetLe32(std::string_view in, size_t offset) {
  return GetLe16(in, offset) | (static_cast<uint32_t>(GetLe16(in, offset + 2)) << 16);
}

inline uint32_t GetBe32(std::string_view in, size_t offset) {
  return (static_cast<uint32_t>(static_cast<unsigned char>(in[offset])) << 24) |
         (static_cast<uint32_t>(static_cast<unsigned char>(in[offset + 1])) << 16) |
         (static_cast<uint32_t>(static_cast<unsigned char>(in[offset + 2])) << 8) |
         static_cast<uint32_t>(static_cast<unsigned char>(in[offset + 3]));
}

// 64-bit FNV-1a over bytes, continued from hash (start with kFnv64Start):
// a fingerprint of file contents, not a defence against anyone.
inline constexpr uint64_t kFnv64Start = 1469598103934665603ULL;
inline uint64_t Fnv64(std::string_view bytes, uint64_t hash = kFnv64Start) {
  for (unsigned char c : bytes) {
    hash ^= c;
    hash *= 1099511628211ULL;
  }
  return hash;
}

}  // namespace tarnmere

#endif
