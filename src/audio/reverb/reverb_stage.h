#pragma once
// The room reverb as the spatial stage holds it: the engine's half of the
// room worker (none when no worker could be started: the reverb stays
// silent), the reverb amount that gates it, how its return meets the dry
// sum, and the block scratch, so a block never allocates.
#include <array>
#include <cstddef>
#include <memory>

#include "audio/reverb/reverb_mix.h"
#include "audio/reverb/room_worker.h"

namespace ondara {

struct ReverbStage {
  std::unique_ptr<RoomReverb> room;
  float amount = 0.5f;  // 0 … 1
  ReverbMixParams mix;
  ReverbToneState tone;
  alignas(64) std::array<float, 256> feed{}, wet_left{}, wet_right{};
};

// One block (n <= 256): convolves `feed` (n mono samples, may be r.feed) and
// writes ((dry + the toned return), widened by the side gain) × gain to
// out_left/out_right, which may alias the dry blocks. Audio thread, engine
// mutex held; never allocates, frees or waits.
void run_reverb_stage(ReverbStage& r, const float* feed, const float* dry_left,
                      const float* dry_right, size_t n, float gain, float* out_left,
                      float* out_right);

// Silences the convolution's history and the tone states; the responses
// stay.
void reset_reverb_stage(ReverbStage& r);

// Stream opening, before the engine mutex: a worker for the new rate, or
// none (logged: "[ondara/room] room worker thread: …") when it cannot start.
std::unique_ptr<RoomReverb> spawn_reverb_for_rate(float rate);

}  // namespace ondara
