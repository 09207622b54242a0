#pragma once
// Largest (or smallest) of the last `window` values pushed, in constant time
// per value and without data-dependent branches. The stream is cut into
// blocks of `window` values: the window is the tail of the previous block
// (whose suffix extremes are computed once when it completes) plus the head
// of the current one (a running extreme). Gives exactly the result of
// scanning the whole window, without the scan.
#include <algorithm>
#include <cstddef>
#include <limits>
#include <vector>

#include "util/vector_types.h"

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
    float result;
    push_run(&v, &result, 1);
    return result;
  }

  // push() for each of n values: out[i] is what push(in[i]) returns. The
  // running state stays in registers for the whole run.
  void push_run(const float* in, float* out, size_t n) {
    float* const cur = current.data();
    float* const suf = suffix.data();
    const size_t length = window;
    float h = head;
    size_t f = fill;
    for (size_t i = 0; i < n; ++i) {
      const float v = in[i];
      cur[f] = v;
      h = f == 0 ? v : Better::pick(h, v);
      out[i] = Better::pick(suf[f + 1], h);
      if (++f == length) {
        fill_suffix(cur, suf, length, Better::identity());
        f = 0;
      }
    }
    head = h;
    fill = f;
  }

  // Counts n values as pushed without looking at them (cheap while they
  // cannot change what the window gives); assign_window() must restore the
  // state before the next push or extreme().
  void skip(size_t n) { fill = (fill + n) % window; }

  // The state the last `window` values pushed (value_at(0) the oldest) leave
  // at the current block position, bit for bit where it is ever read. Does
  // not allocate.
  template <typename ValueAt>
  void assign_window(ValueAt value_at) {
    // Positions from `fill` on hold the previous block, the newest `fill`
    // values the current one.
    float e = Better::identity();
    for (size_t k = window; k-- > fill;) suffix[k] = e = Better::pick(value_at(k - fill), e);
    const size_t older = window - fill;
    for (size_t k = 0; k < fill; ++k) {
      const float v = value_at(older + k);
      current[k] = v;
      head = k == 0 ? v : Better::pick(head, v);
    }
  }

  // Extreme of the last `window` values pushed, without pushing; identity()
  // before any push.
  float extreme() const { return fill == 0 ? suffix[0] : Better::pick(suffix[fill], head); }

  // The state n push(v) calls would leave, without the per-value work.
  void push_repeated(float v, size_t n) {
    // A value that picks itself over the identity (not NaN, not beaten by
    // it) is the suffix extreme all over its own stretch of a block.
    const bool settles = Better::pick(v, Better::identity()) == v;
    while (n > 0) {
      const size_t first = fill;
      const size_t k = n < window - fill ? n : window - fill;
      fill_floats(current.data() + fill, k, v);
      head = fill == 0 ? v : Better::pick(head, v);
      fill += k;
      n -= k;
      if (fill == window) {
        if (settles) {
          fill_floats(suffix.data() + first, window - first, v);
          fill_suffix(current.data(), suffix.data(), first, v);
        } else {
          fill_suffix(current.data(), suffix.data(), window, Better::identity());
        }
        fill = 0;
      }
    }
  }

 private:
  // A block is complete: its suffix extremes serve the next block's windows.
  // The first `length` suffix extremes; `after` is the extreme of the values
  // from `length` on.
  static void fill_suffix(const float* cur, float* suf, size_t length, float after) {
    float e = after;
    for (size_t k = length; k-- > 0;) suf[k] = e = Better::pick(cur[k], e);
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
