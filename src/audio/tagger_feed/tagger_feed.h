#pragma once
// TaggerFeed: the content tagger's 16 kHz mono input, made on the output
// thread from the captured frames as they enter the chain. Each frame is
// mixed to mono, low-passed at 7 kHz by two identical Butterworth sections,
// and every step-th sample (step = rate / 16000) is kept in a ring of the last
// 4 seconds. Nothing allocates after create(). Engine mutex held for all of it.
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "audio/engine/sample_ring.h"

namespace ondara {

inline constexpr float kTaggerRate = 16000.0f;
inline constexpr size_t kTaggerRingCapacity = 64000;  // 4 s at 16 kHz

struct TaggerSection {
  float b0 = 0.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
  float z1 = 0.0f, z2 = 0.0f;
};

struct TaggerFeed {
  SampleRing ring;  // oldest first; a push into a full ring drops the oldest
  std::array<TaggerSection, 2> sections;
  uint64_t pushed = 0;  // samples added since the tagger last took the ring
  float input_rate = 48000.0f;
  float step = 3.0f;
  float phase = 0.0f;

  // Prepared for 48 kHz, ring storage reserved.
  static TaggerFeed create();
  // For a device rate (below 16 kHz counts as 16 kHz): new low-pass, empty
  // ring, decimation restarted. `pushed` is kept.
  void prepare(float rate);
  // One captured frame.
  void push(float left, float right);
  // Empties the ring and forgets what was pushed, so the tagger waits for
  // fresh audio.
  void clear();
};

// The first n captured frames, without taking them from the rings: the right
// ring is read only for stereo input and while it holds the frame.
void push_captured_block(TaggerFeed& feed, const SampleRing& left, const SampleRing& right,
                         bool stereo, size_t n);

struct TrackAnalyzer;

// The same frames into the track analyser (as its push_captured_block) and
// the feed, in one loop: the feed's filter recursion overlaps the analyser's.
// Each gets exactly what its own push_captured_block gives it.
void push_captured_block(TrackAnalyzer& analyzer, TaggerFeed& feed, const SampleRing& left,
                         const SampleRing& right, bool stereo, size_t n);

// The ring's samples, oldest first, into `out` (resized to fit).
void copy_tagger_ring(const TaggerFeed& feed, std::vector<float>& out);

}  // namespace ondara
