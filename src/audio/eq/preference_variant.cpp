/*
 * Renders a synthetic stereo demo offline and reshapes it according to taste settings.
 * preference_shape first turns the settings into plain stage parameters; render_preference_variant
 * then generates the demo and passes it in place through fades, five biquads per channel, mid/side
 * width, echo and compression before the final scaling. The stages run in sequence on the same two
 * buffers, so each one hears the result of those before it.
 */
#include "audio/eq/preference_variant.h"

#include <algorithm>
#include <cmath>

#include "audio/eq/biquad_design.h"
#include "util/convert.h"

namespace ondara {

bool json_read(JsonReader& r, PreferenceSettings& out) {
  auto field = [](std::string_view name, float& value) {
    return JsonField{name, [&value](JsonReader& fr) { return json_read(fr, value); },
                     JsonField::kOptional};
  };
  return json_read_record(
      r, "PreferenceSettings",
      {field("warmth", out.warmth), field("brightness", out.brightness),
       field("bass_quantity", out.bass_quantity), field("bass_character", out.bass_character),
       field("midrange_forwardness", out.midrange_forwardness), field("presence", out.presence),
       field("spatial_width", out.spatial_width), field("spatial_depth", out.spatial_depth),
       field("dynamic_range", out.dynamic_range), field("reverb_amount", out.reverb_amount)});
}

// A parse failure is not reported: the caller gets neutral settings and cannot tell the two apart.
PreferenceSettings parse_preference_settings(std::string_view text) {
  auto parsed = json_parse<PreferenceSettings>(text);
  return parsed.ok() ? *parsed : PreferenceSettings{};
}

float run_preference_filter(PreferenceFilter& f, float x) {
  const float y = f.b0 * x + f.b1 * f.x1 + f.b2 * f.x2 - f.a1 * f.y1 - f.a2 * f.y2;
  // The older sample must be shifted before the newer one is overwritten, and both after y has
  // used them.
  f.x2 = f.x1;
  f.x1 = x;
  f.y2 = f.y1;
  f.y1 = y;
  return y;
}

namespace {

enum class ShelfSide { low, high };

// Dividing by a0 here lets run_preference_filter assume a leading 1. The returned filter has zero
// history.
PreferenceFilter normalised(float b0, float b1, float b2, float a0, float a1, float a2) {
  PreferenceFilter f;
  f.b0 = b0 / a0;
  f.b1 = b1 / a0;
  f.b2 = b2 / a0;
  f.a1 = a1 / a0;
  f.a2 = a2 / a0;
  return f;
}

// Cookbook shelf in its slope form, S = 0.9. The frequency is clamped like
// every other shelf so that a low-rate device never gets one above Nyquist.
PreferenceFilter shelf(ShelfSide side, float rate, float f0, float gain_db) {
  // The square root of the linear gain: the filter reaches a², so 12 dB gives a ≈ 2 and a gain of
  // about 4. At 0 dB a is 1, numerator and denominator match and the shelf passes the signal
  // unchanged.
  const float a = std::pow(10.0f, gain_db / 40.0f);
  const float w = 6.2831855f * clamp_band_frequency(f0, rate) / rate;
  const float c = std::cos(w);
  // The radicand multiplies out to (a² + 1)(1 / 0.9 − 1) + 2a, which is where the slope of 0.9
  // enters.
  const float two_sqrt_a_alpha =
      std::sin(w) * std::sqrt(std::max(0.0f, (a * a + 1.0f) / 0.9f - (a - 1.0f) * (a - 1.0f)));
  if (side == ShelfSide::low) {
    return normalised(a * ((a + 1.0f) - (a - 1.0f) * c + two_sqrt_a_alpha),
                      2.0f * a * ((a - 1.0f) - (a + 1.0f) * c),
                      a * ((a + 1.0f) - (a - 1.0f) * c - two_sqrt_a_alpha),
                      (a + 1.0f) + (a - 1.0f) * c + two_sqrt_a_alpha,
                      -2.0f * ((a - 1.0f) + (a + 1.0f) * c),
                      (a + 1.0f) + (a - 1.0f) * c - two_sqrt_a_alpha);
  }
  return normalised(a * ((a + 1.0f) + (a - 1.0f) * c + two_sqrt_a_alpha),
                    -2.0f * a * ((a - 1.0f) + (a + 1.0f) * c),
                    a * ((a + 1.0f) + (a - 1.0f) * c - two_sqrt_a_alpha),
                    (a + 1.0f) - (a - 1.0f) * c + two_sqrt_a_alpha,
                    2.0f * ((a - 1.0f) - (a + 1.0f) * c),
                    (a + 1.0f) - (a - 1.0f) * c - two_sqrt_a_alpha);
}

PreferenceFilter peak(float rate, float f0, float q, float gain_db) {
  const float a = std::pow(10.0f, gain_db / 40.0f);
  const float w = 6.2831855f * clamp_band_frequency(f0, rate) / rate;
  const float c = std::cos(w);
  // At the centre frequency the gain is alpha·a over alpha/a, that is a², whatever q is; q sets
  // just the width.
  const float alpha = std::sin(w) / (2.0f * q);
  return normalised(1.0f + alpha * a, -2.0f * c, 1.0f - alpha * a, 1.0f + alpha / a, -2.0f * c,
                    1.0f - alpha / a);
}

}  // namespace

std::array<PreferenceFilter, 5> design_preference_filters(float rate, float low_shelf_db,
                                                          float peak_200_db, float peak_1k_db,
                                                          float peak_3k5_db, float high_shelf_db) {
  return {shelf(ShelfSide::low, rate, 120.0f, low_shelf_db), peak(rate, 200.0f, 1.0f, peak_200_db),
          peak(rate, 1000.0f, 1.2f, peak_1k_db), peak(rate, 3500.0f, 1.5f, peak_3k5_db),
          shelf(ShelfSide::high, rate, 8000.0f, high_shelf_db)};
}

PreferenceShape preference_shape(const PreferenceSettings& s, float rate) {
  PreferenceShape shape;
  // Order must match design_preference_filters. Warmth and bass_quantity both at 1 give 7 dB on
  // the low shelf, 1 dB at 200 Hz and −2 dB on the high shelf.
  shape.gains_db = {4.0f * s.bass_quantity + 3.0f * s.warmth,
                    3.0f * s.bass_character + s.bass_quantity, 3.0f * s.midrange_forwardness,
                    3.0f * s.presence, 4.0f * s.brightness - 2.0f * s.warmth};
  shape.width = std::clamp(1.0f + 0.85f * s.spatial_width, 0.0f, 2.0f);
  const float depth = std::max(s.spatial_depth, 0.0f);
  // Neutral settings already give a mix of 0.175, so echo is on by default. With no depth, a
  // reverb_amount of −1 turns it off.
  shape.echo_mix = std::clamp(0.175f * (1.0f + s.reverb_amount) + 0.15f * depth, 0.0f, 0.5f);
  shape.echo = shape.echo_mix > 0.01f;
  // At 48 kHz and zero depth the delays are about 2160 and 2496 samples; the difference keeps the
  // left and right echoes apart.
  shape.echo_delay_l = saturating_cast<size_t>((0.045f + 0.02f * depth) * rate);
  shape.echo_delay_r = saturating_cast<size_t>((0.052f + 0.02f * depth) * rate);
  // Negative dynamic_range compresses and positive values do nothing: −0.5 gives amount 0.5, ratio
  // 2.5 and makeup 1.25.
  const float amount = std::clamp(-s.dynamic_range, 0.0f, 1.0f);
  shape.compress = amount > 0.01f;
  shape.compression_ratio = 1.0f + 3.0f * amount;
  shape.compression_makeup = 1.0f + 0.5f * amount;
  return shape;
}

size_t preference_variant_frames(uint32_t duration_ms, float rate) {
  const uint32_t ms = std::clamp<uint32_t>(duration_ms, 1, kMaxPreferenceVariantMs);
  return ms_to_frames(static_cast<float>(ms), rate);
}

StereoRender generate_preference_demo(uint32_t demo, uint32_t duration_ms, float rate) {
  const uint32_t ms = std::min(duration_ms, kMaxPreferenceVariantMs);
  const size_t n = preference_variant_frames(ms, rate);
  StereoRender out{std::vector<float>(n, 0.0f), std::vector<float>(n, 0.0f)};
  // The low bit is forced on because the xorshift below would stay at zero forever from a zero
  // seed. The clamped duration is used, so all requests over the maximum render the same noise.
  uint32_t x = ((ms + 97u) ^ (demo * 2654435761u)) | 1u;
  float v = 0.0f;
  constexpr float kTwoPi = 6.2831855f;
  for (size_t k = 0; k < n; ++k) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    const float r = 2.0f * static_cast<float>(x) / 4294967296.0f - 1.0f;
    // One-pole low-pass that darkens the white noise; v carries over from sample to sample.
    v = 0.96f * v + 0.04f * r;
    const float t = static_cast<float>(k) / rate;
    float l, rr;
    if (demo == 1) {
      // The raised cosine starts at 0 and swells four times a second, first peaking at 0.125 s.
      // The burst differs between channels and the tone does not, so width affects the burst
      // alone.
      const float burst = std::max(0.5f - 0.5f * std::cos(kTwoPi * 4.0f * t), 0.0f) * v * 0.6f;
      const float tone = 0.12f * std::sin(kTwoPi * 60.0f * t);
      l = tone + burst;
      rr = tone + 0.9f * burst;
    } else if (demo == 2) {
      const float chord = 0.1f * (std::sin(kTwoPi * 220.0f * t) + std::sin(kTwoPi * 221.5f * t) +
                                  std::sin(kTwoPi * 330.0f * t));
      l = 0.18f * v + chord;
      rr = 1.05f * 0.18f * v + 0.95f * chord;
    } else {
      // Position within a half-second beat, from 0 to 1. At t = 0.51 p is 0.02, so the kick level
      // is 0.25 + 0.4 × 2/3 ≈ 0.52; from p = 0.06 on it rests at 0.25.
      const float p = 2.0f * t - std::trunc(2.0f * t);
      const float kick =
          std::sin(kTwoPi * 90.0f * t) * (p < 0.06f ? 0.25f + 0.4f * (1.0f - p / 0.06f) : 0.25f);
      const float chord = 0.08f * (std::sin(kTwoPi * 220.0f * t) + std::sin(kTwoPi * 277.0f * t) +
                                   std::sin(kTwoPi * 330.0f * t));
      l = 0.1f * v + chord + kick;
      rr = 1.03f * 0.1f * v + kick + 0.97f * chord;
    }
    out.left[k] = l;
    out.right[k] = rr;
  }
  return out;
}

namespace {

void apply_fades(StereoRender& s, float rate) {
  const size_t n = s.left.size();
  if (n < 2) return;
  // 12 ms is 576 samples at 48 kHz. Capping at half the length keeps the two ramps from
  // overlapping in short renders.
  const size_t m = std::min(n / 2, std::max<size_t>(saturating_cast<size_t>(0.012f * rate), 1));
  for (size_t k = 0; k < m; ++k) {
    const float g = static_cast<float>(k) / static_cast<float>(m);
    for (auto* ch : {&s.left, &s.right}) {
      (*ch)[k] *= g;
      (*ch)[n - 1 - k] *= g;
    }
  }
}

void apply_echo(StereoRender& s, const PreferenceShape& shape) {
  const size_t n = s.left.size();
  std::vector<float> el(n, 0.0f), er(n, 0.0f);
  float sl = 0.0f, sr = 0.0f;
  const float mix = shape.echo_mix;
  for (size_t k = 0; k < n; ++k) {
    // The guard keeps the unsigned index from wrapping before the first echo is due.
    const float in_l = k >= shape.echo_delay_l ? 0.4f * el[k - shape.echo_delay_l] : 0.0f;
    const float in_r = k >= shape.echo_delay_r ? 0.4f * er[k - shape.echo_delay_r] : 0.0f;
    // Low-pass in the feedback path, with a gain of 0.4 / (1 − 0.6) = 1 at DC. The 0.45 fed back
    // below is therefore the largest loop gain, and repeats die away, each duller than the last.
    sl = 0.6f * sl + in_l;
    sr = 0.6f * sr + in_r;
    // Must read the dry sample before the mix overwrites it, or the mixed output would enter the
    // delay line.
    el[k] = s.left[k] + 0.45f * sl;
    er[k] = s.right[k] + 0.45f * sr;
    s.left[k] = (1.0f - mix) * s.left[k] + mix * sl;
    s.right[k] = (1.0f - mix) * s.right[k] + mix * sr;
  }
}

void apply_compression(StereoRender& s, const PreferenceShape& shape) {
  float envelope = 0.0f;
  for (size_t k = 0; k < s.left.size(); ++k) {
    const float p = std::max(std::fabs(s.left[k]), std::fabs(s.right[k]));
    // Rises at once, because a larger p yields p itself, and falls slowly with a time constant of
    // about 2000 samples.
    envelope = 0.0005f * p + 0.9995f * std::max(envelope, p);
    // Above 0.3 the excess is divided by the ratio: envelope 0.7 at ratio 4 becomes 0.4, and
    // makeup 1.5 lifts it to 0.6. One gain for both channels keeps the stereo image still.
    const float gain = envelope > 0.3f ? ((envelope - 0.3f) / shape.compression_ratio + 0.3f) /
                                             envelope * shape.compression_makeup
                                       : shape.compression_makeup;
    s.left[k] *= gain;
    s.right[k] *= gain;
  }
}

}  // namespace

StereoRender render_preference_variant(const PreferenceSettings& settings, uint32_t demo,
                                       uint32_t duration_ms, float rate) {
  const PreferenceShape shape = preference_shape(settings, rate);
  StereoRender s = generate_preference_demo(demo, duration_ms, rate);
  // Fading first gives the filters a ramp from zero, not a sudden start.
  apply_fades(s, rate);

  const auto& g = shape.gains_db;
  for (auto* ch : {&s.left, &s.right}) {
    // Designed afresh for each channel, since the filters hold their history and the left
    // channel's would otherwise leak into the right.
    auto filters = design_preference_filters(rate, g[0], g[1], g[2], g[3], g[4]);
    for (float& x : *ch)
      for (PreferenceFilter& f : filters) x = run_preference_filter(f, x);
  }

  for (size_t k = 0; k < s.left.size(); ++k) {
    const float mid = (s.left[k] + s.right[k]) / 2.0f;
    // Width scales just the difference: left 0.5 and right 0.3 at width 2 become 0.6 and 0.2, with
    // the mid still 0.4.
    const float side = (s.left[k] - s.right[k]) / 2.0f * shape.width;
    s.left[k] = mid + side;
    s.right[k] = mid - side;
  }
  if (shape.echo) apply_echo(s, shape);
  // Runs after the echo, so the repeats feed the envelope and are levelled with the rest.
  if (shape.compress) apply_compression(s, shape);
  // Extreme taste values can overflow a filter; such samples become silence.
  for (auto* ch : {&s.left, &s.right})
    for (float& x : *ch) x = std::isfinite(x) ? std::clamp(0.8f * x, -1.0f, 1.0f) : 0.0f;
  return s;
}

}  // namespace ondara
