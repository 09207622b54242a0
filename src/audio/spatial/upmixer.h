#pragma once
// Upmixer: ordinary stereo over five virtual loudspeakers (centre, ambient
// pair behind at +-110 raised 8 degrees, direct pair at +-30), rendered
// binaurally at directions that follow the head. Also meters the input's
// inter-channel correlation and its mid and side levels.
//
// Everything is preallocated: process() runs on the audio thread under the
// engine mutex for blocks of at most 256 frames and never allocates.
#include <array>
#include <cstdint>
#include <string>

#include "audio/spatial/binaural_renderer.h"
#include "audio/spatial/spatial_profile.h"

namespace ondara {

enum class UpmixMode : uint8_t { Off = 0, Natural = 1, Cinematic = 2, Concert = 3, Headphone = 4 };

// "natural", "cinematic", "concert", "headphone"; anything else (exactly
// compared) is off.
UpmixMode upmix_mode_from_name(std::string_view name);
const char* upmix_mode_name(UpmixMode mode);

inline constexpr size_t kUpmixBlock = 256;
inline constexpr size_t kSpeakerDelayLength = 1204;

struct VirtualSpeaker {
  BinauralVoice voice;
  std::array<float, kSpeakerDelayLength> delay{};
  size_t write = 0;
  alignas(64) std::array<float, kUpmixBlock> signal{};
  float azimuth = 0.0f, elevation = 0.0f;
  float lowpass = 0.0f;
};

class Upmixer {
 public:
  Upmixer();

  // Renders one block (n <= 256) into out_l / out_r (overwritten). With the
  // mode off: silence, and nothing else changes.
  void process(const float* left, const float* right, size_t n);
  // Clears the signal history: delay lines, low-passes, voices (no
  // crossfade next) and the open correlation window; keeps the meters.
  void reset_state();
  // For a new device rate (window max(128, 0.02 rate)) and set.
  void set_rate(float rate);
  // {"correlation":…,"mono":…,"center_level":…,"ambient_level":…,"mode":"…"}
  std::string info_json() const;

  std::array<VirtualSpeaker, 5> speakers;
  BinauralRenderer renderer;
  HrtfSetHandle hrtf;
  float target_yaw = 0.0f, target_pitch = 0.0f;
  float yaw = 0.0f, pitch = 0.0f;
  uint32_t corr_count = 0, corr_window = 882, run_count = 0;
  uint32_t level_count = 0;
  float width = 1.0f;  // 0 ... 2
  float depth = 0.5f;  // 0 ... 1
  SpatialProfile profile;
  float sample_rate = 44100.0f;
  float sum_ll = 0.0f, sum_rr = 0.0f, sum_lr = 0.0f;
  float correlation = 0.0f;
  float mid_sum = 0.0f, side_sum = 0.0f;
  float center_level = 0.0f, ambient_level = 0.0f;
  bool mono = false;
  UpmixMode mode = UpmixMode::Off;

  alignas(64) std::array<float, kUpmixBlock> out_l{};
  alignas(64) std::array<float, kUpmixBlock> out_r{};

 private:
  void meter(const float* left, const float* right, size_t n);
  void render_speaker(VirtualSpeaker& sp, float gain, size_t delay, float lowpass_k, size_t n);
};

}  // namespace ondara
