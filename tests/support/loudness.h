#pragma once
// Programme loudness as listeners perceive it (ITU-R BS.1770: K-weighted,
// gated, in LUFS), and the test programmes it is measured on.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace ondara::test {

// Integrated loudness of an interleaved buffer (front channels, weight 1):
// 400 ms blocks overlapping by 75 %, the absolute gate at −70 LUFS and the
// relative one 10 LU below the ungated mean. Below one block, or with every
// block gated away: −999.
double integrated_loudness(std::span<const float> interleaved, size_t channels, double rate);

// Pink noise (−3 dB per octave from 20 Hz up), `frames` frames of one
// channel, scaled to `rms_dbfs` (root mean square re full scale). The same
// seed gives the same samples.
std::vector<float> pink_noise(size_t frames, double rate, double rms_dbfs, uint32_t seed = 1);

}  // namespace ondara::test
