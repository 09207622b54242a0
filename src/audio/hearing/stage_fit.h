#pragma once
// The hearing-stage fit: per band and ear, the gain at five input levels and
// the maximum output level, plus the level follower's times.
#include <array>
#include <cstddef>
#include <vector>

#include "util/result.h"

namespace ondara {

inline constexpr size_t kHearingBands = 22;
inline constexpr size_t kHearingLevels = 5;

// Third-octave band centres, Hz.
inline constexpr std::array<float, kHearingBands> kHearingBandCentres = {
    100.0f,  125.0f,  160.0f,  200.0f,  250.0f,   315.0f,  400.0f,  500.0f,
    630.0f,  800.0f,  1000.0f, 1250.0f, 1600.0f,  2000.0f, 2500.0f, 3150.0f,
    4000.0f, 5000.0f, 6300.0f, 8000.0f, 10000.0f, 12500.0f};

// Input levels, dB SPL, at which a fit gives its gains.
inline constexpr std::array<float, kHearingLevels> kHearingLevelPoints = {30.0f, 45.0f, 60.0f,
                                                                          75.0f, 90.0f};

// Lists are read at any length; `validate` checks the shape.
struct StageFit {
  std::vector<float> spl_offset;            // dB from dBFS band level to dB SPL at the ear
  std::vector<std::vector<float>> gains_l;  // [band][level] dB
  std::vector<std::vector<float>> gains_r;
  std::vector<float> mpo_l;  // dB SPL per band
  std::vector<float> mpo_r;
  float attack_ms = 0.0f;
  float release_ms = 0.0f;

  // Shape and finiteness, checked in a fixed order; the first failure's text.
  Result<void> validate() const;
};

}  // namespace ondara
