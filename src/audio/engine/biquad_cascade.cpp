/*
 * Runs samples through second-order filter sections in series, each section's output feeding the
 * next. load stores the sections and has set_channels lay out the rows with the coefficients
 * copied in. The process methods filter from those copies, so changing a coefficient in sections
 * has no effect until the rows are rebuilt. Filter memory carries over between calls, so a
 * channel's samples must arrive in order.
 */
#include "audio/engine/biquad_cascade.h"

#include <cmath>

namespace ondara {
namespace {

inline float run_sections(BiquadCascade::ChannelState* s, size_t count, float y) {
  for (size_t i = 0; i < count; ++i, ++s) {
    const float out = s->b0 * y + s->z1;
    // z1 takes the old z2, so it must be updated before z2 is overwritten.
    s->z1 = s->b1 * y - s->a1 * out + s->z2;
    s->z2 = s->b2 * y - s->a2 * out;
    y = out;
  }
  return y;
}

void restart_channel(BiquadCascade::ChannelState* s, size_t count) {
  for (size_t i = 0; i < count; ++i) s[i].z1 = s[i].z2 = 0.0f;
}

}  // namespace

void BiquadCascade::set_channels(uint64_t count) {
  if (count == channels && !rows.empty()) return;
  channels = count;
  std::vector<ChannelState> fresh;
  fresh.reserve(sections.size() * count);
  for (uint64_t c = 0; c < count; ++c) {
    for (const BiquadCoeffs& k : sections)
      fresh.push_back(ChannelState{0.0f, 0.0f, k.a1, k.a2, k.b0, k.b1, k.b2});
  }
  rows = std::move(fresh);
}

void BiquadCascade::load(std::vector<BiquadCoeffs> new_sections, uint64_t count) {
  sections = std::move(new_sections);
  // Zero makes the count differ so that set_channels rebuilds; a reload from 2 to 2 channels would
  // otherwise return early with the old coefficients.
  channels = 0;
  set_channels(count);
}

void BiquadCascade::clear() {
  sections.clear();
  rows.clear();
}

float BiquadCascade::process(float x, size_t c) {
  const size_t n = sections.size();
  // With 3 sections, channel 1 uses rows 3 to 5, so 6 rows must exist.
  if (c >= channels || rows.size() < (c + 1) * n) return x;
  ChannelState* s = rows.data() + c * n;
  const float y = run_sections(s, n, x);
  if (std::isfinite(y)) return y;
  // A NaN or infinity left in z1 or z2 would feed back into later outputs, so the channel's whole
  // chain is cleared.
  restart_channel(s, n);
  return 0.0f;
}

void BiquadCascade::process_block(float* samples, size_t count, size_t c) {
  const size_t n = sections.size();
  if (c >= channels || rows.size() < (c + 1) * n || n == 0) return;
  ChannelState* s = rows.data() + c * n;
  for (size_t i = 0; i < count; ++i) {
    const float y = run_sections(s, n, samples[i]);
    if (std::isfinite(y)) {
      samples[i] = y;
    } else {
      restart_channel(s, n);
      samples[i] = 0.0f;
    }
  }
}

void BiquadCascade::process_stereo_block(float* left, float* right, size_t count) {
  const size_t n = sections.size();
  if (channels < 2 || rows.size() < 2 * n || n == 0) {
    process_block(left, count, 0);
    process_block(right, count, 1);
    return;
  }
  ChannelState* l = rows.data();
  ChannelState* r = rows.data() + n;
  for (size_t i = 0; i < count; ++i) {
    float yl = left[i], yr = right[i];
    for (size_t k = 0; k < n; ++k) {
      ChannelState& a = l[k];
      ChannelState& b = r[k];
      const float out_l = a.b0 * yl + a.z1;
      const float out_r = b.b0 * yr + b.z1;
      a.z1 = a.b1 * yl - a.a1 * out_l + a.z2;
      b.z1 = b.b1 * yr - b.a1 * out_r + b.z2;
      a.z2 = a.b2 * yl - a.a2 * out_l;
      b.z2 = b.b2 * yr - b.a2 * out_r;
      yl = out_l;
      yr = out_r;
    }
    if (std::isfinite(yl)) {
      left[i] = yl;
    } else {
      // Only this side restarts; the other keeps its memory.
      restart_channel(l, n);
      left[i] = 0.0f;
    }
    if (std::isfinite(yr)) {
      right[i] = yr;
    } else {
      restart_channel(r, n);
      right[i] = 0.0f;
    }
  }
}

}  // namespace ondara
