#pragma once
// Binaural rendering: a mono signal convolved with a blend of up to three of
// an HrtfSet's filter pairs and added into a left and a right output.
//
// BinauralRenderer owns the FFT plans and scratch and serves any number of
// voices in turn; BinauralVoice holds one source's input history and current
// filters. Overlap-save on 512 points in chunks of up to 256 samples; a chunk
// whose blend changed is crossfaded linearly from the old filters. Nothing
// here allocates after construction.
#include <array>
#include <complex>
#include <cstdint>
#include <memory>
#include <vector>

#include "audio/spatial/hrtf_set.h"

namespace ondara {

class Fft;

struct HrtfBlend {
  std::array<uint16_t, 3> index{};
  std::array<float, 3> weight{};
  bool operator==(const HrtfBlend&) const = default;
};

using HalfSpectrum = std::array<std::complex<float>, kHrtfBins>;

// The three nearest directions (largest dot product, earlier wins ties),
// weighted by (angle + 0.5)^-1.5 within 12 degrees; beyond that the nearest
// alone. The elevation is limited to +-90.
HrtfBlend choose_blend(const std::vector<HrtfDirection>& directions, float azimuth, float elevation);

struct BinauralVoice {
  // Zeroes the history and write position and forgets the blend, so the next
  // chunk starts with its filters at once.
  void clear();

  bool has_blend = false;
  HrtfBlend blend;
  const HrtfDirection* blend_set = nullptr;  // the directions the filters came from
  alignas(64) std::array<float, kHrtfFftSize> history{};
  alignas(64) HalfSpectrum left{};
  alignas(64) HalfSpectrum right{};
  size_t write_pos = 0;
  // The last direction asked for, so a still source skips the search.
  bool has_query = false;
  float query_azimuth = 0.0f, query_elevation = 0.0f;
  const HrtfDirection* query_set = nullptr;
  HrtfBlend blend_query;
};

class BinauralRenderer {
 public:
  BinauralRenderer();

  void render_direction(BinauralVoice& voice, const std::vector<HrtfDirection>& directions,
                        float azimuth, float elevation, const float* in, size_t n, float* out_l,
                        float* out_r);
  void render_filter(BinauralVoice& voice, const std::vector<HrtfDirection>& directions,
                     const HrtfBlend& blend, const float* in, size_t n, float* out_l, float* out_r);

  // Voices summed into one output pair share their inverse transforms: after
  // begin_mix(), each render_direction/render_filter call (n <= 256, the same
  // n and outputs for all) adds its filtered spectrum to a sum, and
  // finish_mix() transforms the sums once per ear into the outputs. A voice
  // that crossfades to new filters still renders on its own.
  void begin_mix();
  void finish_mix(float* out_l, float* out_r);

 private:
  void render_chunk(BinauralVoice& voice, const std::vector<HrtfDirection>& directions,
                    const HrtfBlend& blend, const float* in, size_t c, float* out_l, float* out_r);
  void ear(const HalfSpectrum& filter, const HalfSpectrum* previous, size_t c, float* out,
           HalfSpectrum& mix);
  void inverse_into(HalfSpectrum& spectrum, size_t c, float* out);

  std::shared_ptr<const Fft> fft_;
  bool mixing_ = false, mixed_ = false;
  size_t mix_length_ = 0;
  alignas(64) HalfSpectrum mix_left_{};
  alignas(64) HalfSpectrum mix_right_{};
  alignas(64) std::array<float, kHrtfFftSize> time_{};
  alignas(64) HalfSpectrum input_{};
  alignas(64) HalfSpectrum product_{};
  alignas(64) std::array<float, kHrtfFftSize> current_out_{};
  alignas(64) std::array<float, kHrtfFftSize> previous_out_{};
  alignas(64) HalfSpectrum previous_left_{};
  alignas(64) HalfSpectrum previous_right_{};
};

}  // namespace ondara
