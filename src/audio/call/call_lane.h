#pragma once
// The call lane: call audio from its own rings, filtered with copies of the
// listener's EQ, a fixed voice EQ and the lane's own hearing processing,
// levelled toward −23 dBFS and mixed into the programme, which ducks under it
// while the call is live. The lane's state lives in EngineState (the call_*
// fields); the engine mutex is held for everything here.
#include <chrono>
#include <cstddef>

#include "audio/engine/engine_state.h"

namespace ondara {

using CallClock = std::chrono::steady_clock;

// What one block of the lane produced: call samples to add in
// call_add_l/call_add_r for the first `added` frames (the rest add nothing),
// and programme gains in call_duck_gains for every frame when `ducked`
// (otherwise every frame keeps gain 1).
struct CallLaneOutput {
  size_t added = 0;
  bool ducked = false;
};

// Runs the lane for a processing block of `count` frames at time `now`.
CallLaneOutput mix_call_lane(EngineState& state, size_t count, CallClock::time_point now);

// Programme frame i of a block mixed with the lane's output.
inline void apply_call_lane(const EngineState& s, const CallLaneOutput& call, size_t i, float& l,
                            float& r) {
  if (call.ducked) {
    l *= s.call_duck_gains[i];
    r *= s.call_duck_gains[i];
  }
  if (i < call.added) {
    l += s.call_add_l[i];
    r += s.call_add_r[i];
  }
}

// Brings the lane's copies up to the listener's current settings (main EQ as
// separate left and right copies, notch, ear EQs, EQ pre-gain, hearing
// assist with a fixed 150 ms release), and, when the engine rate moved by at
// least 1 Hz, its voice EQ, time constants and hearing stage. Every call
// restarts the copies' filter memories.
void sync_call_lane(EngineState& state);

}  // namespace ondara
