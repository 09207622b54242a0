#pragma once
// EngineState: every piece of real-time audio state, behind the one engine
// mutex. The output device thread, the capture thread, commands and observer
// threads all reach it through an EngineHandle and touch it only while
// holding `EngineShared::mutex`.
//
// The record grows with the system: each processing subsystem adds its own
// members and its stage in the block driver when it is built.
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "audio/analysis/track_analyzer.h"
#include "audio/engine/audio_levels.h"
#include "audio/engine/biquad_cascade.h"
#include "audio/engine/loud_guard.h"
#include "audio/engine/peak_limiter.h"
#include "audio/engine/sample_ring.h"
#include "audio/eq/eq_layers.h"
#include "audio/hearing/dialogue_stage.h"
#include "audio/hearing/hearing_assist.h"
#include "audio/hearing/hearing_stage.h"
#include "audio/spatial/spatial_state.h"
#include "audio/tagger_feed/tagger_feed.h"
#include "audio/test_signals/tone_spec.h"
#include "util/threads.h"

namespace ondara {

enum class EngineMode : uint8_t { Idle = 0, Tone = 1, Processing = 2, Playback = 3 };

// Largest processing block, in frames.
inline constexpr size_t kBlockFrames = 256;
// Frames per level snapshot.
inline constexpr size_t kSnapshotFrames = 512;
// Ring capacities. The capture callback cuts its backlog at 16384 samples; the
// extra room takes one device buffer on top of that without dropping.
inline constexpr size_t kCaptureRingCapacity = 32768;
inline constexpr size_t kOutputRingCapacity = 8192;

// Silence played when processing runs dry, while the capture builds up a
// backlog again: one sound-server period (10 ms) in transfer plus two of
// late delivery, which a loaded machine shows; 20 ms still ran dry there.
inline constexpr float kDryLeadMs = 30.0f;
// While applications are captured one by one, the least queue kept between
// capture and output: what a late delivery may take before processing runs
// dry. The capture mixer drains a standing backlog down to it.
inline constexpr float kBacklogCushionMs = 10.0f;
// The part of a lead kept once captured audio arrives (silence plus the
// frames waiting): the cushion plus the read period of the capture threads,
// so the queue's low point, just before the next delivery, is the cushion.
inline constexpr float kDryLeadKeptMs = kBacklogCushionMs + 10.0f;

// Prepared samples played in Playback mode. Filled outside the audio thread
// (which may allocate); the audio thread only advances the read position.
struct PlaybackQueue {
  std::vector<float> samples;
  size_t position = 0;
};

inline bool playback_empty(const PlaybackQueue& q) { return q.position >= q.samples.size(); }
inline float playback_pop_or_zero(PlaybackQueue& q) {
  return q.position < q.samples.size() ? q.samples[q.position++] : 0.0f;
}

struct EngineState {
  // Sample queues.
  SampleRing capture_l, capture_r;
  SampleRing call_l, call_r;
  SampleRing out_l, out_r;
  PlaybackQueue playback_l, playback_r;
  // kDryLeadMs in frames of the output rate: a capture buffer that arrives a
  // little late then finds samples waiting instead of leaving a gap.
  size_t dry_lead_frames = 0;
  // Frames of the lead's silence still queued in out_l/out_r.
  size_t dry_lead_queued = 0;
  // Set while applications are captured one by one: their audio comes from
  // the same server clock as the output and is never lost, so whatever the
  // lead plays after captured audio has arrived stays in the backlog for
  // good. The rest of the lead is then dropped, down to dry_lead_kept_frames.
  bool dry_lead_drops_on_arrival = false;
  size_t dry_lead_kept_frames = 0;
  // kBacklogCushionMs in frames of the output rate (see the capture mixer).
  size_t backlog_cushion_frames = 0;
  // Times processing ran dry (a lead was queued), for measurements.
  uint64_t dry_spells = 0;
  // Captured frames the chain has taken, ever: the output watchdog's sign
  // that a long capture queue still drains.
  uint64_t captured_frames_taken = 0;

  // Mode, rates, channels and gains.
  EngineMode mode = EngineMode::Idle;
  float sample_rate = 44100.0f;
  uint64_t output_channels = 2;
  uint64_t input_channels = 1;
  float volume = 1.0f;
  float boost = 1.0f;
  float capture_gain = 1.0f;
  float balance_gain_left = 1.0f;
  float balance_gain_right = 1.0f;
  float user_balance_l = 1.0f;
  float user_balance_r = 1.0f;
  bool bypass = false;
  bool playback_unity = false;

  // EQ pre-gain (the EQ design sets these; the block driver applies them and
  // lowers eq_input_trim when the limiter works hard).
  bool main_eq_on = false;
  float eq_headroom_gain = 1.0f;
  float eq_input_trim = 1.0f;
  // Main, linear-phase, notch, tone-layer and ear EQ (src/audio/eq).
  EqLayers eq;

  // Bass enhancer.
  bool bass_on = false;
  float bass_amount = 0.0f;
  std::array<float, 6> bass_state{};  // band, env, out for left, then right
  std::array<float, 3> bass_coefs{};  // 90 Hz, 25 Hz, 360 Hz one-pole coefficients

  // Hearing processing: the mid/side speech stage after the EQ, and the
  // hearing stage (or, while it is off, the hearing assist) after the volume.
  // The call lane runs its own hearing stage and assist (below).
  DialogueStage dialogue_stage;
  HearingStage hearing_stage;
  HearingAssist hearing_assist;

  // Spatial stage (src/audio/spatial): on while the upmix mode is not off,
  // in place of the chain gain.
  SpatialState spatial;

  // Call lane (src/audio/call): call audio from call_l/call_r, filtered,
  // levelled and mixed in while the programme ducks.
  bool call_mode_on = false;
  bool call_duck_on = true;
  float call_duck_gain = 0.1f;  // programme gain while ducking
  std::optional<std::chrono::steady_clock::time_point> call_live_at;  // call audio last seen
  float call_eq_gain = 1.0f;
  BiquadCascade call_main_eq_left, call_main_eq_right;  // one channel each
  BiquadCascade call_notch_eq;                          // two channels
  BiquadCascade call_ear_eq_left, call_ear_eq_right;    // one channel each
  BiquadCascade call_voice_eq;                          // two channels
  bool call_main_eq_left_on = false;
  bool call_main_eq_right_on = false;
  bool call_notch_on = false;
  bool call_ear_eq_left_on = false;
  bool call_ear_eq_right_on = false;
  bool call_voice_eq_on = false;
  HearingStage call_hearing_stage;
  HearingAssist call_hearing_assist;
  float call_level_ms = 0.0f;  // smoothed mean square of the filtered call
  float call_gain_target = 1.0f;
  float call_gain = 1.0f;
  float call_level_coef = 0.0f;         // 80 ms
  float call_gain_fall_coef = 0.0f;     // 20 ms
  float call_gain_rise_coef = 0.0f;     // 600 ms
  float call_duck_fall_coef = 0.0f;     // 60 ms
  float call_duck_rise_coef = 0.0f;     // 700 ms
  uint32_t call_duck_hold_samples = 0;  // 0.9 s
  uint32_t call_duck_hold = 0;
  uint32_t call_activity_hold = 0;  // read by the call-status query
  float call_duck = 1.0f;           // smoothed programme gain
  float call_lane_rate = 0.0f;      // rate the rate-dependent parts were made for
  // The lane's output for the current block.
  std::array<float, kBlockFrames> call_add_l{};
  std::array<float, kBlockFrames> call_add_r{};
  std::array<float, kBlockFrames> call_duck_gains{};

  // Output protection: prepared for a provisional 48 kHz device until the
  // output stream opens.
  LoudGuard loud_guard;
  PeakLimiter limiter;

  // Meters, level match and reports.
  AudioLevels levels;
  uint64_t snap_frames = 0;
  uint64_t snap_count = 0;
  // Band meters: one Goertzel recursion per band over the snapshot's mono
  // samples, and its coefficients for the rate they were made for.
  std::array<float, kLevelBands> snap_s1{}, snap_s2{}, snap_coef{};
  float snap_coef_rate = 0.0f;
  std::array<float, 2> snap_sumsq{};
  float last_left = 0.0f;
  float proc_load = 0.0f;
  float limiter_gr_db = 0.0f;
  float guard_cut_db = 0.0f;
  float guard_peak_db = 0.0f;
  float level_trim = 1.0f;
  float level_target = 1.0f;
  double bypass_energy = 0.0;
  double processed_energy = 0.0;
  double object_factor_sum = 0.0;
  uint64_t match_frames = 0;
  uint64_t report_frames = 0;
  uint8_t match_hold = 0;
  bool bypass_seen = false;

  // Test signals and analysis feeds.
  ToneSpec tone;
  TaggerFeed tagger_feed;
  // The processed output as played, and the captured input before any
  // processing (src/audio/analysis).
  TrackAnalyzer track_analyzer;
  TrackAnalyzer source_analyzer;

  // Per-block scratch of the chain, kept here so blocks never allocate.
  std::array<float, kBlockFrames> block_l{};
  std::array<float, kBlockFrames> block_r{};
};

// The state and its mutex in one shared allocation.
struct EngineShared {
  // The audio threads run at real-time priority and every other holder does
  // not: the mutex lends a holder the priority of the audio thread waiting.
  EngineShared() { inherit_priority(mutex); }
  std::mutex mutex;
  EngineState state;
};
using EngineHandle = std::shared_ptr<EngineShared>;

// Builds the state with its initial values (rings allocated, rate-dependent
// blocks prepared for their provisional rates).
EngineHandle make_engine_state();

// The three one-pole coefficients of the bass enhancer for a sample rate.
std::array<float, 3> bass_coefficients(float rate);

// Empties the sample rings and the spatial stage's signal history so
// processing restarts from silence; keeps their storage and every setting.
// Engine mutex held.
void reset_processing_state(EngineState& state);

// Hands two prepared channels to the device as Playback (no unity bypass).
// Takes the engine mutex; the queues replaced are freed after it is released.
void start_playback(EngineShared& engine, std::vector<float> left, std::vector<float> right);

}  // namespace ondara
