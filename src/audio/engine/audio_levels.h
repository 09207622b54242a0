#pragma once
// The level snapshot the interface's meters show (published every 512 device
// frames by the output block driver, read under the engine mutex).
#include <array>

namespace ondara {

inline constexpr size_t kLevelBands = 8;
inline constexpr size_t kStageBands = 22;

struct AudioLevels {
  float rms_l = 0.0f;
  float rms_r = 0.0f;
  std::array<float, kLevelBands> bands{};
  float proc_load = 0.0f;
  float limiter_gr_db = 0.0f;
  float guard_cut_db = 0.0f;
  bool stage_on = false;
  std::array<float, kStageBands> stage_gain_db{};
  std::array<float, kStageBands> stage_level_db{};
};

}  // namespace ondara
