#pragma once
// The capture mixer's resampler: the programme and the call audio beside it
// (four channels in lockstep) through libspeexdsp's resampler, at the rate
// they were captured, or 0.5 % faster (201 frames in for 200 out) while a
// standing backlog drains: a change of speed no listener hears, where a cut
// would be heard. It always runs, so switching between the two never skips
// or repeats audio: the way back waits for the faster rate's cycle to close
// (200 frames out), where no fraction of a frame is pending. Everything is
// allocated when it is made; `run` and the switch never allocate.
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

struct SpeexResamplerState_;

namespace ondara {

// The faster rate: frames in for frames out.
inline constexpr uint32_t kDrainFramesIn = 201;
inline constexpr uint32_t kDrainFramesOut = 200;

class DrainResampler {
 public:
  // For chunks of at most `largest_chunk` frames at `rate` Hz.
  DrainResampler(uint32_t rate, size_t largest_chunk);
  ~DrainResampler();
  DrainResampler(const DrainResampler&) = delete;
  DrainResampler& operator=(const DrainResampler&) = delete;

  // Plays faster from the next run on, or no longer (within 200 frames).
  void set_faster(bool faster);
  bool faster() const { return faster_; }

  // The first n frames of each of the four channels (at least n long) in;
  // the same channels hold what came out, equally many, which it answers.
  size_t run(std::array<std::vector<float>*, 4> channels, size_t n);

 private:
  struct Part {
    size_t in = 0, out = 0;
  };
  // Up to `limit` frames out of the `n` from `from` on, into each channel's
  // output from `out_at` on.
  Part run_part(const std::array<std::vector<float>*, 4>& channels, size_t from, size_t n,
                size_t limit, size_t out_at);
  void use_rate(bool faster);

  SpeexResamplerState_* state_ = nullptr;
  uint32_t rate_;
  bool faster_ = false;  // the rate it runs at
  bool wanted_ = false;  // the rate asked for
  uint32_t cycle_ = 0;   // frames out at the faster rate, modulo 200
  size_t largest_;
  std::array<std::vector<float>, 4> out_;
};

}  // namespace ondara
