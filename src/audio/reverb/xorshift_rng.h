#pragma once
// xorshift64* with fixed seeds: every random draw of the room acoustics comes
// from one of these, so the same room always gives the same response.
#include <cstdint>

namespace ondara {

class XorShiftRng {
 public:
  explicit XorShiftRng(uint64_t seed) : state_(seed) {}

  uint64_t next() {
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    return state_ * 0x2545F4914F6CDD1DULL;
  }

  // Uniform in [0, 1): the output's top 24 bits.
  float uniform() { return float(next() >> 40) * (1.0f / 16777216.0f); }

 private:
  uint64_t state_;
};

}  // namespace ondara
