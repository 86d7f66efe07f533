// A random source of the tests' own (splitmix64): a seed gives the same
// numbers on any machine and with any compiler and standard library, so that
// a test's random set, and a hash pinned over what it gives, stay fixed.
#pragma once

#include <cstdint>

namespace vqtest {

class TestRandom {
 public:
  explicit TestRandom(uint64_t seed) : state_(seed) {}

  uint64_t Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // A whole number in [0, n).
  int Below(int n) { return static_cast<int>(Next() % static_cast<uint64_t>(n)); }
  // True `percent` times in a hundred.
  bool Chance(int percent) { return Below(100) < percent; }
  // A float in [low, high), of 24 random bits.
  float In(float low, float high) {
    return low + (high - low) * static_cast<float>(Next() >> 40) * (1.0f / 16777216.0f);
  }

 private:
  uint64_t state_;
};

}  // namespace vqtest
