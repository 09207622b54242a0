#pragma once
// Mono test signals for the spatial hearing test, from a seeded xorshift
// generator so the same seed always gives the same samples.
#include <cstdint>
#include <vector>

namespace ondara {

// 0 and 4: pink noise; 1 and 2: pink noise pulsed at 4 Hz; 3: clicks (2.5 ms
// full-scale white-noise bursts every 160 ms). Values of 5 or more play as 0.
enum class TestNoiseKind : uint32_t {
  Pink = 0,
  Pulsed = 1,
  PulsedAlt = 2,
  Clicks = 3,
  PinkAlt = 4
};

TestNoiseKind test_noise_kind(uint32_t sound_type);

// `n` samples of the kind at `rate`, both ends faded in and out over 10 ms
// (at most half the signal). `state` is the xorshift state (never 0) and is
// left where the signal ends.
std::vector<float> generate_test_noise(TestNoiseKind kind, uint64_t n, float rate, uint32_t& state);

}  // namespace ondara
