#pragma once
// The 22-band hearing stage: a level-dependent, per-ear gain processor in the
// frequency domain. Every 128 samples it measures each third-octave band's
// level in dB SPL from a Hann-windowed 512-sample frame (both ears share the
// louder channel's level), follows it with the fit's attack and release,
// looks up each ear's gain for that level, holds the band under the fit's
// maximum output, smooths the gains over 20 ms and applies them by weighted
// overlap-add. 512 samples of latency.
#include <array>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "audio/hearing/stage_fit.h"
#include "util/fft.h"
#include "util/result.h"

namespace ondara {

struct HearingStage {
  static constexpr size_t kFrame = 512;
  static constexpr size_t kHop = 128;
  static constexpr size_t kBins = kFrame / 2 + 1;

  struct BandBin {
    uint64_t bin;
    float weight;  // share of the bin's width inside the band
  };
  struct BinBand {
    uint64_t band;   // lower of the two band centres the bin lies between
    float fraction;  // position between them over log-frequency
  };
  using BandValues = std::array<float, kHearingBands>;
  using Frame = std::array<float, kFrame>;
  // Transform buffers start on a 64-byte boundary for FFTW's vector plans.
  using FftFrame = FftArray<float, kFrame>;
  using Hop = std::array<float, kHop>;
  using Spectrum = FftArray<std::complex<float>, kBins>;

  // Transform buffers (every hop overwrites them).
  FftFrame windowed{};
  FftFrame transformed{};
  Spectrum spectrum_l{};
  Spectrum spectrum_r{};
  Frame window{};  // periodic Hann, analysis and synthesis
  Frame frame_l{}, frame_r{};
  Hop hop_in_l{}, hop_in_r{};
  Hop hop_out_l{}, hop_out_r{};
  Frame ola_l{}, ola_r{};
  // Band i weighs band_bins[band_start[i] … band_start[i + 1]). A bin lies in
  // at most two bands, so the table never outgrows twice the bins plus a
  // partial bin at each band edge; designing never allocates.
  static constexpr size_t kMaxBandBins = 2 * kBins + 2 * kHearingBands;
  std::array<BandBin, kMaxBandBins> band_bins{};
  std::array<uint16_t, kHearingBands + 1> band_start{};
  std::array<BinBand, kBins> bin_map{};
  std::optional<StageFit> fit;
  std::shared_ptr<const Fft> fft;
  uint64_t hop_pos = 0;
  BandValues band_level_db{};  // dB SPL, linked across the ears
  BandValues gain_db_l{}, gain_db_r{};
  float sample_rate = 48000.0f;
  float attack_coef = 0.0f, release_coef = 0.0f, smooth_coef = 0.0f;  // per hop
  float power_norm = 0.0f;
  bool enabled = false;

  // Plans the shared 512-point transform, builds the window and designs the
  // tables for `rate`. Allocates; never call on the audio thread.
  static HearingStage create(float rate);

  // Rebuilds the band tables and time coefficients for max(rate, 8000) Hz and
  // resets the signal history. Does not allocate.
  void design(float rate);

  // Clears the frames, hops and accumulators; levels back to 60 dB SPL, gains
  // to 0 dB.
  void reset();

  // Installs (or removes) a fit; the stage is on only when `on` and a fit is
  // present. A fit that fails validation changes nothing. A stage that
  // switches on restarts; a refit of a running stage keeps its levels and
  // gains so the change is smoothed.
  Result<void> set_fit(bool on, std::optional<StageFit> new_fit);

  // One stereo sample in, the sample from 512 samples earlier out (processed).
  std::pair<float, float> process(float left, float right) {
    const std::pair<float, float> out{hop_out_l[hop_pos], hop_out_r[hop_pos]};
    hop_in_l[hop_pos] = left;
    hop_in_r[hop_pos] = right;
    if (++hop_pos == kHop) {
      hop_pos = 0;
      if (fit) run_hop();
    }
    return out;
  }

  // The same as `process` for each frame, in place.
  void process_block(float* left, float* right, size_t frames);

  // Per band, the mean of the two ears' smoothed gains in dB.
  BandValues mean_gain_db() const;

  void run_hop();

 private:
  void design_tables();
  void update_coefficients();
};

// The body of the hearing-stage command over the main and the call-lane
// stages: both fits are validated first (the main fit's failure is reported
// before the call fit's, and either leaves both stages untouched); then the
// main stage gets (enabled, fit), the call stage (enabled and a call fit,
// call fit), and the line "[ondara/stage] on|off[, calls on]" goes to the log.
Result<void> set_hearing_stages(HearingStage& main_stage, HearingStage& call_stage, bool enabled,
                                std::optional<StageFit> fit, std::optional<StageFit> call_fit);

// "[ondara/stage] on" / "off", with ", calls on" when the call stage runs.
std::string hearing_stage_line(bool main_on, bool calls_on);

}  // namespace ondara
