#pragma once
// The true-peak limiter, last gain stage of the output chain: the signal is
// interpolated to twice the device rate, delayed by a 1.5 ms lookahead, scaled
// by one gain shared by both channels so that no oversampled peak exceeds the
// ceiling, and decimated back.
#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "audio/engine/sliding_extreme.h"
#include "util/vector_types.h"

namespace ondara {

// The 16-tap interpolation kernel (Hamming-windowed half-band sinc, Σ = 1)
// both oversampling filters are made from.
const std::array<float, 16>& limiter_kernel();

// The last eight values of a stream of Float4, newest first, without moving
// data: a ring written twice (at i and i + 8) so that the eight slots from
// `newest` on read as one run.
struct History8 {
  std::array<Float4, 16> ring{};
  size_t newest = 0;

  Float4 operator[](size_t i) const { return ring[newest + i]; }
  void push(Float4 v) {
    newest = (newest + 7) & 7;
    ring[newest] = ring[newest + 8] = v;
  }
  void clear() {
    ring.fill(Float4{});
    newest = 0;
  }
};

// Interpolation by 2 of both channels at once. Each input frame gives two
// sub-samples per channel: u0 = Σ 2·h[2i]·x[−i], u1 = Σ 2·h[2i+1]·x[−i].
// Lanes: (left u0, left u1, right u0, right u1).
struct Upsampler2 {
  std::array<Float4, 8> taps{};  // (2·h[2i], 2·h[2i+1], 2·h[2i], 2·h[2i+1])
  History8 history;              // inputs as (left, left, right, right)

  static Upsampler2 create();
  // Returns (left u0, left u1, right u0, right u1).
  Float4 process(float left, float right);
};

// Decimation by 2 of both channels at once: one output sample per channel
// from each pair of sub-samples (first a, second b):
// y = Σ h[2i]·b[−i] + Σ h[2i+1]·a[−i].
struct Downsampler2 {
  std::array<Float4, 8> taps{};  // (h[2i+1], h[2i], h[2i+1], h[2i])
  History8 history;              // sub-samples as (left a, left b, right a, right b)

  static Downsampler2 create();
  std::pair<float, float> process(Float4 subsamples);
};

struct PeakLimiter {
  std::vector<float> delay_l;  // lookahead delay of the oversampled signal
  std::vector<float> delay_r;
  uint64_t size = 0;       // n, the delay in sub-samples
  uint64_t pos = 0;        // next slot to read and overwrite
  float gain = 1.0f;       // shared by both channels
  float min_gain = 1.0f;   // lowest gain since the meter last read it
  float ceiling = 0.985f;  // linear peak level, about −0.13 dBFS
  float attack = 0.0f;     // 1 ms one-pole coefficient
  float release = 0.0f;    // 120 ms
  Upsampler2 up;
  Downsampler2 down;
  float rate2 = 96000.0f;  // oversampled rate last prepared for (for resets)
  // Running maximum of the delay lines' absolute values, so the window is not
  // rescanned per sub-sample.
  SlidingMax peak_window;
  // Blocks skip peak_window while every value in the delay lines is within
  // the ceiling and the gain holds; it is rebuilt from the delay lines when
  // it is needed again.
  bool window_behind = false;

  // Built with its filters and prepared for 96000 Hz (a 48000 Hz device).
  PeakLimiter();

  // Rebuilds the delay lines and time constants for the oversampled rate
  // (≤ 1 means 48000). Leaves the filter histories alone. Allocates.
  void prepare(float oversampled_rate);

  // Zeroes the histories of the oversampling filters.
  void clear_filters();

  // One stereo frame at the device rate. Non-finite input counts as silence;
  // a state that goes non-finite is prepared afresh and gives silence.
  std::pair<float, float> process(float left, float right);
  // n frames in place, exactly as process() one frame after another.
  void process_block(float* left, float* right, size_t n);
};

}  // namespace ondara
