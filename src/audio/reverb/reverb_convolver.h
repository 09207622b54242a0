#pragma once
// The reverb step's convolution: a mono feed convolved with the installed
// binaural room response in 256-sample partitions (512-point FFTs,
// overlap-save; one block of latency), with an 8-block linear crossfade when a
// new response replaces the current one, and a 180 Hz high-pass on the output.
// Every buffer is made here; process_block neither allocates nor frees:
// responses it lets go of go on the retired list.
#include <complex>
#include <cstddef>
#include <memory>
#include <vector>

#include "audio/reverb/partition_sums.h"
#include "audio/reverb/response_handover.h"
#include "util/fft.h"

namespace ondara {

class ReverbConvolver {
 public:
  // `retired` receives every response the convolver drops; it must outlive
  // the convolver's use.
  ReverbConvolver(float sample_rate, RetiredResponses& retired);

  // Room for a response of a little over three seconds:
  // ⌊3 · rate⌋ / 256 + 2 partitions (564 at 48 kHz).
  size_t max_partitions() const { return max_partitions_; }
  bool has_response() const { return current_ != nullptr; }
  bool crossfading() const { return fade_blocks_ > 0; }

  // Installs a new response from the next block on, crossfading from the
  // current one; one longer than max_partitions() is dropped unused.
  void install(std::unique_ptr<RoomImpulseResponse> response);

  // n mono samples in, n samples per ear out (overwritten). With no response
  // or a reverb amount at or below about 0.0224 the outputs are zeros and no
  // state moves.
  void process_block(const float* input, size_t n, float reverb_amount, float* left, float* right);

  // Silences the history (delay line, blocks, filter states); keeps the
  // responses, ring position and crossfade.
  void reset();

 private:
  void convolve_block();
  void render(const RoomImpulseResponse& response, float* out_left, float* out_right);
  void finish_ear(const float* re, const float* im, float nyquist, float* out);

  RetiredResponses& retired_;
  std::shared_ptr<const Fft> fft_;
  size_t max_partitions_;
  FftBuffer<float> delay_;           // kBinBlocks × max_partitions × kDelayStep, ring running backwards
  std::vector<float> delay_nyquist_;  // bin 256 of each slot
  std::vector<float> input_block_, previous_block_, output_left_, output_right_;
  std::vector<float> fade_left_, fade_right_;
  FftBuffer<float> window_, transform_out_;
  FftBuffer<std::complex<float>> bins_;
  std::unique_ptr<PartitionSums> sums_;
  size_t ring_pos_ = 0;
  std::unique_ptr<RoomImpulseResponse> current_, previous_;
  int fade_blocks_ = 0;
  size_t input_fill_ = 0;
  size_t output_pos_;
  float hp_coeff_;
  float hp_left_ = 0.0f, hp_right_ = 0.0f;
};

}  // namespace ondara
