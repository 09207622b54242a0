/*
 * Builds the shared audio state, empties it for a restart and switches it to prepared playback.
 * make_engine_state needs no lock because nobody else holds the new object yet. start_playback
 * locks the mutex itself, so a caller must not already hold it.
 */
#include "audio/engine/engine_state.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

namespace ondara {

std::array<float, 3> bass_coefficients(float rate) {
  // The floor keeps a zero rate from dividing by zero. At 44100 the 90 Hz coefficient is 1 -
  // exp(-0.01282), about 0.0127.
  const float r = std::max(rate, 8000.0f);
  const auto one_pole = [r](float hz) {
    return 1.0f - std::exp(-2.0f * std::numbers::pi_v<float> * hz / r);
  };
  return {one_pole(90.0f), one_pole(25.0f), one_pole(360.0f)};
}

EngineHandle make_engine_state() {
  auto shared = std::make_shared<EngineShared>();
  EngineState& s = shared->state;
  s.capture_l = make_sample_ring(kCaptureRingCapacity);
  s.capture_r = make_sample_ring(kCaptureRingCapacity);
  s.call_l = make_sample_ring(kCaptureRingCapacity);
  s.call_r = make_sample_ring(kCaptureRingCapacity);
  s.out_l = make_sample_ring(kOutputRingCapacity);
  s.out_r = make_sample_ring(kOutputRingCapacity);
  s.bass_coefs = bass_coefficients(44100.0f);
  rebuild_early_reflections(s.spatial);  // the initial room's paths
  s.hearing_stage = HearingStage::create(s.sample_rate);
  s.call_hearing_stage = HearingStage::create(s.sample_rate);
  s.tagger_feed = TaggerFeed::create();
  s.track_analyzer = TrackAnalyzer::create();
  s.source_analyzer = TrackAnalyzer::create();
  return shared;
}

void reset_processing_state(EngineState& state) {
  ring_clear(state.capture_l);
  ring_clear(state.capture_r);
  ring_clear(state.call_l);
  ring_clear(state.call_r);
  ring_clear(state.out_l);
  ring_clear(state.out_r);
  // This counts silence frames inside the output rings just emptied, so it has to fall to zero
  // with them.
  state.dry_lead_queued = 0;
  reset_spatial_processing(state.spatial);
}

void start_playback(EngineShared& engine, std::vector<float> left, std::vector<float> right) {
  PlaybackQueue queue_l{std::move(left), 0}, queue_r{std::move(right), 0};
  {
    std::lock_guard lock(engine.mutex);
    EngineState& s = engine.state;
    std::swap(s.playback_l, queue_l);
    std::swap(s.playback_r, queue_r);
    s.playback_unity = false;
    // Set under the same lock as the swaps, so the audio thread cannot meet the new mode with the
    // old queues.
    s.mode = EngineMode::Playback;
  }
  // queue_l and queue_r now hold what played before; freed here, unlocked.
}

}  // namespace ondara
