#include "audio/engine/stream_callbacks.h"

#include <algorithm>
#include <cmath>

#include "audio/analysis/track_analyzer_push.h"
#include "audio/engine/level_snapshot.h"
#include "audio/engine/processing_block.h"
#include "audio/engine/rt_text.h"
#include "audio/test_signals/tone_generator.h"
#include "util/threads.h"

namespace ondara {

std::atomic<uint64_t> output_callback_count{0};
std::atomic<bool> output_stream_failed{false};

namespace {

// Once per thread: denormals flushed to zero, so decaying filters cost no
// more than any other samples.
void prepare_audio_thread() {
  thread_local bool prepared = false;
  if (!prepared) {
    prepared = true;
    flush_denormals();
  }
}

// One frame's values before balance: slot 0, slot 1 and the further slots.
struct FrameValues {
  float left = 0.0f;
  float right = 0.0f;
  float rest = 0.0f;
};

// Processing ran dry: play the lead of silence while the capture gets ahead
// again, rather than one silent frame after another each time a capture
// buffer is a little late.
void queue_dry_lead(EngineState& s) {
  for (size_t i = 0; i < s.dry_lead_frames; ++i) {
    ring_push(s.out_l, 0.0f);
    ring_push(s.out_r, 0.0f);
  }
  s.dry_lead_queued = ring_size(s.out_l);
  ++s.dry_spells;
}

// Captured audio arrived while the lead plays: keep only as much of the
// lead's silence as the captured frames waiting fall short of the kept
// margin. The out queue holds nothing but the lead then.
void drop_lead_after_arrival(EngineState& s) {
  const size_t waiting = ring_size(s.capture_l);
  const size_t keep = waiting >= s.dry_lead_kept_frames ? 0 : s.dry_lead_kept_frames - waiting;
  if (s.dry_lead_queued <= keep) return;
  ring_drop_oldest(s.out_l, s.dry_lead_queued - keep);
  ring_drop_oldest(s.out_r, s.dry_lead_queued - keep);
  s.dry_lead_queued = keep;
}

FrameValues next_processing_frame(EngineState& s, bool take_right) {
  if (s.dry_lead_queued > 0 && s.dry_lead_drops_on_arrival && !ring_empty(s.capture_l)) {
    drop_lead_after_arrival(s);
  }
  if (ring_empty(s.out_l)) {
    s.dry_lead_queued = 0;
    if (ring_empty(s.capture_l)) {
      queue_dry_lead(s);
    } else {
      run_processing_block(s);
    }
  }
  if (s.dry_lead_queued > 0) --s.dry_lead_queued;
  FrameValues f;
  f.left = ring_pop_or_zero(s.out_l);
  if (take_right) f.right = ring_pop_or_zero(s.out_r);
  f.rest = f.left;
  return f;
}

FrameValues next_playback_frame(EngineState& s, bool take_right) {
  FrameValues f;
  if (playback_empty(s.playback_l) && playback_empty(s.playback_r)) {
    s.mode = EngineMode::Idle;
    return f;
  }
  const float g = s.playback_unity ? 1.0f : s.volume;
  f.left = g * playback_pop_or_zero(s.playback_l);
  if (take_right) f.right = g * playback_pop_or_zero(s.playback_r);
  f.rest = f.left;
  return f;
}

FrameValues next_frame(EngineState& s) {
  // On a one-channel device the right sample is still taken (and dropped), so
  // the right queues drain with the left ones.
  switch (s.mode) {
    case EngineMode::Processing:
      return next_processing_frame(s, true);
    case EngineMode::Playback:
      return next_playback_frame(s, true);
    case EngineMode::Tone: {
      const float o = render_tone_frame(s);
      return {s.tone.gain_l * o, s.tone.gain_r * o, o};
    }
    case EngineMode::Idle:
      break;
  }
  return {};
}

// Frames written to the device and not yet fed to the output analyser and
// the meters. They are fed in runs (their sums then stay in registers), and
// always before a processing block runs, so a snapshot reads the meters and
// stage levels as they stood at its last frame.
struct PendingFrames {
  static constexpr size_t kCapacity = 256;
  float left[kCapacity];
  float last[kCapacity];
  size_t count = 0;

  void flush(EngineState& s, float rate) {
    if (count == 0) return;
    // The meters share the analyser's loop: their band recursions overlap
    // its filters.
    LevelSnapshotRun levels(s, rate);
    s.track_analyzer.push_frames_with(left, last, count, levels);
    levels.finish();
    count = 0;
  }
};

bool block_may_run(const EngineState& s) {
  return s.mode == EngineMode::Processing && ring_empty(s.out_l);
}

}  // namespace

namespace {

// The balances a frame is played with (read once per run: nothing in a run
// changes them).
struct Balance {
  float left_gain, left_user, right_gain, right_user;
};

Balance balance_of(const EngineState& s) {
  return {s.balance_gain_left, s.user_balance_l, s.balance_gain_right, s.user_balance_r};
}

// Balance, clamp and conversion of one frame into the device buffer; the
// frame's left and last channel go to the meters' pending run. Returns the
// left value played.
template <typename Sample>
[[gnu::always_inline]] inline float write_frame(const FrameValues& f, const Balance& b,
                                                uint64_t channels, Sample* out,
                                                PendingFrames& pending) {
  const float left = clamp_output(f.left * b.left_gain * b.left_user);
  out[0] = to_device_sample<Sample>(left);
  float last = left;
  if (channels >= 2) {
    const float right = clamp_output(f.right * b.right_gain * b.right_user);
    out[1] = to_device_sample<Sample>(right);
    last = right;
  }
  if (channels >= 3) {
    const float rest = clamp_output(f.rest);
    for (uint64_t slot = 2; slot < channels; ++slot) out[slot] = to_device_sample<Sample>(rest);
    last = rest;
  }
  pending.left[pending.count] = left;
  pending.last[pending.count] = last;
  ++pending.count;
  return left;
}

// Processed frames that can be taken as a whole run (at most `limit`): each
// one is then exactly what next_frame() would give, a popped left and right
// with no lead of silence in play.
size_t processed_run(const EngineState& s, size_t limit) {
  if (s.mode != EngineMode::Processing || s.dry_lead_queued > 0) return 0;
  return std::min({limit, ring_size(s.out_l), ring_size(s.out_r)});
}

}  // namespace

template <typename Sample>
void render_output_frames(EngineState& s, uint64_t channels, float rate, Sample* buffer,
                          size_t samples) {
  if (channels == 0) return;
  const size_t frames = samples / channels;
  PendingFrames pending;
  for (size_t frame = 0; frame < frames;) {
    if (pending.count == PendingFrames::kCapacity || block_may_run(s)) pending.flush(s, rate);
    const size_t run =
        processed_run(s, std::min(frames - frame, PendingFrames::kCapacity - pending.count));
    if (run > 0) {
      float left[PendingFrames::kCapacity], right[PendingFrames::kCapacity];
      ring_pop_into(s.out_l, left, run);
      ring_pop_into(s.out_r, right, run);
      const Balance b = balance_of(s);
      float played = 0.0f;
      for (size_t i = 0; i < run; ++i) {
        const FrameValues f{left[i], right[i], left[i]};
        played = write_frame(f, b, channels, buffer + (frame + i) * channels, pending);
      }
      s.last_left = played;
      frame += run;
      continue;
    }
    const FrameValues f = next_frame(s);
    s.last_left = write_frame(f, balance_of(s), channels, buffer + frame * channels, pending);
    ++frame;
  }
  pending.flush(s, rate);
}

template <typename Sample>
void render_output_block(const OutputTarget& target, Sample* buffer, size_t samples) {
  prepare_audio_thread();
  output_callback_count.fetch_add(1, std::memory_order_relaxed);
  std::lock_guard lock(target.engine->mutex);
  render_output_frames(target.engine->state, target.channels, target.rate, buffer, samples);
}

template <typename Sample>
void push_captured_frames(const CaptureTarget& target, const Sample* buffer, size_t samples) {
  prepare_audio_thread();
  const uint64_t channels = target.channels ? target.channels : 1;
  const size_t frames = samples / channels;
  std::lock_guard lock(target.engine->mutex);
  EngineState& s = target.engine->state;
  if (ring_size(s.capture_l) + frames > kCaptureBacklogLimit) {
    const size_t keep = std::min(ring_size(s.capture_l), kCaptureKeep);
    ring_truncate_to_newest(s.capture_l, keep);
    ring_truncate_to_newest(s.capture_r, keep);
    ring_truncate_to_newest(s.call_l, keep);
    ring_truncate_to_newest(s.call_r, keep);
  }
  const float g = s.capture_gain;
  // A chunk at a time into the rings: the same pushes as frame by frame.
  constexpr size_t kChunk = 256;
  float left[kChunk], right[kChunk];
  for (size_t first = 0; first < frames; first += kChunk) {
    const size_t count = std::min(kChunk, frames - first);
    for (size_t i = 0; i < count; ++i) {
      const Sample* in = buffer + (first + i) * channels;
      left[i] = to_float_sample(in[0]) * g;
      right[i] = channels >= 2 ? to_float_sample(in[1]) * g : left[i];
    }
    ring_push_run(s.capture_l, left, count);
    ring_push_run(s.capture_r, right, count);
  }
}

namespace {
void log_stream_error(std::string_view prefix, const std::string& error) {
  RtText line;
  rt_append(line, prefix);
  rt_append(line, error);
  log_line_rt(rt_view(line));
}
}  // namespace

void on_input_stream_error(const std::string& error) {
  log_stream_error("[ondara] input stream error: ", error);
}

void on_output_stream_error(const std::string& error) {
  log_stream_error("[ondara] output stream error: ", error);
  output_stream_failed.store(true);
}

template void render_output_block<float>(const OutputTarget&, float*, size_t);
template void render_output_block<int16_t>(const OutputTarget&, int16_t*, size_t);
template void render_output_block<uint16_t>(const OutputTarget&, uint16_t*, size_t);
template void render_output_frames<float>(EngineState&, uint64_t, float, float*, size_t);
template void render_output_frames<int16_t>(EngineState&, uint64_t, float, int16_t*, size_t);
template void render_output_frames<uint16_t>(EngineState&, uint64_t, float, uint16_t*, size_t);
template void push_captured_frames<float>(const CaptureTarget&, const float*, size_t);
template void push_captured_frames<int16_t>(const CaptureTarget&, const int16_t*, size_t);
template void push_captured_frames<uint16_t>(const CaptureTarget&, const uint16_t*, size_t);

}  // namespace ondara
