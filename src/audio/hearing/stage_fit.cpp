/*
 * Tests whether a fit's lists have the shape and finite numbers that per-band lookups need,
 * because the lists themselves may have any length. The helpers each test one kind of list, and
 * validate runs them in turn and returns at the first failure.
 */
#include "audio/hearing/stage_fit.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace ondara {
namespace {

bool all_finite(const std::vector<float>& values) {
  return std::all_of(values.begin(), values.end(), [](float v) { return std::isfinite(v); });
}

bool per_band(const std::vector<float>& values) {
  return values.size() == kHearingBands && all_finite(values);
}

bool gain_table(const std::vector<std::vector<float>>& rows) {
  // The row count is tested first, then each row: one row of four levels, or a single NaN, rejects
  // the whole table.
  return rows.size() == kHearingBands &&
         std::all_of(rows.begin(), rows.end(), [](const std::vector<float>& row) {
           return row.size() == kHearingLevels && all_finite(row);
         });
}

}  // namespace

Result<void> StageFit::validate() const {
  if (!per_band(spl_offset) || !per_band(mpo_l) || !per_band(mpo_r))
    return make_error("hearing stage: expected " + std::to_string(kHearingBands) +
                      " finite values per band");
  if (!gain_table(gains_l) || !gain_table(gains_r))
    return make_error("hearing stage: gains must be " + std::to_string(kHearingBands) +
                      " bands by " + std::to_string(kHearingLevels) + " levels");
  // Zero and negative times are finite, so they pass.
  if (!std::isfinite(attack_ms) || !std::isfinite(release_ms))
    return make_error("hearing stage: attack and release must be finite");
  return {};
}

}  // namespace ondara
