#pragma once
// A small, portable random source: the universe must come out byte-identical
// for the same --seed on every machine, which std::mt19937 with the standard
// distributions does not promise.
#include <cmath>
#include <cstdint>
#include <initializer_list>

namespace hx::qs {

// splitmix64's finaliser: spreads one 64-bit value over all bits.
inline uint64_t Mix64(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

class Rng {
 public:
  explicit Rng(uint64_t state) : state_(Mix64(state)) {}
  // One independent stream per combination of parts (variant, key, day, purpose).
  Rng(std::initializer_list<uint64_t> parts) {
    uint64_t s = 0x51ED2701ull;
    for (uint64_t p : parts) s = Mix64(s ^ p);
    state_ = s;
  }

  uint64_t Next() {
    state_ += 0x9E3779B97F4A7C15ull;
    return Mix64(state_ - 0x9E3779B97F4A7C15ull + 0x2545F4914F6CDD1Dull);
  }
  // In [0, 1).
  double Uniform() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }
  // In [lo, hi], both inclusive.
  int Int(int lo, int hi) {
    if (hi <= lo) return lo;
    return lo + static_cast<int>(Next() % static_cast<uint64_t>(hi - lo + 1));
  }
  bool Chance(double p) { return Uniform() < p; }
  // Standard normal (Box-Muller; the second value is thrown away for simplicity).
  double Normal() {
    double u1 = Uniform();
    double u2 = Uniform();
    if (u1 < 1e-300) u1 = 1e-300;
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2);
  }

 private:
  uint64_t state_ = 0;
};

}  // namespace hx::qs
