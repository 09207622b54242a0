#include "audio/call/call_lane.h"

#include <algorithm>
#include <cmath>

namespace ondara {
namespace {

constexpr float kLevelTargetRms = 0.0708f;  // about −23 dBFS
constexpr float kMinGain = 0.25f;
constexpr float kMaxGain = 3.16f;
constexpr float kLevellingFloorRms = 0.00316f;  // about −50 dBFS
constexpr float kActivityMeanSquare = 3.2e-5f;  // about −45 dBFS
constexpr auto kLiveFor = std::chrono::seconds(1);

bool call_is_live(const EngineState& s, CallClock::time_point now) {
  if (!s.call_mode_on || !s.call_live_at) return false;
  // A stamp in the future counts as no time elapsed.
  return now <= *s.call_live_at || now - *s.call_live_at < kLiveFor;
}

// The call frame through the lane's filters, levelling and hearing processing.
void process_call_frame(EngineState& s, float& xl, float& xr) {
  xl *= s.call_eq_gain;
  xr *= s.call_eq_gain;
  if (s.call_main_eq_left_on) xl = s.call_main_eq_left.process(xl, 0);
  if (s.call_main_eq_right_on) xr = s.call_main_eq_right.process(xr, 0);
  if (s.call_notch_on) {
    xl = s.call_notch_eq.process(xl, 0);
    xr = s.call_notch_eq.process(xr, 1);
  }
  if (s.call_ear_eq_left_on) xl = s.call_ear_eq_left.process(xl, 0);
  if (s.call_ear_eq_right_on) xr = s.call_ear_eq_right.process(xr, 0);
  if (s.call_voice_eq_on) {
    xl = s.call_voice_eq.process(xl, 0);
    xr = s.call_voice_eq.process(xr, 1);
  }

  s.call_level_ms += (0.5f * (xl * xl + xr * xr) - s.call_level_ms) * s.call_level_coef;
  const float rms = std::sqrt(s.call_level_ms);
  // Below −50 dBFS the target keeps its last value rather than chasing noise.
  if (rms >= kLevellingFloorRms)
    s.call_gain_target = std::clamp(kLevelTargetRms / rms, kMinGain, kMaxGain);
  const float c = s.call_gain <= s.call_gain_target ? s.call_gain_rise_coef : s.call_gain_fall_coef;
  s.call_gain += (s.call_gain_target - s.call_gain) * c;
  xl *= s.call_gain;
  xr *= s.call_gain;

  if (s.call_hearing_stage.enabled) {
    const auto [l, r] = s.call_hearing_stage.process(xl, xr);
    xl = l;
    xr = r;
  } else if (s.call_hearing_assist.enabled) {
    const float p = s.call_hearing_assist.pre_gain;
    xl = s.call_hearing_assist.process(xl * p, 0);
    xr = s.call_hearing_assist.process(xr * p, 1);
  }
}

}  // namespace

CallLaneOutput mix_call_lane(EngineState& s, size_t count, CallClock::time_point now) {
  count = std::min(count, kBlockFrames);
  const size_t m = std::min({count, ring_size(s.call_l), ring_size(s.call_r)});
  const bool live = call_is_live(s, now);
  if (!live && m == 0 && s.call_duck >= 0.999f && s.call_duck_hold == 0) return {};

  const float vg = s.volume * s.boost;
  for (size_t j = 0; j < count; ++j) {
    if (j < m) {
      const float l = ring_pop_or_zero(s.call_l);
      const float r = ring_pop_or_zero(s.call_r);
      float xl = l, xr = r;
      if (!s.bypass) process_call_frame(s, xl, xr);
      s.call_add_l[j] = xl * vg;
      s.call_add_r[j] = xr * vg;
      const float activity = s.bypass ? 0.5f * (l * l + r * r) : s.call_level_ms;
      if (activity > kActivityMeanSquare) {
        s.call_activity_hold = s.call_duck_hold_samples;
      } else if (s.call_activity_hold > 0) {
        --s.call_activity_hold;
      }
    }

    bool active;
    if (live) {
      s.call_duck_hold = s.call_duck_hold_samples;
      active = s.call_duck_hold != 0;
    } else if (s.call_duck_hold > 0) {
      --s.call_duck_hold;
      active = s.call_duck_hold != 0;
    } else {
      active = false;
    }
    const float target = s.call_duck_on && active ? s.call_duck_gain : 1.0f;
    const float c = s.call_duck <= target ? s.call_duck_rise_coef : s.call_duck_fall_coef;
    // In 32-bit floats the 700 ms rise stops moving about 0.001 short of 1,
    // just under the point where the lane goes idle; once a step no longer
    // changes the gain it has arrived.
    const float next = s.call_duck + (target - s.call_duck) * c;
    s.call_duck = next == s.call_duck ? target : next;
    s.call_duck_gains[j] = s.call_duck;
  }
  return {m, true};
}

}  // namespace ondara
