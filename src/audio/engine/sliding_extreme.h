#pragma once
// Largest (or smallest) of the last `window` values pushed, in constant time
// per value and without data-dependent branches. The stream is cut into
// blocks of `window` values: the window is the tail of the previous block
// (whose suffix extremes are computed once when it completes) plus the head
// of the current one (a running extreme). Gives exactly the result of
// scanning the whole window, without the scan.
#include <cstddef>
#include <limits>
#include <vector>

namespace ondara {

template <typename Better>
struct SlidingExtreme {
  std::vector<float> current;  // values of the block being filled
  std::vector<float> suffix;   // suffix[i]: extreme of the previous block from i on
  float head = 0.0f;           // extreme of the current block so far
  size_t fill = 0;             // values in the current block
  size_t window = 0;

  // Allocates; call outside the audio callbacks.
  void reset(size_t window_length) {
    window = window_length < 1 ? 1 : window_length;
    current.assign(window, Better::identity());
    // One extra entry so the lookup needs no bounds branch.
    suffix.assign(window + 1, Better::identity());
    head = Better::identity();
    fill = 0;
  }

  // Adds a value and returns the extreme of the last `window` values (of
  // those pushed since reset, when fewer).
  float push(float v) {
    current[fill] = v;
    head = fill == 0 ? v : Better::pick(head, v);
    const float result = Better::pick(suffix[fill + 1], head);
    if (++fill == window) {
      float e = Better::identity();
      for (size_t i = window; i-- > 0;) suffix[i] = e = Better::pick(current[i], e);
      fill = 0;
    }
    return result;
  }
};

struct PickMax {
  static float identity() { return std::numeric_limits<float>::lowest(); }
  static float pick(float a, float b) { return a > b ? a : b; }
};
struct PickMin {
  static float identity() { return std::numeric_limits<float>::max(); }
  static float pick(float a, float b) { return a < b ? a : b; }
};

using SlidingMax = SlidingExtreme<PickMax>;
using SlidingMin = SlidingExtreme<PickMin>;

}  // namespace ondara
