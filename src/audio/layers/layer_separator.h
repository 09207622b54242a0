#pragma once
// Splits the playing stereo signal into frequency-band layers that the 3D
// mixer places as objects of their own. A short-time Fourier separator
// (1024-point frames every 256 samples, periodic Hann window) on the mid
// (L+R)/2 or side L−R signal: each layer has a soft band mask with 20-bin
// ramps; where layers of one signal overlap their masks are normalised to
// share the energy, and a transient/steady weighting decides how. Each layer
// comes out as a mono signal by overlap-add, 768 samples behind its input.
//
// Everything process() touches is made when the separator or a layer is made:
// it neither allocates nor frees. Used under the engine mutex only.
#include <complex>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "audio/engine/sample_ring.h"
#include "util/fft.h"

namespace ondara {

struct SeparatorLayer {
  uint32_t id = 0;
  float low_hz = 0, high_hz = 0;
  float gain = 1;
  int8_t transient = 0;  // > 0 favours transients, < 0 steady content, 0 mildly steady
  uint8_t channel = 0;   // 1 = side signal; anything else the mid signal
  std::vector<float> overlap;  // overlap-add accumulator, 1024
  SampleRing output;           // finished samples, room for 4096
  std::vector<float> weight;   // this frame's mask per bin, 513
  std::vector<float> block;    // the block handed out by the last process()
};

// Band value (0 … 1) of bin k of a 1024-point frame for a layer of
// low_hz … high_hz: 20-bin ramps inside the band edges, 0 at the edges.
float layer_band_value(size_t k, float low_hz, float high_hz, float sample_rate);

class LayerSeparator {
 public:
  static constexpr size_t kFrame = 1024;
  static constexpr size_t kHop = 256;
  static constexpr size_t kBins = kFrame / 2 + 1;
  static constexpr size_t kMaxBlock = 4096;

  explicit LayerSeparator(float sample_rate);

  uint32_t add_layer(float low_hz, float high_hz, float gain, int8_t transient, uint8_t channel);
  void remove_layer(uint32_t id);  // every layer with that id
  void clear_layers();             // the id counter keeps counting

  // Empties the input rings, smoothing state, overlap buffers and output
  // queues; keeps the layers.
  void reset();
  // For a new sample rate: the band edges are read anew; layers and ids stay.
  void prepare(float sample_rate);

  // One block of min(left, right) samples (at most kMaxBlock); afterwards
  // every layer's `block` holds its n output samples (zeros until its queue
  // has gathered n).
  void process(std::span<const float> left, std::span<const float> right);

  const std::vector<SeparatorLayer>& layers() const { return layers_; }
  // The block of the layer with this id from the last process(), or empty.
  std::span<const float> layer_block(uint32_t id) const;
  float sample_rate() const { return sample_rate_; }

 private:
  void analyse_frame();
  void update_masks(const std::complex<float>* spectrum, std::vector<float>& smooth,
                    std::vector<float>& transient_mask, std::vector<float>& steady_mask);
  void layer_weights(SeparatorLayer& layer);
  void synthesise(SeparatorLayer& layer);

  std::shared_ptr<const Fft> fft_;
  float sample_rate_;
  uint32_t next_id_ = 1;
  std::vector<SeparatorLayer> layers_;
  std::vector<float> window_;
  SampleRing mid_ring_, side_ring_;
  std::vector<float> mid_smooth_, side_smooth_;
  // Per frame.
  FftBuffer<float> frame_;
  FftBuffer<std::complex<float>> mid_spectrum_, side_spectrum_, layer_spectrum_;
  std::vector<float> mid_transient_, mid_steady_, side_transient_, side_steady_;
  std::vector<float> mid_norm_, side_norm_;
  FftBuffer<float> synthesis_;
};

}  // namespace ondara
