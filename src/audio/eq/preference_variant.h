#pragma once
// Preference variants: a short synthetic demo rendered offline and shaped by
// ten taste dimensions (five-band EQ, stereo width, a short echo,
// compression), so the listener can hear a taste setting. Nothing of the live
// chain is touched; the engine only installs the result as playback queues.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "util/json/reader.h"

namespace ondara {

// Longest render; longer requests are clamped to it.
inline constexpr uint32_t kMaxPreferenceVariantMs = 60000;

struct PreferenceSettings {
  float warmth = 0.0f;
  float brightness = 0.0f;
  float bass_quantity = 0.0f;
  float bass_character = 0.0f;
  float midrange_forwardness = 0.0f;
  float presence = 0.0f;
  float spatial_width = 0.0f;
  float spatial_depth = 0.0f;
  float dynamic_range = 0.0f;
  float reverb_amount = 0.0f;
};

// An object with any of the ten keys (missing ones 0), or an array of up to
// ten numbers in field order.
bool json_read(JsonReader& r, PreferenceSettings& out);
// Text that is not a valid record gives the neutral settings (all 0).
PreferenceSettings parse_preference_settings(std::string_view text);

// Direct-form-I biquad with its own state.
struct PreferenceFilter {
  float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
  float x1 = 0.0f, x2 = 0.0f, y1 = 0.0f, y2 = 0.0f;
};

float run_preference_filter(PreferenceFilter& f, float x);

// Low shelf 120 Hz (S 0.9), peaks 200 Hz (Q 1), 1 kHz (Q 1.2), 3.5 kHz (Q 1.5),
// high shelf 8 kHz (S 0.9); gains in dB; zero state.
std::array<PreferenceFilter, 5> design_preference_filters(float rate, float low_shelf_db,
                                                          float peak_200_db, float peak_1k_db,
                                                          float peak_3k5_db, float high_shelf_db);

// What a settings record does at a rate.
struct PreferenceShape {
  std::array<float, 5> gains_db{};  // in filter order
  float width = 1.0f;               // side gain, 0 (mono) to 2
  bool echo = false;                // echo stage runs (mix above 0.01)
  float echo_mix = 0.0f;
  size_t echo_delay_l = 0;  // samples
  size_t echo_delay_r = 0;
  bool compress = false;  // compression stage runs (amount above 0.01)
  float compression_ratio = 1.0f;
  float compression_makeup = 1.0f;
};

PreferenceShape preference_shape(const PreferenceSettings& settings, float rate);

struct StereoRender {
  std::vector<float> left;
  std::vector<float> right;
};

// Frames of a render: max(ms, 1) clamped to at most 60 s, at `rate`.
size_t preference_variant_frames(uint32_t duration_ms, float rate);

// The demo signal alone (demo 1 noise bursts over a 60 Hz tone, 2 a chord
// over noise, anything else a beat), deterministic for a demo and duration.
StereoRender generate_preference_demo(uint32_t demo, uint32_t duration_ms, float rate);

// The whole render: demo, fades, EQ, width, echo, compression, ×0.8 and ±1.
StereoRender render_preference_variant(const PreferenceSettings& settings, uint32_t demo,
                                       uint32_t duration_ms, float rate);

}  // namespace ondara
