// Pseudo-random numbers, seeded from the clock in the programs and fixed in
// tests.
#ifndef TARNMERE_RUNTIME_RANDOM_H_
#define TARNMERE_RUNTIME_RANDOM_H_

#include <cstdint>
#include <random>

namespace tarnmere {

class Random {
 public:
  virtual ~Random() = default;
  // A number in [0, bound); 0 when bound is 0.
  virtual uint32_t Next(uint32_t bound) = 0;
};

class SeededRandom : public Random {
 public:
  explicit SeededRandom(uint32_t seed) : engine_(seed) {}
  uint32_t Next(uint32_t bound) override {
    if (bound == 0) return 0;
    return static_cast<uint32_t>(engine_() % bound);
  }

 private:
  std::mt19937 engine_;
};

}  // namespace tarnmere

#endif
