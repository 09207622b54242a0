#pragma once
// Autocorrelation sums of a series over a range of lags, for the beat and
// tempo estimates.
#include <algorithm>
#include <cstddef>
#include <cstring>

namespace ondara {

// Calls use(lag, Σ_j x[j]·x[j + lag]) for each lag of [min_lag, max_lag] in
// turn (every lag must be below n). The lags are summed side by side and four
// rows at a time, so the sums vectorise and stay in registers, each one still
// in j order: the same sums as one lag after another.
template <typename Use>
void for_each_lagged_product(const float* x, size_t n, size_t min_lag, size_t max_lag, Use use) {
  using Double2 = double __attribute__((vector_size(16)));
  using Float2 = float __attribute__((vector_size(8)));
  constexpr size_t kLagsAtOnce = 64, kRowsAtOnce = 4;
  const auto pair_at = [](const float* p) {
    Float2 two;
    std::memcpy(&two, p, sizeof two);
    return __builtin_convertvector(two, Double2);
  };
  for (size_t first = min_lag; first <= max_lag; first += kLagsAtOnce) {
    const size_t count = std::min(kLagsAtOnce, max_lag - first + 1);
    const size_t paired = count / 2;
    Double2 pairs[kLagsAtOnce / 2] = {};  // lags 2p and 2p + 1
    // Rows where every lag of the group still has its partner.
    const size_t full_rows = n >= first + count ? n - first - count + 1 : 0;
    size_t j = 0;
    for (; j + kRowsAtOnce <= full_rows; j += kRowsAtOnce) {
      // The partners of these rows, widened once rather than once per row:
      // ahead[k] holds partners k and k + 1, so every load below reads back
      // exactly one earlier store.
      // The last holds one partner (the next may be past the end).
      const float* partners = x + j + first;
      Double2 ahead[kLagsAtOnce + kRowsAtOnce - 1];
      for (size_t k = 0; k + 1 < count + kRowsAtOnce - 1; ++k) ahead[k] = pair_at(partners + k);
      ahead[count + kRowsAtOnce - 2] = Double2{partners[count + kRowsAtOnce - 2], 0.0};
      const double x0 = x[j], x1 = x[j + 1], x2 = x[j + 2], x3 = x[j + 3];
      const Double2 r0 = {x0, x0}, r1 = {x1, x1}, r2 = {x2, x2}, r3 = {x3, x3};
      for (size_t p = 0; p < paired; ++p) {
        const Double2* a = ahead + 2 * p;
        Double2 sum = pairs[p] + r0 * a[0];
        sum += r1 * a[1];
        sum += r2 * a[2];
        pairs[p] = sum + r3 * a[3];
      }
      if (count % 2) {
        const Double2* a = ahead + count - 1;
        pairs[paired][0] =
            pairs[paired][0] + x0 * a[0][0] + x1 * a[1][0] + x2 * a[2][0] + x3 * a[3][0];
      }
    }
    for (; j + first < n; ++j) {
      const double xj = x[j];
      const float* ahead = x + j + first;
      const size_t lags_here = std::min(count, n - j - first);
      for (size_t p = 0; p < lags_here / 2; ++p)
        pairs[p] += Double2{xj, xj} * pair_at(ahead + 2 * p);
      if (lags_here % 2) pairs[lags_here / 2][0] += xj * ahead[lags_here - 1];
    }
    for (size_t k = 0; k < count; ++k) use(first + k, pairs[k / 2][k % 2]);
  }
}

}  // namespace ondara
