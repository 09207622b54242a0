#include "audio/tagger_feed/tagger_feed.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "audio/analysis/track_analyzer_push.h"

namespace ondara {
namespace {

constexpr double kCornerHz = 7000.0;

// Second-order Butterworth low-pass at 7 kHz; the normalised frequency is
// capped at 0.49 so low rates still get a valid design.
TaggerSection lowpass_for(float rate) {
  const double w = 2.0 * std::numbers::pi * std::min(kCornerHz / rate, 0.49);
  const double alpha = std::sin(w) / std::numbers::sqrt2;
  const double c = std::cos(w);
  const double a0 = 1.0 + alpha;
  TaggerSection s;
  s.b0 = static_cast<float>((1.0 - c) / 2.0 / a0);
  s.b1 = static_cast<float>((1.0 - c) / a0);
  s.b2 = s.b0;
  s.a1 = static_cast<float>(-2.0 * c / a0);
  s.a2 = static_cast<float>((1.0 - alpha) / a0);
  return s;
}

float run_section(TaggerSection& s, float x) {
  const float y = s.b0 * x + s.z1;
  s.z1 = s.b1 * x - s.a1 * y + s.z2;
  s.z2 = s.b2 * x - s.a2 * y;
  return y;
}

}  // namespace

TaggerFeed TaggerFeed::create() {
  TaggerFeed feed;
  feed.ring = make_sample_ring(kTaggerRingCapacity);
  feed.prepare(48000.0f);
  return feed;
}

void TaggerFeed::prepare(float rate) {
  input_rate = std::max(rate, kTaggerRate);
  step = input_rate / kTaggerRate;
  phase = 0.0f;
  const TaggerSection design = lowpass_for(input_rate);
  sections = {design, design};
  ring_clear(ring);
}

namespace {

// One frame through the low-pass sections and the decimator, with the
// filter state and phase passed in (a block keeps them in registers).
[[gnu::always_inline]] inline void feed_frame(TaggerFeed& feed, TaggerSection& first,
                                              TaggerSection& second, float& phase, float left,
                                              float right) {
  // Halved before the sum, which then cannot overflow (the same value as
  // halving the sum); bounded as the analysers bound what they take.
  const float x =
      std::clamp(0.5f * left + 0.5f * right, -kLoudestAnalysedSample, kLoudestAnalysedSample);
  const float y = run_section(second, run_section(first, x));
  phase += 1.0f;
  if (phase >= feed.step) {
    phase -= feed.step;
    ring_push(feed.ring, y);  // drops the oldest when full
    ++feed.pushed;
  }
}

}  // namespace

void TaggerFeed::push(float left, float right) {
  feed_frame(*this, sections[0], sections[1], phase, left, right);
}

void TaggerFeed::clear() {
  ring_clear(ring);
  pushed = 0;
}

namespace {

// A block's filter state and phase, kept in registers while it runs.
struct FeedRun {
  TaggerFeed* feed;
  TaggerSection first, second;
  float phase;

  explicit FeedRun(TaggerFeed& f)
      : feed(&f), first(f.sections[0]), second(f.sections[1]), phase(f.phase) {}
  void frame(float left, float right) { feed_frame(*feed, first, second, phase, left, right); }
  void finish() {
    feed->sections = {first, second};
    feed->phase = phase;
    // A non-finite captured sample would otherwise silence the feed for good.
    for (TaggerSection& s : feed->sections) {
      if (!std::isfinite(s.z1) || !std::isfinite(s.z2)) s.z1 = s.z2 = 0.0f;
    }
  }
};

}  // namespace

void push_captured_block(TaggerFeed& feed, const SampleRing& left, const SampleRing& right,
                         bool stereo, size_t n) {
  n = std::min(n, ring_size(left));
  const size_t right_frames = stereo ? std::min(n, ring_size(right)) : 0;
  FeedRun run(feed);
  for (size_t i = 0; i < n; ++i) {
    const float l = ring_at(left, i);
    run.frame(l, i < right_frames ? ring_at(right, i) : l);
  }
  run.finish();
}

void push_captured_block(TrackAnalyzer& analyzer, TaggerFeed& feed, const SampleRing& left,
                         const SampleRing& right, bool stereo, size_t n) {
  FeedRun run(feed);
  push_captured_block_with(analyzer, left, right, stereo, n, run);
  run.finish();
}

void copy_tagger_ring(const TaggerFeed& feed, std::vector<float>& out) {
  out.resize(ring_size(feed.ring));
  for (size_t i = 0; i < out.size(); ++i) out[i] = ring_at(feed.ring, i);
}

}  // namespace ondara
