// A key of the process's own: two words drawn once from the kernel's random
// numbers (without them, from the clock and where the program lies), for the
// hashes of keys that files and scripts choose. A file cannot know the
// hashes of its names in advance, so no choice of names crowds them into
// one place of a table. Header only: the chore library and the script
// runtime use it too (each shared object draws its own).
#pragma once

#include <sys/random.h>

#include <chrono>
#include <cstdint>

struct stdProcessKey {
  uint64_t k0, k1;
};

inline const stdProcessKey& std_ProcessKey() {
  static const stdProcessKey key = [] {
    stdProcessKey k{0x736f6d6570736575ULL, 0x646f72616e646f6dULL};
    uint64_t words[2] = {};
    if (getrandom(words, sizeof words, 0) == static_cast<ssize_t>(sizeof words)) {
      k.k0 ^= words[0];
      k.k1 ^= words[1];
    } else {
      const uint64_t now =
          static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
      k.k0 ^= now * 0x9E3779B97F4A7C15ULL;
      k.k1 ^= reinterpret_cast<uintptr_t>(&k) ^ (now >> 17);
    }
    return k;
  }();
  return key;
}
