#include "util/fft.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <algorithm>
#include <complex>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "support/alloc_counter.h"

// FFTW takes its memory through memalign, which the operator-new counter does
// not see: count it here (except under AddressSanitizer, which must keep
// track of every block itself).
#if !defined(__SANITIZE_ADDRESS__)
namespace {
thread_local bool count_memalign = false;
thread_local size_t memalign_calls = 0;
}  // namespace
extern "C" void* __libc_memalign(size_t alignment, size_t size);
extern "C" void* memalign(size_t alignment, size_t size) {
  if (count_memalign) ++memalign_calls;
  return __libc_memalign(alignment, size);
}
#define ONDARA_COUNTS_MEMALIGN 1
#endif

namespace ondara {
namespace {

using Complex = std::complex<float>;
constexpr double kPi = 3.14159265358979323846;

std::vector<Complex> random_complex(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(-1.0f, 1.0f);
  std::vector<Complex> v(n);
  for (auto& c : v) c = Complex(d(rng), d(rng));
  return v;
}

// Round trips are unscaled: inverse(forward(x)) == n·x. Sizes cover powers of
// two, an odd composite and a prime.
TEST(Fft, ComplexRoundTripScalesByN) {
  for (size_t n : {1u, 8u, 256u, 2048u, 96u, 127u}) {
    SCOPED_TRACE(n);
    auto fft = Fft::get(n);
    ASSERT_EQ(fft->size(), n);
    const auto x = random_complex(n, 7);
    std::vector<Complex> spectrum(n), back(n);
    fft->forward(x.data(), spectrum.data());
    fft->inverse(spectrum.data(), back.data());
    for (size_t i = 0; i < n; ++i) {
      EXPECT_NEAR(back[i].real(), float(n) * x[i].real(), 1e-4 * n);
      EXPECT_NEAR(back[i].imag(), float(n) * x[i].imag(), 1e-4 * n);
    }
    // In place computes the same transform (its plan may round differently).
    std::vector<Complex> inplace = x;
    fft->forward(inplace.data(), inplace.data());
    for (size_t i = 0; i < n; ++i) EXPECT_LT(std::abs(inplace[i] - spectrum[i]), 1e-5 * n);
    fft->inverse(inplace.data(), inplace.data());
    for (size_t i = 0; i < n; ++i) EXPECT_LT(std::abs(inplace[i] - back[i]), 1e-4 * n);
  }
}

TEST(Fft, RealRoundTripScalesByN) {
  for (size_t n : {2u, 16u, 1024u, 8192u, 30u}) {
    SCOPED_TRACE(n);
    auto fft = Fft::get(n);
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    std::vector<float> x(n), back(n);
    for (auto& v : x) v = d(rng);
    std::vector<Complex> bins(n / 2 + 1);
    fft->forward_real(x.data(), bins.data());
    fft->inverse_real(bins.data(), back.data());
    for (size_t i = 0; i < n; ++i) EXPECT_NEAR(back[i], float(n) * x[i], 1e-4 * n);
  }
}

// A cosine of k cycles over n samples lands in bins k and n−k with height n/2
// (forward uses e^{−iωt}); a unit impulse at sample 1 has spectrum e^{−2πik/n}.
TEST(Fft, KnownTransforms) {
  const size_t n = 64, k = 5;
  auto fft = Fft::get(n);
  std::vector<float> cosine(n);
  for (size_t i = 0; i < n; ++i) cosine[i] = float(std::cos(2.0 * kPi * double(k * i) / n));
  std::vector<Complex> bins(n / 2 + 1);
  fft->forward_real(cosine.data(), bins.data());
  for (size_t b = 0; b < bins.size(); ++b) {
    SCOPED_TRACE(b);
    EXPECT_NEAR(bins[b].real(), b == k ? n / 2.0 : 0.0, 1e-4);
    EXPECT_NEAR(bins[b].imag(), 0.0, 1e-4);
  }

  std::vector<Complex> impulse(n), spectrum(n);
  impulse[1] = 1.0f;
  fft->forward(impulse.data(), spectrum.data());
  for (size_t b = 0; b < n; ++b) {
    const double angle = -2.0 * kPi * double(b) / double(n);
    EXPECT_NEAR(spectrum[b].real(), std::cos(angle), 1e-5);
    EXPECT_NEAR(spectrum[b].imag(), std::sin(angle), 1e-5);
  }
  // The inverse turns e^{+iωt} around: a spectrum with only bin 1 set gives
  // e^{+2πi·t/n}.
  std::vector<Complex> one_bin(n), signal(n);
  one_bin[1] = 1.0f;
  fft->inverse(one_bin.data(), signal.data());
  EXPECT_NEAR(signal[n / 4].real(), 0.0, 1e-5);
  EXPECT_NEAR(signal[n / 4].imag(), 1.0, 1e-5);
}

TEST(Fft, PlansAreSharedPerSize) {
  auto a = Fft::get(512);
  auto b = Fft::get(512);
  EXPECT_EQ(a.get(), b.get());
  EXPECT_NE(a.get(), Fft::get(1024).get());
}

// The transforms may run in audio callbacks: executing on buffers the caller
// owns (aligned or not, in place or not) allocates nothing.
TEST(Fft, ExecutingDoesNotAllocate) {
  for (size_t n : {256u, 2048u, 8192u, 96u}) {
    for (size_t offset : {0u, 1u}) {
      SCOPED_TRACE(testing::Message() << n << " offset " << offset);
      auto fft = Fft::get(n);
      // An offset of one element leaves the buffers off every vector boundary.
      FftBuffer<Complex> storage(2 * n + 2 * kFftAlignment);
      FftBuffer<float> real(n + 1);
      Complex* a = storage.data() + offset;
      Complex* b = storage.data() + n + kFftAlignment / sizeof(Complex) + offset;
      ASSERT_EQ(fft_aligned(a) && fft_aligned(b) && fft_aligned(real.data() + offset),
                offset == 0);
#ifdef ONDARA_COUNTS_MEMALIGN
      memalign_calls = 0;
      count_memalign = true;
#endif
      test::AllocationScope scope;
      fft->forward(a, b);
      fft->inverse(b, b);
      fft->forward(a, a);
      fft->inverse(a, b);
      fft->forward_real(real.data() + offset, a);
      fft->inverse_real(a, real.data() + offset);
      EXPECT_EQ(scope.count(), 0u);
#ifdef ONDARA_COUNTS_MEMALIGN
      count_memalign = false;
      EXPECT_EQ(memalign_calls, 0u);
#endif
    }
  }
}

// Aligned buffers take the vector plans: they agree with the unaligned ones
// within float rounding, and a repeated transform gives the same bits.
TEST(Fft, AlignedAndUnalignedPlansAgree) {
  for (size_t n : {512u, 2048u, 96u}) {
    SCOPED_TRACE(n);
    auto fft = Fft::get(n);
    const auto x = random_complex(n, 11);
    FftBuffer<Complex> aligned_in(x.begin(), x.end()), aligned_out(n), again(n);
    std::vector<Complex> storage(2 * n + 2);
    Complex* in = storage.data() + 1;
    Complex* out = storage.data() + n + 1;
    std::copy(x.begin(), x.end(), in);
    ASSERT_TRUE(fft_aligned(aligned_in.data()));
    ASSERT_FALSE(fft_aligned(in));
    fft->forward(aligned_in.data(), aligned_out.data());
    fft->forward(in, out);
    for (size_t i = 0; i < n; ++i) EXPECT_LT(std::abs(aligned_out[i] - out[i]), 1e-5 * n);
    fft->forward(aligned_in.data(), again.data());
    EXPECT_TRUE(std::equal(again.begin(), again.end(), aligned_out.begin()));

    FftBuffer<float> real_in(n), real_back(n);
    for (size_t i = 0; i < n; ++i) real_in[i] = x[i].real();
    std::vector<float> real_unaligned(n + 1);
    std::copy(real_in.begin(), real_in.end(), real_unaligned.begin() + 1);
    FftBuffer<Complex> bins(n / 2 + 1);
    std::vector<Complex> bins_storage(n / 2 + 2);
    fft->forward_real(real_in.data(), bins.data());
    fft->forward_real(real_unaligned.data() + 1, bins_storage.data() + 1);
    for (size_t k = 0; k <= n / 2; ++k)
      EXPECT_LT(std::abs(bins[k] - bins_storage[k + 1]), 1e-5 * n);
    fft->inverse_real(bins.data(), real_back.data());
    for (size_t i = 0; i < n; ++i) EXPECT_NEAR(real_back[i], float(n) * real_in[i], 1e-4 * n);
  }
}

// FftArray members keep their boundary inside structures and on the heap.
TEST(Fft, FftArrayIsAligned) {
  struct Holder {
    char c;
    FftArray<float, 5> a;
  };
  auto held = std::make_unique<Holder>();
  EXPECT_TRUE(fft_aligned(held->a.data()));
  std::vector<Holder> many(3);
  for (const Holder& h : many) EXPECT_TRUE(fft_aligned(h.a.data()));
}

// Several threads transforming in place at once with one shared plan set all
// get correct results.
TEST(Fft, ConcurrentInPlaceTransformsStayCorrect) {
  const size_t n = 1024;
  auto fft = Fft::get(n);
  const auto x = random_complex(n, 5);
  std::vector<Complex> expected(n);
  fft->forward(x.data(), expected.data());
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      std::vector<Complex> data(n);
      for (int round = 0; round < 200; ++round) {
        data = x;
        fft->forward(data.data(), data.data());
        for (size_t i = 0; i < n; ++i)
          if (std::abs(data[i] - expected[i]) > 1e-3f) ++wrong;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace ondara
