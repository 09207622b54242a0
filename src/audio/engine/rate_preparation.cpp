#include "audio/engine/rate_preparation.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <utility>

#include "audio/call/call_lane.h"
#include "audio/engine/sample_count.h"
#include "audio/eq/eq_operations.h"
#include "audio/spatial/spatial_operations.h"

namespace ondara {

void prepare_for_output(EngineShared& engine, float rate, uint64_t channels) {
  // Built outside the mutex; what they replace is freed after it is released.
  PeakLimiter limiter;
  limiter.prepare(2.0f * rate);
  limiter.clear_filters();
  LoudGuard guard;
  guard.prepare(rate);
  const auto bass = bass_coefficients(rate);
  EqRedesign eq = prepare_eq_redesign(engine, rate, channels);
  SpatialRedesign spatial = prepare_spatial_redesign(engine, rate);
  HrtfSetHandle released_hrtf;  // freed after the mutex is released

  std::lock_guard lock(engine.mutex);
  EngineState& s = engine.state;
  s.sample_rate = rate;
  s.output_channels = channels;
  s.dry_lead_frames =
      std::min<size_t>(samples_from_float(kDryLeadMs * rate / 1000.0f), kOutputRingCapacity / 2);
  s.dry_lead_kept_frames =
      std::min<size_t>(samples_from_float(kDryLeadKeptMs * rate / 1000.0f), s.dry_lead_frames);
  s.backlog_cushion_frames = samples_from_float(kBacklogCushionMs * rate / 1000.0f);
  // The guard's settings and its unread meter survive the new rate.
  guard.headroom = s.loud_guard.headroom;
  guard.gain_floor = s.loud_guard.gain_floor;
  guard.enabled = s.loud_guard.enabled;
  guard.block_min_gain = s.loud_guard.block_min_gain;
  std::swap(s.loud_guard, guard);
  std::swap(s.limiter, limiter);
  s.bass_coefs = bass;
  s.bass_state = {};
  // Filters designed for the old rate would sit at the wrong frequencies.
  install_eq_redesign(s, eq);
  // The hearing processors keep their settings and follow the rate.
  s.hearing_assist.reset_state();
  s.hearing_assist.retune(rate);
  s.hearing_stage.design(rate);
  s.dialogue_stage.redesign(rate);
  s.tagger_feed.prepare(rate);  // keeps its ring storage
  // An analysis begun at another rate would mix two band maps: start afresh.
  for (TrackAnalyzer* analyzer : {&s.track_analyzer, &s.source_analyzer}) {
    if (std::abs(analyzer->rate - rate) > 1.0f) {
      analyzer->rate = rate;
      analyzer->prepare();
      analyzer->reset();
    }
  }
  install_spatial_redesign(s, spatial, rate, released_hrtf);
  // The call lane copies the redesigned EQ and follows the rate.
  sync_call_lane(s);
}

}  // namespace ondara
