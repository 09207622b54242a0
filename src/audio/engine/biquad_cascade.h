#pragma once
// The container of every listener-shaped IIR filter: an ordered list of
// second-order sections with one filter memory per section and channel. The
// holder keeps its own on/off flag and runs the cascade only while it is set.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "audio/eq/biquad_design.h"

namespace ondara {

struct BiquadCascade {
  // One section's memory for one channel (transposed direct form II), with
  // the section's coefficients copied next to it so that running a channel
  // reads one contiguous block per section.
  struct ChannelState {
    float z1 = 0.0f;
    float z2 = 0.0f;
    float a1 = 0.0f;
    float a2 = 0.0f;
    float b0 = 1.0f;
    float b1 = 0.0f;
    float b2 = 0.0f;
  };

  std::vector<BiquadCoeffs> sections;
  // Channel-major: the states of channel c are rows[c·sections.size() + i]
  // for section i. Empty when there are no sections or no channels.
  std::vector<ChannelState> rows;
  uint64_t channels = 0;

  // Rebuilds the memories for `count` channels unless the count is unchanged
  // (and memories exist), in which case they continue. Allocates.
  void set_channels(uint64_t count);

  // Replaces the sections and restarts every memory at zero for `count`
  // channels. Allocates.
  void load(std::vector<BiquadCoeffs> new_sections, uint64_t count);

  // Drops the sections and memories.
  void clear();

  // Runs one sample of channel c through every section in order. A channel
  // the cascade holds no memory for passes unchanged. A non-finite result
  // restarts that channel's memories and gives 0.
  float process(float x, size_t c);

  // The same for n consecutive samples of one channel, in place.
  void process_block(float* samples, size_t n, size_t c);

  // Channels 0 and 1 together, in place: the two channels' filter chains are
  // independent, so running them side by side lets the processor overlap
  // them (each alone waits on its previous section's result). Same samples
  // as process_block on each channel. Falls back to one channel at a time
  // when the cascade holds fewer than two channels.
  void process_stereo_block(float* left, float* right, size_t n);
};

}  // namespace ondara
