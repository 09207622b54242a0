/*
 * Turns blocks of stereo input into one mono block per layer. process() pushes mid and side
 * samples into two rings and calls analyse_frame() whenever 1024 are waiting; that transforms both
 * signals, updates their transient and steady masks, weighs every layer and resynthesises each one
 * into its own output queue. process() then pops the finished samples into each layer's block. The
 * two rings are always filled and drained together, and the smoothed magnitudes and overlap
 * buffers carry state from frame to frame, so blocks must arrive in stream order.
 */
#include "audio/layers/layer_separator.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "util/convert.h"

namespace ondara {
namespace {

// Twice a frame: at most 1023 samples stay behind after analysis, so process() finds room for at
// least 1025 more and its loop always advances.
constexpr size_t kRingCapacity = 2048;
constexpr size_t kRamp = 20;
// Starting value of each bin's weight sum, which keeps the division in synthesise() away from
// zero.
constexpr float kNormFloor = 1e-6f;
constexpr float kOutputScale = 0.00048828125f;  // 1/1024 for the inverse, 1/2 for Hann at hop 256

void copy_from_ring(const SampleRing& ring, float* out, size_t count) {
  for (size_t i = 0; i < count; ++i) out[i] = ring_at(ring, i);
}

}  // namespace

// At 48000 Hz a layer of 1000 to 4000 Hz spans bins 21 to 85: bin 21 gives 0, bin 31 gives 0.5,
// bins 41 to 65 give 1 and bin 85 gives 0 again. The lower of the two ramps wins, so a band
// narrower than 40 bins never reaches 1; bins 10 to 20 peak at 0.25.
float layer_band_value(size_t k, float low_hz, float high_hz, float sample_rate) {
  const float bins_per_hz = float(LayerSeparator::kFrame) / sample_rate;
  const size_t lo = saturating_cast<size_t>(low_hz * bins_per_hz);
  const size_t hi = saturating_cast<size_t>(high_hz * bins_per_hz);
  if (k < lo || k > hi) return 0.0f;
  // A high edge above half the sample rate still ramps down, to 0 at the last bin, 512.
  const size_t top = std::min(hi, LayerSeparator::kBins - 1);
  const float u = k < lo + kRamp ? float(k - lo) / float(kRamp) : 1.0f;
  const float v = top < k + kRamp ? (float(top) - float(k)) / float(kRamp) : 1.0f;
  return std::max(std::min(u, v), 0.0f);
}

LayerSeparator::LayerSeparator(float sample_rate)
    : fft_(Fft::get(kFrame)),
      sample_rate_(sample_rate),
      window_(kFrame),
      mid_ring_(make_sample_ring(kRingCapacity)),
      side_ring_(make_sample_ring(kRingCapacity)),
      mid_smooth_(kBins, 0.0f),
      side_smooth_(kBins, 0.0f),
      frame_(kFrame),
      mid_spectrum_(kBins),
      side_spectrum_(kBins),
      layer_spectrum_(kBins),
      mid_transient_(kBins),
      mid_steady_(kBins),
      side_transient_(kBins),
      side_steady_(kBins),
      mid_norm_(kBins),
      side_norm_(kBins),
      synthesis_(kFrame) {
  for (size_t n = 0; n < kFrame; ++n)
    window_[n] = 0.5f * (1.0f - std::cos(2.0f * std::numbers::pi_v<float> * float(n) / float(kFrame)));
  layers_.reserve(16);
}

uint32_t LayerSeparator::add_layer(float low_hz, float high_hz, float gain, int8_t transient,
                                   uint8_t channel) {
  SeparatorLayer layer;
  layer.id = next_id_++;
  layer.low_hz = low_hz;
  layer.high_hz = high_hz;
  layer.gain = gain;
  layer.transient = transient;
  layer.channel = channel;
  layer.overlap.assign(kFrame, 0.0f);
  layer.output = make_sample_ring(kMaxBlock);
  layer.weight.assign(kBins, 0.0f);
  // process() caps a block at kMaxBlock, so its assign() fits in this reservation and does not
  // allocate.
  layer.block.reserve(kMaxBlock);
  layers_.push_back(std::move(layer));
  return layers_.back().id;
}

void LayerSeparator::remove_layer(uint32_t id) {
  std::erase_if(layers_, [id](const SeparatorLayer& l) { return l.id == id; });
}

void LayerSeparator::clear_layers() { layers_.clear(); }

void LayerSeparator::reset() {
  ring_clear(mid_ring_);
  ring_clear(side_ring_);
  std::fill(mid_smooth_.begin(), mid_smooth_.end(), 0.0f);
  std::fill(side_smooth_.begin(), side_smooth_.end(), 0.0f);
  for (SeparatorLayer& layer : layers_) {
    std::fill(layer.overlap.begin(), layer.overlap.end(), 0.0f);
    ring_clear(layer.output);
    layer.block.clear();
  }
}

void LayerSeparator::prepare(float sample_rate) {
  // Band edges are turned into bins afresh for each frame, so storing the rate is enough. The
  // reset discards history gathered at the old rate.
  sample_rate_ = sample_rate;
  reset();
}

std::span<const float> LayerSeparator::layer_block(uint32_t id) const {
  for (const SeparatorLayer& layer : layers_)
    if (layer.id == id) return layer.block;
  return {};
}

void LayerSeparator::process(std::span<const float> left, std::span<const float> right) {
  const size_t n = std::min({left.size(), right.size(), kMaxBlock});
  // Fed in pieces the rings can hold; frames are analysed as soon as they are
  // complete, which gives the same samples as analysing them all at the end.
  for (size_t i = 0; i < n;) {
    const size_t room = kRingCapacity - ring_size(mid_ring_);
    const size_t count = std::min(n - i, room);
    for (size_t j = i; j < i + count; ++j) {
      // Only mid is halved: left and right both 1 give mid 1 and side 0, while 1 and -1 give mid 0
      // and side 2.
      ring_push(mid_ring_, (left[j] + right[j]) * 0.5f);
      ring_push(side_ring_, left[j] - right[j]);
    }
    i += count;
    while (ring_size(mid_ring_) >= kFrame) analyse_frame();
  }
  for (SeparatorLayer& layer : layers_) {
    layer.block.assign(n, 0.0f);
    // A queue that is too short is left untouched and the block stays silent. With 512-sample
    // blocks the first queues nothing and the second only 256 samples; the third brings the queue
    // to 768, so it is the first block with output.
    if (ring_size(layer.output) < n) continue;
    for (size_t j = 0; j < n; ++j) layer.block[j] = ring_pop_or_zero(layer.output);
  }
}

void LayerSeparator::analyse_frame() {
  copy_from_ring(mid_ring_, frame_.data(), kFrame);
  for (size_t k = 0; k < kFrame; ++k) frame_[k] *= window_[k];
  fft_->forward_real(frame_.data(), mid_spectrum_.data());
  const size_t side_count = std::min(kFrame, ring_size(side_ring_));
  // frame_ serves both transforms, so the mid spectrum must be finished before this clears it.
  // Zeros also pad the frame if the side ring holds fewer samples.
  std::fill(frame_.begin(), frame_.end(), 0.0f);
  copy_from_ring(side_ring_, frame_.data(), side_count);
  for (size_t k = 0; k < kFrame; ++k) frame_[k] *= window_[k];
  fft_->forward_real(frame_.data(), side_spectrum_.data());
  ring_drop_oldest(mid_ring_, kHop);
  ring_drop_oldest(side_ring_, kHop);

  update_masks(mid_spectrum_.data(), mid_smooth_, mid_transient_, mid_steady_);
  update_masks(side_spectrum_.data(), side_smooth_, side_transient_, side_steady_);
  // Weights are summed over all layers before any layer is synthesised, since each share depends
  // on the complete sum. Channels 0 and 2 add to the same mid sum and therefore compete with each
  // other.
  std::fill(mid_norm_.begin(), mid_norm_.end(), kNormFloor);
  std::fill(side_norm_.begin(), side_norm_.end(), kNormFloor);
  for (SeparatorLayer& layer : layers_) {
    layer_weights(layer);
    std::vector<float>& norm = layer.channel == 1 ? side_norm_ : mid_norm_;
    for (size_t k = 0; k < kBins; ++k) norm[k] += layer.weight[k];
  }
  for (SeparatorLayer& layer : layers_) synthesise(layer);
}

void LayerSeparator::update_masks(const std::complex<float>* spectrum, std::vector<float>& smooth,
                                  std::vector<float>& transient_mask,
                                  std::vector<float>& steady_mask) {
  for (size_t k = 0; k < kBins; ++k) {
    const float e = std::hypot(spectrum[k].real(), spectrum[k].imag());
    // The mean is updated before the comparison, so it already contains 15% of the new magnitude.
    // With an old mean of 0.7 and a magnitude of 1 it becomes 0.745, giving a transient value of
    // 0.51. A falling magnitude gives 0, and so does silence, where the small constant prevents
    // 0/0.
    smooth[k] = 0.85f * smooth[k] + 0.15f * e;
    const float t = std::clamp(std::max(e - smooth[k], 0.0f) * 2.0f / (e + 1e-6f), 0.0f, 1.0f);
    transient_mask[k] = t;
    steady_mask[k] = 1.0f - t;
  }
}

void LayerSeparator::layer_weights(SeparatorLayer& layer) {
  const bool side = layer.channel == 1;
  const std::vector<float>& mask = layer.transient > 0 ? (side ? side_transient_ : mid_transient_)
                                                       : (side ? side_steady_ : mid_steady_);
  // Each pair sums to 1, so a full mask gives the plain band value, and b is what remains when the
  // mask is 0. If a transient and a steady layer cover the same bin fully during an onset, weights
  // 1 and 0.15 give shares of about 0.87 and 0.13.
  const float a = layer.transient == 0 ? 0.7f : 0.85f;
  const float b = layer.transient == 0 ? 0.3f : 0.15f;
  for (size_t k = 0; k < kBins; ++k) {
    const float band = layer_band_value(k, layer.low_hz, layer.high_hz, sample_rate_);
    layer.weight[k] = band > 0.0f ? band * (a * mask[k] + b) : 0.0f;
  }
}

void LayerSeparator::synthesise(SeparatorLayer& layer) {
  const bool side = layer.channel == 1;
  const std::complex<float>* x = side ? side_spectrum_.data() : mid_spectrum_.data();
  const std::vector<float>& norm = side ? side_norm_ : mid_norm_;
  for (size_t k = 0; k < kBins; ++k) {
    const float w = layer.weight[k];
    // For a layer alone in a bin the weight nearly cancels out, leaving its gain even on a ramp;
    // ramps and masks matter where layers overlap. Gain comes after the sharing, so changing it
    // takes nothing from other layers.
    const float g = w > 0.0f ? w / norm[k] * layer.gain : 0.0f;
    layer_spectrum_[k] = x[k] * g;
  }
  // The real inverse mirrors the upper half from the lower one.
  fft_->inverse_real(layer_spectrum_.data(), synthesis_.data());
  for (size_t n = 0; n < kFrame; ++n) layer.overlap[n] += synthesis_[n] * kOutputScale;
  // Later frames start beyond these first 256 sums, so they are final and must be queued before
  // the shift overwrites them.
  for (size_t n = 0; n < kHop; ++n) ring_push(layer.output, layer.overlap[n]);
  std::copy(layer.overlap.begin() + kHop, layer.overlap.end(), layer.overlap.begin());
  std::fill(layer.overlap.end() - kHop, layer.overlap.end(), 0.0f);
}

}  // namespace ondara
