#pragma once
// The records every EQ shape travels in: the main profile, band lists of the
// ear and tone layers, and the tolerance ceilings of the main EQ.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "util/result.h"

namespace ondara {

enum class EqFilterType : uint8_t { peak = 0, lowshelf = 1, highshelf = 2 };

struct EqBand {
  float freq = 0.0f;     // centre or corner frequency, Hz
  float gain_db = 0.0f;  // negative cuts
  float q = 0.0f;        // for shelves, the transition steepness
  EqFilterType filter_type = EqFilterType::peak;
};

struct EqProfile {
  std::string profile_name;
  std::vector<EqBand> bands;  // order decides the cascade order and error indices
  std::string explanation;    // shown by the interface only
};

// A ceiling on the main EQ's estimated gain at one frequency.
struct ToleranceLimit {
  float freq = 0.0f;
  float max_db = 0.0f;
};

// The only range checks a profile gets before the main EQ; everything beyond
// them (huge Q, frequencies above Nyquist, big gains) is clamped at design.
// Main-EQ band gains are held within ±30 dB: far beyond any fitted profile,
// and no accepted number can then cut the programme to silence or make a
// filter overflow.
inline constexpr float kMainBandGainLimitDb = 30.0f;
void clamp_eq_profile_gains(EqProfile& profile);

Result<void> validate_eq_profile(const EqProfile& profile);

}  // namespace ondara
