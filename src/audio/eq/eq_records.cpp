/*
 * Checks a profile band by band, stopping at the first fault, and separately limits band gains in
 * place.
 */
#include "audio/eq/eq_records.h"

#include <algorithm>
#include <cmath>

namespace ondara {

Result<void> validate_eq_profile(const EqProfile& profile) {
  if (profile.bands.empty()) return make_error("EQ profile must contain at least one band");
  for (size_t i = 0; i < profile.bands.size(); ++i) {
    const EqBand& band = profile.bands[i];
    // The index counts from zero, so a second band with q 0 is reported as "band[1].q must be
    // positive".
    const std::string prefix = "band[" + std::to_string(i) + "].";
    // Written so that NaN fails the positivity checks too.
    if (!(band.freq > 0.0f)) return make_error(prefix + "freq must be positive");
    if (!std::isfinite(band.gain_db)) return make_error(prefix + "gain_db must be finite");
    if (!(band.q > 0.0f)) return make_error(prefix + "q must be positive");
  }
  return {};
}

// A gain of 45 dB becomes 30 and -45 becomes -30. Clamping cannot bring NaN into range; rejecting
// it is the task of validate_eq_profile.
void clamp_eq_profile_gains(EqProfile& profile) {
  for (EqBand& band : profile.bands)
    band.gain_db = std::clamp(band.gain_db, -kMainBandGainLimitDb, kMainBandGainLimitDb);
}

}  // namespace ondara
