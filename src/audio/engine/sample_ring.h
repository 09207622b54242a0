#pragma once
// A first-in first-out queue of samples with a fixed capacity chosen when it
// is built. Nothing here allocates after construction, so the audio callbacks
// may push, pop, peek and drop freely. A push into a full ring drops the
// oldest sample: the callbacks bound their own backlogs long before that, so
// this only guards memory against a device that delivers absurd buffers.
#include <algorithm>
#include <cstddef>
#include <memory>

namespace ondara {

struct SampleRing {
  std::unique_ptr<float[]> data;
  size_t capacity = 0;
  size_t head = 0;  // index of the oldest sample
  size_t count = 0;
};

inline SampleRing make_sample_ring(size_t capacity) {
  SampleRing ring;
  ring.data = std::make_unique<float[]>(capacity);
  ring.capacity = capacity;
  return ring;
}

inline size_t ring_size(const SampleRing& ring) { return ring.count; }
inline bool ring_empty(const SampleRing& ring) { return ring.count == 0; }

inline void ring_clear(SampleRing& ring) {
  ring.head = 0;
  ring.count = 0;
}

inline void ring_drop_oldest(SampleRing& ring, size_t k) {
  if (k > ring.count) k = ring.count;
  if (k == 0) return;
  ring.head = (ring.head + k) % ring.capacity;
  ring.count -= k;
}

inline void ring_push(SampleRing& ring, float value) {
  if (ring.capacity == 0) return;
  if (ring.count == ring.capacity) ring_drop_oldest(ring, 1);
  size_t tail = ring.head + ring.count;
  if (tail >= ring.capacity) tail -= ring.capacity;
  ring.data[tail] = value;
  ++ring.count;
}

// The i-th sample from the front; the caller checks i < ring_size.
inline float ring_at(const SampleRing& ring, size_t i) {
  size_t index = ring.head + i;
  if (index >= ring.capacity) index -= ring.capacity;
  return ring.data[index];
}

// Samples [first, first + n) from the front into out, without taking them;
// the caller checks first + n ≤ ring_size.
inline void ring_copy_out(const SampleRing& ring, size_t first, size_t n, float* out) {
  if (n == 0) return;
  size_t index = ring.head + first;
  if (index >= ring.capacity) index -= ring.capacity;
  const size_t to_end = std::min(n, ring.capacity - index);
  std::copy_n(ring.data.get() + index, to_end, out);
  std::copy_n(ring.data.get(), n - to_end, out + to_end);
}

// Takes the oldest sample; 0 when the ring is empty.
inline float ring_pop_or_zero(SampleRing& ring) {
  if (ring.count == 0) return 0.0f;
  const float value = ring.data[ring.head];
  ring.head = ring.head + 1 == ring.capacity ? 0 : ring.head + 1;
  --ring.count;
  return value;
}

// n pops at once: the oldest n samples into out, zeros where the ring runs
// out.
inline void ring_pop_into(SampleRing& ring, float* out, size_t n) {
  const size_t k = std::min(n, ring.count);
  ring_copy_out(ring, 0, k, out);
  ring_drop_oldest(ring, k);
  std::fill(out + k, out + n, 0.0f);
}

// n pushes at once: a ring that fills keeps the newest samples.
inline void ring_push_run(SampleRing& ring, const float* in, size_t n) {
  if (ring.capacity == 0) return;
  if (n > ring.capacity) {
    in += n - ring.capacity;
    n = ring.capacity;
  }
  if (ring.count + n > ring.capacity) ring_drop_oldest(ring, ring.count + n - ring.capacity);
  size_t tail = ring.head + ring.count;
  if (tail >= ring.capacity) tail -= ring.capacity;
  const size_t to_end = std::min(n, ring.capacity - tail);
  std::copy_n(in, to_end, ring.data.get() + tail);
  std::copy_n(in + to_end, n - to_end, ring.data.get());
  ring.count += n;
}

// Cuts `drop` samples out of the ring right after its oldest `fade` ones,
// crossfading (linearly: never louder than either side) from those into
// the samples after the cut, so the join does not click: the ring then holds
// the crossfade, then what followed the cut. The caller checks
// drop + fade ≤ ring_size.
inline void ring_cut_with_crossfade(SampleRing& ring, size_t drop, size_t fade) {
  if (drop == 0) return;
  // Backwards, so a fade longer than the cut reads its early samples before
  // they are overwritten.
  for (size_t i = fade; i-- > 0;) {
    const float late_weight = (static_cast<float>(i) + 0.5f) / static_cast<float>(fade);
    size_t late = ring.head + drop + i;
    if (late >= ring.capacity) late -= ring.capacity;
    ring.data[late] = (1.0f - late_weight) * ring_at(ring, i) + late_weight * ring.data[late];
  }
  ring_drop_oldest(ring, drop);
}

// Keeps only the newest `keep` samples.
inline void ring_truncate_to_newest(SampleRing& ring, size_t keep) {
  if (ring.count > keep) ring_drop_oldest(ring, ring.count - keep);
}

}  // namespace ondara
