/*
 * Applies EQ changes to the shared engine state: the prepare helpers turn settings into loaded
 * cascades, and the install steps swap those in with the engine mutex held. The main EQ compares
 * main_generation before its swap, while the ear, tone and notch layers go through
 * design_and_swap. A change of output rate takes its own path, from prepare_eq_redesign to
 * install_eq_redesign, which falls back to redesign_eq_layers when its copy is out of date. Writes
 * to the stored settings raise layers_generation, which is how such an outdated copy is
 * recognised. Ear EQ and ear balance share two cascades, so the later of them replaces the
 * earlier.
 */
#include "audio/eq/eq_operations.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "audio/call/call_lane.h"
#include "audio/eq/ear_and_tone_layers.h"
#include "audio/eq/linear_phase_eq.h"
#include "audio/eq/main_eq_design.h"
#include "audio/eq/preference_variant.h"
#include "util/log.h"

namespace ondara {

namespace {

// A rate of 1 Hz or less, or NaN, becomes 48000 so that the kernel design has a usable rate; 44100
// passes unchanged.
float kernel_rate(float rate) { return rate > 1.0f ? rate : 48000.0f; }

// Where a design is aimed: the rate and channel count current when it was made.
struct DesignTarget {
  float rate;
  uint64_t channels;
  // Exact equality is right even for the float rate: the compared values are copies of the same
  // state field, not results of arithmetic.
  bool operator==(const DesignTarget&) const = default;
};

DesignTarget target_of(const EngineState& s) { return {s.sample_rate, s.output_channels}; }

// A complete main EQ ready to swap in: nothing is allocated under the mutex.
struct MainEqReady {
  MainEqDesign design;
  BiquadCascade cascade;
  LinearPhaseKernel kernel;
};

Result<MainEqReady> prepare_main_eq(const EqProfile& profile,
                                    const std::vector<ToleranceLimit>& limits,
                                    const DesignTarget& target) {
  auto design = design_main_eq(profile, limits, target.rate);
  if (!design.ok()) return design.error();
  MainEqReady ready{std::move(design).value(), {}, {}};
  ready.cascade.load(ready.design.sections, target.channels);
  // The kernel is built from the bands the design returned, not from the profile's, so the cascade
  // and the linear-phase path come from one design result.
  ready.kernel = design_linear_phase_kernel(ready.design.bands, kernel_rate(target.rate));
  return ready;
}

// A new profile also restores the input trim the block driver lowers while
// the limiter works hard; a redesign for a new rate keeps it.
enum class InputTrim { restore, keep };

// Needs the engine mutex. The swap leaves the old cascade in `ready`, which the caller must keep
// alive until it has finished with the state. The kernel is loaded even while linear phase is off,
// so that set_linear_phase_eq can switch over without designing anything.
void install_main_eq(EngineState& s, MainEqReady& ready, float rate, InputTrim trim) {
  s.eq_headroom_gain = ready.design.headroom_gain;
  if (trim == InputTrim::restore) s.eq_input_trim = 1.0f;
  std::swap(s.eq.main_eq, ready.cascade);
  s.main_eq_on = true;
  s.eq.linear_phase_eq.sample_rate = kernel_rate(rate);
  s.eq.linear_phase_eq.load_kernel(ready.kernel);
}

// The ear, tone and notch cascades, ready to swap in.
struct EarReady {
  BiquadCascade left, right;
  bool on = false;
};

// For ear_balance the one list travels in `left` and `right` is ignored. A source of none succeeds
// with empty cascades and the flag off.
Result<EarReady> prepare_ears(EarLayerSource source, const std::vector<EqBand>& left,
                              const std::vector<EqBand>& right, float rate) {
  EarReady ready;
  if (source == EarLayerSource::none) return ready;
  auto design = source == EarLayerSource::ear_eq ? design_ear_eq(left, right, rate)
                                                 : design_ear_balance(left, rate);
  if (!design.ok()) return design.error();
  // The 1 is the channel count: each ear has a mono cascade, and run_eq_layers addresses both of
  // them as channel 0.
  ready.left.load(std::move(design->left), 1);
  ready.right.load(std::move(design->right), 1);
  ready.on = design->on;
  return ready;
}

void install_ears(EngineState& s, EarReady& ready) {
  std::swap(s.eq.ear_eq_left, ready.left);
  std::swap(s.eq.ear_eq_right, ready.right);
  s.eq.ear_eq_left_on = s.eq.ear_eq_right_on = ready.on;
}

struct CascadeReady {
  BiquadCascade cascade;
  bool on = false;
};

// A list whose bands were all left out is a success, not an error: it gives an empty cascade with
// the flag off, and swapping that in removes the previous tone layer.
Result<CascadeReady> prepare_tone(const std::vector<EqBand>& bands, const DesignTarget& target) {
  auto design = design_tone_layer(bands, target.rate);
  if (!design.ok()) return design.error();
  CascadeReady ready;
  ready.on = !design->empty();
  if (ready.on) ready.cascade.load(std::move(design).value(), target.channels);
  return ready;
}

// Switching the notch off takes this same path: the design succeeds without a section, and the
// result is an empty cascade with the flag off.
Result<CascadeReady> prepare_notch(const NotchSettings& n, const DesignTarget& target) {
  auto design = design_tinnitus_notch(n.freq, n.depth_db, n.q, n.enabled, target.rate);
  if (!design.ok()) return design.error();
  CascadeReady ready;
  if (design->has_value()) {
    // The first star unwraps the Result and the second the optional, giving a cascade of exactly
    // one section.
    ready.cascade.load({**design}, target.channels);
    ready.on = true;
  }
  return ready;
}

// Designs with `prepare` outside the mutex for the target read under it,
// then swaps in with `install` under it. A rate or channel change in between
// (a device switch) makes the design stale: it is then redone under the
// mutex, for the new target.
template <typename Prepare, typename Install>
auto design_and_swap(EngineShared& engine, Prepare prepare, Install install) -> Result<void> {
  DesignTarget target;
  {
    std::lock_guard lock(engine.mutex);
    target = target_of(engine.state);
  }
  auto ready = prepare(target);
  if (!ready.ok()) return ready.error();
  std::lock_guard lock(engine.mutex);
  if (!(target_of(engine.state) == target)) {
    // The target cannot move again while the mutex is held, so a single retry is enough.
    ready = prepare(target_of(engine.state));
    if (!ready.ok()) return ready.error();
  }
  install(engine.state, *ready);
  // Raised in the same hold as the install, so a rate redesign that copied the settings earlier
  // sees a different number and is not swapped in.
  ++engine.state.eq.layers_generation;
  return {};
  // The replaced cascades are released with `ready`, after the swap.
}

}  // namespace

Result<void> apply_eq(EngineShared& engine, const EqProfile& profile) {
  uint64_t generation;
  std::vector<ToleranceLimit> limits;
  DesignTarget target;
  {
    std::lock_guard lock(engine.mutex);
    EngineState& s = engine.state;
    // The profile, the limits copy and the generation belong to one hold of the mutex, so the
    // number stands for exactly the inputs that the design below uses.
    s.eq.eq_profile = profile;
    generation = ++s.eq.main_generation;
    ++s.eq.layers_generation;
    limits = s.eq.tolerance_limits;
    target = target_of(s);
  }
  auto ready = prepare_main_eq(profile, limits, target);
  if (!ready.ok()) return ready.error();
  // Logged before the mutex is taken again, so writing the line does not hold up the audio thread.
  if (ready->design.headroom_line) log_line(*ready->design.headroom_line);

  std::unique_lock lock(engine.mutex);
  EngineState& s = engine.state;
  // A newer profile or newer limits arrived meanwhile: their own design wins.
  if (s.eq.main_generation != generation) return {};
  if (!(target_of(s) == target)) {
    // This second design runs under the mutex, where neither the settings nor the target can
    // change before the install.
    ready = prepare_main_eq(profile, limits, target_of(s));
    if (!ready.ok()) return ready.error();
    target = target_of(s);
  }
  install_main_eq(s, *ready, target.rate, InputTrim::restore);
  sync_call_lane(s);
  return {};
}

void set_tolerance_limits(EngineShared& engine, std::vector<ToleranceLimit> limits) {
  std::optional<EqProfile> profile;
  {
    std::lock_guard lock(engine.mutex);
    engine.state.eq.tolerance_limits = std::move(limits);
    // An apply_eq still designing with the old limits must lose: if it started at generation 5,
    // this makes 6 and the call below 7, so it finds a mismatch and leaves the state alone.
    ++engine.state.eq.main_generation;
    ++engine.state.eq.layers_generation;
    profile = engine.state.eq.eq_profile;
  }
  // The result is dropped on purpose: if the design fails, the main EQ already installed goes on
  // running. Without a stored profile the limits just wait for the next apply_eq.
  if (profile) (void)apply_eq(engine, *profile);
}

Result<void> set_ear_eq(EngineShared& engine, std::vector<EqBand> left, std::vector<EqBand> right) {
  log_line(ears_log_line(left, right));
  return design_and_swap(
      engine,
      [&](const DesignTarget& t) {
        return prepare_ears(EarLayerSource::ear_eq, left, right, t.rate);
      },
      [&](EngineState& s, EarReady& ready) {
        install_ears(s, ready);
        s.eq.ear_source = EarLayerSource::ear_eq;
        // Swapping instead of copying avoids an allocation under the mutex; the old lists end up
        // in the parameters and are freed after it is released.
        std::swap(s.eq.ear_left_bands, left);
        std::swap(s.eq.ear_right_bands, right);
        sync_call_lane(s);
      });
}

Result<void> set_ear_balance(EngineShared& engine, std::vector<EqBand> bands) {
  return design_and_swap(
      engine,
      [&](const DesignTarget& t) {
        return prepare_ears(EarLayerSource::ear_balance, bands, {}, t.rate);
      },
      [&](EngineState& s, EarReady& ready) {
        install_ears(s, ready);
        s.eq.ear_source = EarLayerSource::ear_balance;
        std::swap(s.eq.ear_left_bands, bands);
        // A balance has one list, kept in ear_left_bands. Clearing the other drops what an earlier
        // ear EQ stored there.
        s.eq.ear_right_bands.clear();
        sync_call_lane(s);
      });
}

Result<void> set_tone_layer(EngineShared& engine, std::vector<EqBand> bands) {
  return design_and_swap(
      engine, [&](const DesignTarget& t) { return prepare_tone(bands, t); },
      [&](EngineState& s, CascadeReady& ready) {
        // The flag must change together with the cascade, and the bands are stored even when the
        // layer ends up off, so that they match the installed design.
        std::swap(s.eq.tone_layer_eq, ready.cascade);
        s.eq.tone_layer_on = ready.on;
        std::swap(s.eq.tone_bands, bands);
      });
}

Result<void> set_tinnitus_notch(EngineShared& engine, float freq, float depth_db, float q,
                                bool enabled) {
  // Kept as one constant value, so a repeated design and the stored settings are sure to use the
  // same numbers.
  const NotchSettings notch{freq, depth_db, q, enabled};
  return design_and_swap(
      engine, [&](const DesignTarget& t) { return prepare_notch(notch, t); },
      [&](EngineState& s, CascadeReady& ready) {
        std::swap(s.eq.notch_eq, ready.cascade);
        s.eq.notch_on = ready.on;
        s.eq.notch = notch;
        sync_call_lane(s);
      });
}

void set_linear_phase_eq(EngineShared& engine, bool enabled) {
  std::lock_guard lock(engine.mutex);
  EqLayers& eq = engine.state.eq;
  // Without the restart, a filter that was switched off earlier would first play the queue and
  // tail left from old audio. After it, the output is silent until a first block of input has been
  // gathered.
  if (eq.linear_phase_on != enabled) eq.linear_phase_eq.reset_state();
  eq.linear_phase_on = enabled;
}

void set_bass_enhance(EngineShared& engine, float amount, bool enabled) {
  std::lock_guard lock(engine.mutex);
  engine.state.bass_amount = std::clamp(amount, 0.0f, 1.0f);
  engine.state.bass_on = enabled;
}

void play_preference_variant(EngineShared& engine, std::string_view settings_json, uint32_t demo,
                             uint32_t duration_ms) {
  // The lock covers just this read and is released before start_playback, which is given the
  // engine itself and not the locked state.
  float rate;
  {
    std::lock_guard lock(engine.mutex);
    rate = engine.state.sample_rate;
  }
  StereoRender render =
      render_preference_variant(parse_preference_settings(settings_json), demo, duration_ms, rate);
  start_playback(engine, std::move(render.left), std::move(render.right));
}

EqRedesign prepare_eq_redesign(EngineShared& engine, float rate, uint64_t channels) {
  EqRedesign r;
  std::optional<EqProfile> profile;
  std::vector<ToleranceLimit> limits;
  EarLayerSource ear_source;
  std::vector<EqBand> ear_left, ear_right, tone;
  NotchSettings notch;
  bool tone_on, notch_on;
  {
    std::lock_guard lock(engine.mutex);
    const EqLayers& eq = engine.state.eq;
    // Copied in the same hold as the settings; read at another moment, it could vouch for settings
    // that were not the ones copied.
    r.generation = eq.layers_generation;
    profile = eq.eq_profile;
    limits = eq.tolerance_limits;
    ear_source = eq.ear_source;
    ear_left = eq.ear_left_bands;
    ear_right = eq.ear_right_bands;
    tone = eq.tone_bands;
    tone_on = eq.tone_layer_on;
    notch = eq.notch;
    notch_on = eq.notch_on;
  }
  r.rate = rate;
  r.channels = channels;
  const DesignTarget target{rate, channels};
  if (profile) {
    // If this design fails, has_main stays false and the install leaves the running main cascade
    // and its headroom gain alone.
    if (auto ready = prepare_main_eq(*profile, limits, target); ready.ok()) {
      r.has_main = true;
      r.main_eq = std::move(ready->cascade);
      r.headroom_gain = ready->design.headroom_gain;
      r.kernel = std::move(ready->kernel);
    }
  }
  if (auto ears = prepare_ears(ear_source, ear_left, ear_right, rate); ears.ok()) {
    r.ear_left = std::move(ears->left);
    r.ear_right = std::move(ears->right);
    r.ears_on = ears->on;
  }
  // A layer that was off is not designed; install_eq_redesign tests the same flag before it swaps.
  if (tone_on) {
    if (auto ready = prepare_tone(tone, target); ready.ok()) {
      r.tone_layer = std::move(ready->cascade);
      r.tone_on = ready->on;
    }
  }
  if (notch_on) {
    if (auto ready = prepare_notch(notch, target); ready.ok()) {
      r.notch = std::move(ready->cascade);
      r.notch_on = ready->on;
    }
  }
  return r;
}

void install_eq_redesign(EngineState& s, EqRedesign& r) {
  EqLayers& eq = s.eq;
  // All three must match. If the copy was made at generation 7 and a tone change has since made it
  // 8, swapping would bring back the old tone bands, so the layers are designed again from the
  // live settings.
  if (eq.layers_generation != r.generation || s.sample_rate != r.rate ||
      s.output_channels != r.channels) {
    redesign_eq_layers(s);
    return;
  }
  eq.linear_phase_eq.sample_rate = kernel_rate(r.rate);
  // Samples still queued were filtered at the old rate. This is needed even without a profile,
  // since the linear-phase filter also runs with its identity kernel.
  eq.linear_phase_eq.reset_state();
  if (r.has_main) {
    // The headroom gain belongs to this cascade and has to change in the same hold. The input trim
    // is left as it is, as with InputTrim::keep.
    s.eq_headroom_gain = r.headroom_gain;
    std::swap(eq.main_eq, r.main_eq);
    eq.linear_phase_eq.load_kernel(r.kernel);
  }
  if (eq.ear_source != EarLayerSource::none) {
    std::swap(eq.ear_eq_left, r.ear_left);
    std::swap(eq.ear_eq_right, r.ear_right);
    eq.ear_eq_left_on = eq.ear_eq_right_on = r.ears_on;
  }
  if (eq.tone_layer_on) {
    std::swap(eq.tone_layer_eq, r.tone_layer);
    eq.tone_layer_on = r.tone_on;
  }
  if (eq.notch_on) {
    std::swap(eq.notch_eq, r.notch);
    eq.notch_on = r.notch_on;
  }
}

// Layers are handled independently: one whose design fails keeps its present cascade, and the next
// is still tried. The designs run while the mutex is held, so this is the slower route and serves
// as the fallback.
void redesign_eq_layers(EngineState& s) {
  const DesignTarget target = target_of(s);
  EqLayers& eq = s.eq;
  eq.linear_phase_eq.sample_rate = kernel_rate(target.rate);
  eq.linear_phase_eq.reset_state();
  if (eq.eq_profile) {
    auto ready = prepare_main_eq(*eq.eq_profile, eq.tolerance_limits, target);
    if (ready.ok()) install_main_eq(s, *ready, target.rate, InputTrim::keep);
  }
  // The source is tested after the design; with none there is nothing to install and the empty
  // result is discarded.
  if (auto ears = prepare_ears(eq.ear_source, eq.ear_left_bands, eq.ear_right_bands, target.rate);
      ears.ok() && eq.ear_source != EarLayerSource::none)
    install_ears(s, *ears);
  if (auto tone = prepare_tone(eq.tone_bands, target); tone.ok() && eq.tone_layer_on) {
    std::swap(eq.tone_layer_eq, tone->cascade);
    eq.tone_layer_on = tone->on;
  }
  if (auto notch = prepare_notch(eq.notch, target); notch.ok() && eq.notch_on) {
    std::swap(eq.notch_eq, notch->cascade);
    eq.notch_on = notch->on;
  }
}

}  // namespace ondara
