// Real transforms of the sizes the audio stages use (512 for the hearing
// stage, 2048 for the linear-phase EQ), forward then inverse, on 64-byte
// aligned buffers (the vector plans) and on buffers off that boundary.
#include <benchmark/benchmark.h>

#include <complex>
#include <vector>

#include "util/fft.h"

namespace ondara {
namespace {

void BM_FftRealRoundTrip(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const bool aligned = state.range(1) != 0;
  auto fft = Fft::get(n);
  FftBuffer<float> time(n + 16, 0.1f);
  FftBuffer<std::complex<float>> bins(n / 2 + 8);
  float* t = time.data() + (aligned ? 0 : 1);
  std::complex<float>* b = bins.data() + (aligned ? 0 : 1);
  for (auto _ : state) {
    fft->forward_real(t, b);
    fft->inverse_real(b, t);
    benchmark::DoNotOptimize(t);
  }
}
BENCHMARK(BM_FftRealRoundTrip)->ArgNames({"n", "aligned"})->ArgsProduct({{512, 2048}, {0, 1}});

}  // namespace
}  // namespace ondara
