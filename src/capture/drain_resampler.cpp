#include "capture/drain_resampler.h"

#include <speex/speex_resampler.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace ondara {

namespace {

// Kaiser-windowed sinc of 80 taps: flat to 22 kHz at 48 kHz, under a
// millisecond of delay (as many frames come out as go in, the first 40
// silent), and light enough to run on every captured frame.
constexpr int kQuality = 5;

}  // namespace

DrainResampler::DrainResampler(uint32_t rate, size_t largest_chunk)
    : rate_(rate), largest_(largest_chunk) {
  int error = 0;
  // Made at the faster rate first: its tables are the larger, so switching
  // later never reallocates them.
  state_ = speex_resampler_init_frac(4, kDrainFramesIn, kDrainFramesOut,
                                     rate * kDrainFramesIn / kDrainFramesOut, rate, kQuality,
                                     &error);
  if (!state_) throw std::runtime_error(speex_resampler_strerror(error));
  use_rate(false);
  for (auto& out : out_) out.assign(largest_chunk + 64, 0.0f);
}

DrainResampler::~DrainResampler() {
  if (state_) speex_resampler_destroy(state_);
}

void DrainResampler::use_rate(bool faster) {
  faster_ = faster;
  cycle_ = 0;
  if (faster) {
    speex_resampler_set_rate_frac(state_, kDrainFramesIn, kDrainFramesOut,
                                  rate_ * kDrainFramesIn / kDrainFramesOut, rate_);
  } else {
    speex_resampler_set_rate_frac(state_, 1, 1, rate_, rate_);
  }
}

void DrainResampler::set_faster(bool faster) {
  wanted_ = faster;
  // Into the faster rate at once: at the captured rate no fraction is
  // pending. Out of it at once only where its cycle closes.
  if (faster != faster_ && (faster || cycle_ == 0)) use_rate(faster);
}

DrainResampler::Part DrainResampler::run_part(const std::array<std::vector<float>*, 4>& channels,
                                              size_t from, size_t n, size_t limit,
                                              size_t out_at) {
  Part part;
  for (uint32_t c = 0; c < 4; ++c) {
    auto in_len = static_cast<spx_uint32_t>(n);
    auto out_len = static_cast<spx_uint32_t>(limit);
    speex_resampler_process_float(state_, c, channels[c]->data() + from, &in_len,
                                  out_[c].data() + out_at, &out_len);
    // Every channel runs the same steps: the same counts for each.
    part = {in_len, out_len};
  }
  if (faster_) cycle_ = static_cast<uint32_t>((cycle_ + part.out) % kDrainFramesOut);
  return part;
}

size_t DrainResampler::run(std::array<std::vector<float>*, 4> channels, size_t n) {
  n = std::min(n, largest_);
  const size_t room = out_[0].size();
  size_t consumed = 0, produced = 0;
  if (faster_ && !wanted_) {
    const Part closing = run_part(channels, 0, n, kDrainFramesOut - cycle_, 0);
    consumed = closing.in;
    produced = closing.out;
    if (cycle_ == 0) use_rate(false);
  }
  if (consumed < n) produced += run_part(channels, consumed, n - consumed, room - produced, produced).out;
  for (uint32_t c = 0; c < 4; ++c) {
    channels[c]->resize(produced);  // within the capacity the mixer reserved
    std::memcpy(channels[c]->data(), out_[c].data(), produced * sizeof(float));
  }
  return produced;
}

}  // namespace ondara
