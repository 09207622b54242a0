#include "util/fft.h"

#include <fftw3.h>

#include <array>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>

namespace ondara {

// Plans are made for unaligned arrays so they may be executed on any caller's
// buffers. FFTW's in-place complex plans allocate a buffer on every execution,
// so an in-place call runs the out-of-place plan into a scratch array taken
// from a small preallocated pool and copies back; only when every scratch
// array is in use by other threads does it fall back to the in-place plan.
struct Fft::Plans {
  static constexpr size_t kScratchArrays = 4;

  fftwf_plan forward_out = nullptr;
  fftwf_plan forward_in = nullptr;
  fftwf_plan inverse_out = nullptr;
  fftwf_plan inverse_in = nullptr;
  fftwf_plan forward_real = nullptr;
  fftwf_plan inverse_real = nullptr;
  std::array<fftwf_complex*, kScratchArrays> scratch{};
  std::array<std::atomic<bool>, kScratchArrays> scratch_busy{};
};

namespace {

// FFTW's planner is not reentrant unless told so; executing made plans is.
std::mutex& planner_setup_mutex() {
  static std::mutex m;
  return m;
}

void make_planner_thread_safe() {
  static std::once_flag once;
  std::call_once(once, [] { fftwf_make_planner_thread_safe(); });
}

std::unique_ptr<Fft::Plans> make_plans(size_t n) {
  const int size = static_cast<int>(n);
  const unsigned flags = FFTW_ESTIMATE | FFTW_UNALIGNED;
  // ESTIMATE planning never touches the arrays, but FFTW wants real ones.
  auto* a = fftwf_alloc_complex(n);
  auto* b = fftwf_alloc_complex(n);
  auto* r = fftwf_alloc_real(n);
  auto plans = std::make_unique<Fft::Plans>();
  plans->forward_out = fftwf_plan_dft_1d(size, a, b, FFTW_FORWARD, flags);
  plans->forward_in = fftwf_plan_dft_1d(size, a, a, FFTW_FORWARD, flags);
  plans->inverse_out = fftwf_plan_dft_1d(size, a, b, FFTW_BACKWARD, flags);
  plans->inverse_in = fftwf_plan_dft_1d(size, a, a, FFTW_BACKWARD, flags);
  plans->forward_real = fftwf_plan_dft_r2c_1d(size, r, a, flags);
  plans->inverse_real = fftwf_plan_dft_c2r_1d(size, a, r, flags);
  for (auto& buffer : plans->scratch) buffer = fftwf_alloc_complex(n);
  fftwf_free(a);
  fftwf_free(b);
  fftwf_free(r);
  return plans;
}

fftwf_complex* as_fftw(std::complex<float>* p) { return reinterpret_cast<fftwf_complex*>(p); }
fftwf_complex* as_fftw(const std::complex<float>* p) {
  // FFTW's execute functions take non-const pointers but out-of-place plans
  // without FFTW_DESTROY_INPUT leave complex input untouched.
  return reinterpret_cast<fftwf_complex*>(const_cast<std::complex<float>*>(p));
}

// Runs an in-place complex transform without letting FFTW allocate.
void execute_in_place(Fft::Plans& plans, fftwf_plan out_of_place, fftwf_plan in_place,
                      fftwf_complex* data, size_t n) {
  for (size_t i = 0; i < Fft::Plans::kScratchArrays; ++i) {
    if (plans.scratch_busy[i].exchange(true, std::memory_order_acquire)) continue;
    fftwf_execute_dft(out_of_place, data, plans.scratch[i]);
    std::memcpy(data, plans.scratch[i], n * sizeof(fftwf_complex));
    plans.scratch_busy[i].store(false, std::memory_order_release);
    return;
  }
  fftwf_execute_dft(in_place, data, data);
}

}  // namespace

Fft::Fft(size_t n, std::unique_ptr<Plans> plans) : n_(n), plans_(std::move(plans)) {}

Fft::~Fft() {
  for (fftwf_plan p : {plans_->forward_out, plans_->forward_in, plans_->inverse_out,
                       plans_->inverse_in, plans_->forward_real, plans_->inverse_real})
    if (p) fftwf_destroy_plan(p);
  for (auto* buffer : plans_->scratch) fftwf_free(buffer);
}

std::shared_ptr<const Fft> Fft::get(size_t n) {
  if (n == 0) n = 1;
  make_planner_thread_safe();
  std::lock_guard lock(planner_setup_mutex());
  // Kept for the whole process: the sizes in use are few and plans are cheap.
  static auto* cache = new std::map<size_t, std::shared_ptr<const Fft>>();
  auto it = cache->find(n);
  if (it != cache->end()) return it->second;
  auto fft = std::make_shared<const Fft>(n, make_plans(n));
  cache->emplace(n, fft);
  return fft;
}

void Fft::forward(const std::complex<float>* in, std::complex<float>* out) const {
  if (in == out)
    execute_in_place(*plans_, plans_->forward_out, plans_->forward_in, as_fftw(out), n_);
  else
    fftwf_execute_dft(plans_->forward_out, as_fftw(in), as_fftw(out));
}

void Fft::inverse(const std::complex<float>* in, std::complex<float>* out) const {
  if (in == out)
    execute_in_place(*plans_, plans_->inverse_out, plans_->inverse_in, as_fftw(out), n_);
  else
    fftwf_execute_dft(plans_->inverse_out, as_fftw(in), as_fftw(out));
}

void Fft::forward_real(const float* in, std::complex<float>* out) const {
  fftwf_execute_dft_r2c(plans_->forward_real, const_cast<float*>(in), as_fftw(out));
}

void Fft::inverse_real(std::complex<float>* in, float* out) const {
  fftwf_execute_dft_c2r(plans_->inverse_real, as_fftw(in), out);
}

}  // namespace ondara
