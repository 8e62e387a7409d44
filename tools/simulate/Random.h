#pragma once
// Small, fast, reproducible random numbers (xoshiro256++ seeded through
// splitmix64). Every (seed, stream) pair gives its own independent sequence,
// so frames can be generated in any order with identical results.

#include <cstdint>

namespace kestrel::sim {

inline std::uint64_t SplitMix64(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9e3779b97f4a7c15ull);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

class Random {
 public:
  Random(std::uint64_t seed, std::uint64_t stream) {
    std::uint64_t s = seed ^ (stream * 0xd1342543de82ef95ull + 0x2545f4914f6cdd1dull);
    for (auto& v : s_) v = SplitMix64(s);
  }

  std::uint64_t Next() {
    const std::uint64_t result = Rotl(s_[0] + s_[3], 23) + s_[0];
    const std::uint64_t t = s_[1] << 17;
    s_[2] ^= s_[0];
    s_[3] ^= s_[1];
    s_[1] ^= s_[2];
    s_[0] ^= s_[3];
    s_[2] ^= t;
    s_[3] = Rotl(s_[3], 45);
    return result;
  }

  // Uniform in [0, 1).
  double Uniform() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }

 private:
  static std::uint64_t Rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
  std::uint64_t s_[4];
};

// Stream numbers: one per detector frame, one for the monitor.
inline std::uint64_t FrameStream(int detector, int frame) {
  return (static_cast<std::uint64_t>(detector + 1) << 32) | static_cast<std::uint32_t>(frame);
}
inline constexpr std::uint64_t MONITOR_STREAM = 0xffffffffull;

}  // namespace kestrel::sim
