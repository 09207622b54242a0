/*
 * Brings the call lane's own processing chain in line with the engine state. Rate-dependent parts
 * are rebuilt only when the engine rate has moved, while the listener's EQ sections, switches and
 * hearing assist are copied on each call. The lane then filters call audio with these copies,
 * leaving the programme's own filters undisturbed.
 */
#include <cmath>
#include <vector>

#include "audio/call/call_lane.h"  // sync_call_lane
#include "audio/eq/biquad_design.h"
#include "util/convert.h"

namespace ondara {
namespace {

float time_coef(double seconds, double rate) {
  return static_cast<float>(1.0 - std::exp(-1.0 / (seconds * rate)));
}

// High-pass at 90 Hz, a cut at 250 Hz and a lift at 2800 Hz; a filter whose
// frequency the rate cannot carry is left out.
std::vector<BiquadCoeffs> voice_eq(float rate) {
  struct Filter {
    BiquadKind kind;
    float f0, gain_db, q;
  };
  constexpr Filter kFilters[] = {{BiquadKind::high_pass, 90.0f, 0.0f, 0.707f},
                                 {BiquadKind::peaking, 250.0f, -2.0f, 1.0f},
                                 {BiquadKind::peaking, 2800.0f, 3.0f, 0.9f}};
  std::vector<BiquadCoeffs> kept;
  for (const Filter& f : kFilters) {
    Result<BiquadCoeffs> designed = design_biquad(f.kind, f.gain_db, rate, f.f0, f.q);
    if (designed) kept.push_back(*designed);
  }
  return kept;
}

void copy_cascade(BiquadCascade& to, const BiquadCascade& from, uint64_t channels) {
  to.load(from.sections, channels);
}

}  // namespace

void sync_call_lane(EngineState& s) {
  const float r = s.sample_rate;
  // call_lane_rate moves only on a rebuild, so small drifts add up until they reach 1 Hz.
  if (r > 0.0f && std::fabs(r - s.call_lane_rate) >= 1.0f) {
    s.call_lane_rate = r;
    s.call_hearing_stage.design(r);
    s.call_voice_eq.load(voice_eq(r), 2);
    s.call_voice_eq_on = true;
    s.call_level_coef = time_coef(0.080, r);
    s.call_gain_fall_coef = time_coef(0.020, r);
    s.call_gain_rise_coef = time_coef(0.600, r);
    s.call_duck_fall_coef = time_coef(0.060, r);
    s.call_duck_rise_coef = time_coef(0.700, r);
    // 0.9 s of samples, 43200 at 48 kHz; mix_call_lane() reloads its hold counters from this.
    s.call_duck_hold_samples = saturating_cast<uint32_t>(0.9 * double(r));
  }

  copy_cascade(s.call_main_eq_left, s.eq.main_eq, 1);
  copy_cascade(s.call_main_eq_right, s.eq.main_eq, 1);
  s.call_main_eq_left_on = s.call_main_eq_right_on = s.main_eq_on;
  copy_cascade(s.call_notch_eq, s.eq.notch_eq, 2);
  s.call_notch_on = s.eq.notch_on;
  copy_cascade(s.call_ear_eq_left, s.eq.ear_eq_left, 1);
  copy_cascade(s.call_ear_eq_right, s.eq.ear_eq_right, 1);
  s.call_ear_eq_left_on = s.eq.ear_eq_left_on;
  s.call_ear_eq_right_on = s.eq.ear_eq_right_on;
  s.call_eq_gain = s.main_eq_on ? s.eq_headroom_gain : 1.0f;

  // The listener's own release never applies to calls.
  s.call_hearing_assist = s.hearing_assist;
  s.call_hearing_assist.reset_state();
  // Must follow the assignment above, which brings the listener's release along.
  s.call_hearing_assist.set_release(150.0f, r);
}

}  // namespace ondara
