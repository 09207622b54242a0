/*
 * Convolves a mono stream with a long stereo response in blocks of kPartitionSize samples.
 * process_block plays finished output while collecting input, and a full block triggers
 * convolve_block, which stores its spectrum in a delay line and renders the sum over the
 * partitions. install swaps in a new response and keeps the old one for a crossfade; both read the
 * same delay line, so the new one starts with the existing input history.
 */
#include "audio/reverb/reverb_convolver.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "util/convert.h"

namespace ondara {
namespace {

constexpr size_t kBlock = kPartitionSize;
constexpr size_t kWindow = 2 * kPartitionSize;
// Tied to the 0.125 steps in convolve_block: 8 × 0.125 must make 1.
constexpr int kFadeBlocks = 8;
constexpr float kGateLevelSquared = 0.0005f;

}  // namespace

ReverbConvolver::ReverbConvolver(float sample_rate, RetiredResponses& retired)
    : retired_(retired),
      fft_(Fft::get(kWindow)),
      max_partitions_(saturating_cast<size_t>(std::floor(3.0f * sample_rate)) / kBlock + 2),
      delay_(kBinBlocks * max_partitions_ * kDelayStep, 0.0f),
      delay_nyquist_(max_partitions_, 0.0f),
      input_block_(kBlock, 0.0f),
      previous_block_(kBlock, 0.0f),
      output_left_(kBlock, 0.0f),
      output_right_(kBlock, 0.0f),
      fade_left_(kBlock, 0.0f),
      fade_right_(kBlock, 0.0f),
      window_(kWindow, 0.0f),
      transform_out_(kWindow, 0.0f),
      bins_(kPartitionBins),
      sums_(std::make_unique<PartitionSums>()),
      output_pos_(kBlock),
      hp_coeff_(1.0f - std::exp(-2.0f * std::numbers::pi_v<float> *
                                std::clamp(180.0f / sample_rate, 0.0001f, 0.45f))) {}

void ReverbConvolver::install(std::unique_ptr<RoomImpulseResponse> response) {
  if (!response) return;
  if (response->partitions == 0 || response->partitions > max_partitions_) {
    retired_.push(std::move(response));
    return;
  }
  // A response still fading out is dropped at once, and the new fade starts from current_.
  // fade_blocks_ has to be set before current_ is moved away, since it tests that pointer.
  retired_.push(std::move(previous_));
  fade_blocks_ = current_ ? kFadeBlocks : 0;
  previous_ = std::move(current_);
  current_ = std::move(response);
}

void ReverbConvolver::process_block(const float* input, size_t n, float reverb_amount, float* left,
                                    float* right) {
  // The outputs are cleared before input is read, so input must not overlap them.
  std::fill_n(left, n, 0.0f);
  std::fill_n(right, n, 0.0f);
  const float level = std::clamp(reverb_amount, 0.0f, 1.0f);
  // The amount works purely as a gate here, closing at about 0.022, and doesn't scale the output.
  // While closed, input is not consumed and the state stays as it was.
  if (!current_ || level * level <= kGateLevelSquared) return;
  for (size_t i = 0; i < n; ++i) {
    // Playing before collecting delays the output by one block: the first input sample is heard
    // kBlock samples later.
    if (output_pos_ < kBlock) {
      left[i] = output_left_[output_pos_];
      right[i] = output_right_[output_pos_];
      ++output_pos_;
    }
    input_block_[input_fill_++] = input[i];
    if (input_fill_ == kBlock) {
      convolve_block();
      input_fill_ = 0;
    }
  }
  for (size_t i = 0; i < n; ++i) {
    hp_left_ += (left[i] - hp_left_) * hp_coeff_;
    left[i] -= hp_left_;
    hp_right_ += (right[i] - hp_right_) * hp_coeff_;
    right[i] -= hp_right_;
  }
}

void ReverbConvolver::convolve_block() {
  std::copy(previous_block_.begin(), previous_block_.end(), window_.begin());
  std::copy(input_block_.begin(), input_block_.end(), window_.begin() + kBlock);
  previous_block_.swap(input_block_);
  fft_->forward_real(window_.data(), bins_.data());
  // The ring runs backwards; adding max_partitions_ - 1 steps from 0 to the last slot without
  // unsigned underflow.
  ring_pos_ = (ring_pos_ + max_partitions_ - 1) % max_partitions_;
  for (size_t b = 0; b < kBinBlocks; ++b) {
    float* step = delay_.data() + (b * max_partitions_ + ring_pos_) * kDelayStep;
    for (size_t j = 0; j < kBinBlock; ++j) {
      step[j] = bins_[b * kBinBlock + j].real();
      step[kBinBlock + j] = bins_[b * kBinBlock + j].imag();
    }
  }
  delay_nyquist_[ring_pos_] = bins_[kPartitionSize].real();

  render(*current_, output_left_.data(), output_right_.data());
  if (fade_blocks_ > 0) {
    if (previous_) {
      // Puts the new response's block aside so the old one can be rendered into the output
      // buffers.
      fade_left_.swap(output_left_);
      fade_right_.swap(output_right_);
      render(*previous_, output_left_.data(), output_right_.data());
      // The new response's weight starts at 0 in the first fade block and at 0.125 in the second,
      // and nears 1 at the end of the eighth, with no jump between blocks.
      const float base = 1.0f - float(fade_blocks_) * 0.125f;
      for (size_t k = 0; k < kBlock; ++k) {
        const float w = base + float(k) / float(kBlock) * 0.125f;
        output_left_[k] = output_left_[k] * (1.0f - w) + fade_left_[k] * w;
        output_right_[k] = output_right_[k] * (1.0f - w) + fade_right_[k] * w;
      }
    }
    if (--fade_blocks_ == 0) retired_.push(std::move(previous_));
  }
  output_pos_ = 0;
}

void ReverbConvolver::render(const RoomImpulseResponse& response, float* out_left,
                             float* out_right) {
  sum_partitions({delay_.data(), delay_nyquist_.data(), max_partitions_, ring_pos_}, response, *sums_);
  finish_ear(sums_->left_re, sums_->left_im, sums_->left_nyquist, out_left);
  finish_ear(sums_->right_re, sums_->right_im, sums_->right_nyquist, out_right);
}

// The accumulated half spectrum is completed by conjugate symmetry in the real
// inverse transform; the valid half of the overlap-save window is kept.
void ReverbConvolver::finish_ear(const float* re, const float* im, float nyquist, float* out) {
  // bins_ is reused as scratch, so the input spectrum must be in the delay line before this.
  for (size_t k = 0; k < kPartitionSize; ++k) bins_[k] = {re[k], im[k]};
  bins_[kPartitionSize] = {nyquist, 0.0f};
  fft_->inverse_real(bins_.data(), transform_out_.data());
  for (size_t k = 0; k < kBlock; ++k) out[k] = transform_out_[kBlock + k] / float(kWindow);
}

// Keeps the responses and a running fade. input_block_ needs no clearing, as it is refilled
// completely before its next use.
void ReverbConvolver::reset() {
  std::fill(delay_.begin(), delay_.end(), 0.0f);
  std::fill(delay_nyquist_.begin(), delay_nyquist_.end(), 0.0f);
  std::fill(previous_block_.begin(), previous_block_.end(), 0.0f);
  std::fill(output_left_.begin(), output_left_.end(), 0.0f);
  std::fill(output_right_.begin(), output_right_.end(), 0.0f);
  hp_left_ = hp_right_ = 0.0f;
  input_fill_ = 0;
  output_pos_ = kBlock;
}

}  // namespace ondara
