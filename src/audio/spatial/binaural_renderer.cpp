/*
 * Adds a mono signal to a left and a right output after filtering it with the spectra for its
 * direction. A direction becomes a blend of up to three filter pairs, the input is cut into
 * chunks, and each chunk passes through the voice's history, a forward transform, a filter update
 * if the blend changed, and the inverse for each ear. Scratch arrays belong to the renderer and
 * are reused from chunk to chunk, so voices must take turns; whatever must last between chunks
 * sits in the voice.
 */
#include "audio/spatial/binaural_renderer.h"

#include <algorithm>
#include <cmath>

#include "audio/spatial/hrtf_math.h"
#include "audio/spatial/spatial_kernels.h"
#include "util/fft.h"

namespace ondara {

HrtfBlend choose_blend(const std::vector<HrtfDirection>& directions, float azimuth,
                       float elevation) {
  const float el = std::isfinite(elevation) ? std::clamp(elevation, -90.0f, 90.0f) : 0.0f;
  const auto q = direction_vector(std::isfinite(azimuth) ? azimuth : 0.0f, el);
  // A dot product of unit vectors is not below -1, so -2 marks an empty slot. With fewer than
  // three directions the leftover slots clamp to 180 degrees further down and get weight 0.
  std::array<float, 3> best{-2.0f, -2.0f, -2.0f};
  std::array<uint16_t, 3> index{};
  for (size_t i = 0; i < directions.size(); ++i) {
    const HrtfDirection& d = directions[i];
    const float dot = d.x * q[0] + d.y * q[1] + d.z * q[2];
    if (dot <= best[2]) continue;
    const auto at = static_cast<uint16_t>(i);
    if (dot > best[0]) {
      best = {dot, best[0], best[1]};
      index = {at, index[0], index[1]};
    } else if (dot > best[1]) {
      best = {best[0], dot, best[1]};
      index = {index[0], at, index[1]};
    } else {
      best[2] = dot;
      index[2] = at;
    }
  }
  std::array<double, 3> raw{};
  for (size_t k = 0; k < 3; ++k) {
    const double theta = std::acos(std::clamp(static_cast<double>(best[k]), -1.0, 1.0)) / kDegToRad;
    // The 0.5 keeps the power finite at an exact hit. With neighbours at 0, 5 and 20 degrees the
    // raw values are 2.828, 0.078 and 0, which normalise to weights of about 0.973, 0.027 and 0.
    raw[k] = theta < 12.0 ? std::pow(theta + 0.5, -1.5) : 0.0;
  }
  if (raw[0] == 0.0) raw[2] = 0.0;
  HrtfBlend blend;
  blend.index = index;
  if (raw[0] > 0.0) {
    const double sum = raw[0] + raw[1] + raw[2];
    for (size_t k = 0; k < 3; ++k) blend.weight[k] = static_cast<float>(raw[k] / sum);
  } else {
    blend.weight = {1.0f, 0.0f, 0.0f};
  }
  return blend;
}

void BinauralVoice::clear() {
  has_blend = false;
  blend_set = nullptr;
  has_query = false;
  history.fill(0.0f);
  write_pos = 0;
}

BinauralRenderer::BinauralRenderer() : fft_(Fft::get(kHrtfFftSize)) {}

void BinauralRenderer::render_direction(BinauralVoice& voice,
                                        const std::vector<HrtfDirection>& directions,
                                        float azimuth, float elevation, const float* in, size_t n,
                                        float* out_l, float* out_r) {
  if (n == 0 || directions.empty()) return;
  // The set is recognised by the address of its data, and the angles are compared exactly. A NaN
  // angle never equals itself, so it repeats the search on each call.
  if (!voice.has_query || voice.query_azimuth != azimuth || voice.query_elevation != elevation ||
      voice.query_set != directions.data()) {
    voice.blend_query = choose_blend(directions, azimuth, elevation);
    voice.has_query = true;
    voice.query_azimuth = azimuth;
    voice.query_elevation = elevation;
    voice.query_set = directions.data();
  }
  render_filter(voice, directions, voice.blend_query, in, n, out_l, out_r);
}

void BinauralRenderer::render_filter(BinauralVoice& voice,
                                     const std::vector<HrtfDirection>& directions,
                                     const HrtfBlend& blend, const float* in, size_t n,
                                     float* out_l, float* out_r) {
  if (directions.empty()) return;
  // At most 256 new samples enter a 512-point window and only the last ones are kept, so the
  // circular wrap-around stays out of the output for filters of up to 257 taps.
  for (size_t start = 0; start < n; start += 256) {
    const size_t c = std::min<size_t>(256, n - start);
    render_chunk(voice, directions, blend, in + start, c, out_l + start, out_r + start);
  }
}

void BinauralRenderer::render_chunk(BinauralVoice& voice,
                                    const std::vector<HrtfDirection>& directions,
                                    const HrtfBlend& blend, const float* in, size_t c,
                                    float* out_l, float* out_r) {
  for (size_t i = 0; i < c; ++i) {
    voice.history[voice.write_pos] = in[i];
    // The mask works as a remainder only while the FFT size is a power of two.
    voice.write_pos = (voice.write_pos + 1) & (kHrtfFftSize - 1);
  }
  // An all-zero history can only give zero output. Returning here also leaves the stored filters
  // as they are, so a blend that changed during silence is faded in once sound returns.
  if (std::all_of(voice.history.begin(), voice.history.end(), [](float v) { return v == 0.0f; }))
    return;
  // History in time order, newest sample last.
  const size_t head = kHrtfFftSize - voice.write_pos;
  // write_pos now marks the oldest sample. At write_pos 100 the 412 samples from there on come
  // first, and the 100 newest follow from index 412.
  std::copy(voice.history.begin() + static_cast<long>(voice.write_pos), voice.history.end(),
            time_.begin());
  std::copy(voice.history.begin(), voice.history.begin() + static_cast<long>(voice.write_pos),
            time_.begin() + static_cast<long>(head));
  fft_->forward_real(time_.data(), input_.data());

  // A new set counts as a new blend: its filters differ even at equal weights.
  bool crossfade = false;
  if (!voice.has_blend || !(voice.blend == blend) || voice.blend_set != directions.data()) {
    if (voice.has_blend) {
      // The old filters must be saved before the voice's own are overwritten. These copies are
      // shared scratch, valid only until the ear() calls below.
      previous_left_ = voice.left;
      previous_right_ = voice.right;
      crossfade = true;
    }
    voice.left.fill({});
    voice.right.fill({});
    for (size_t k = 0; k < 3; ++k) {
      const float w = blend.weight[k];
      // Negligible weights are skipped to save work, and the index test covers blends handed
      // straight to render_filter().
      if (w <= 0.0001f || blend.index[k] >= directions.size()) continue;
      const HrtfDirection& d = directions[blend.index[k]];
      for (size_t b = 0; b < kHrtfBins; ++b) {
        voice.left[b] += w * d.left_spectrum[b];
        voice.right[b] += w * d.right_spectrum[b];
      }
    }
    voice.blend = blend;
    voice.blend_set = directions.data();
    voice.has_blend = true;
  }
  ear(voice.left, crossfade ? &previous_left_ : nullptr, c, out_l, mix_left_);
  ear(voice.right, crossfade ? &previous_right_ : nullptr, c, out_r, mix_right_);
}

void BinauralRenderer::begin_mix() {
  mixing_ = true;
  mixed_ = false;
}

void BinauralRenderer::finish_mix(float* out_l, float* out_r) {
  mixing_ = false;
  // If no voice joined the sum, the spectra still hold an earlier mix and must not reach the
  // outputs.
  if (!mixed_) return;
  inverse_into(mix_left_, mix_length_, out_l);
  inverse_into(mix_right_, mix_length_, out_r);
}

void BinauralRenderer::inverse_into(HalfSpectrum& spectrum, size_t c, float* out) {
  fft_->inverse_real(spectrum.data(), current_out_.data());
  // In overlap-save only the tail of the window is valid; the last c samples line up with the c
  // newest inputs.
  const float* now = current_out_.data() + (kHrtfFftSize - c);
  constexpr float kScale = 1.0f / 512.0f;
  for (size_t k = 0; k < c; ++k) out[k] += now[k] * kScale;
}

void BinauralRenderer::ear(const HalfSpectrum& filter, const HalfSpectrum* previous, size_t c,
                           float* out, HalfSpectrum& mix) {
  if (mixing_ && !previous) {
    if (!mixed_) {
      // Both sums are cleared together by the first ear that arrives. The right ear then finds
      // mixed_ set and does not wipe what the left has just added.
      mix_left_.fill({});
      mix_right_.fill({});
      mixed_ = true;
      mix_length_ = c;
    }
    multiply_add_spectra(input_.data(), filter.data(), mix.data(), kHrtfBins);
    return;
  }
  multiply_spectra(input_.data(), filter.data(), product_.data(), kHrtfBins);
  if (!previous) {
    inverse_into(product_, c, out);
    return;
  }
  // This inverse has to run before product_ is reused for the old filters.
  fft_->inverse_real(product_.data(), current_out_.data());
  const float* now = current_out_.data() + (kHrtfFftSize - c);
  constexpr float kScale = 1.0f / 512.0f;
  multiply_spectra(input_.data(), previous->data(), product_.data(), kHrtfBins);
  fft_->inverse_real(product_.data(), previous_out_.data());
  const float* old = previous_out_.data() + (kHrtfFftSize - c);
  const float inv_c = 1.0f / static_cast<float>(c);
  for (size_t k = 0; k < c; ++k) {
    // The new filters' share runs from 1/c to exactly 1, so the next chunk continues on them
    // without a step. For c = 256 it starts at 1/256.
    const float a = static_cast<float>(k + 1) * inv_c;
    out[k] += ((1.0f - a) * old[k] + a * now[k]) * kScale;
  }
}

}  // namespace ondara
