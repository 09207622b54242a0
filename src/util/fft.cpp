#include "util/fft.h"

#include <fftw3.h>

#include <array>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>

namespace ondara {

// One set of plans for one alignment. FFTW's in-place complex plans allocate
// a buffer on every execution, so an in-place call runs the out-of-place plan
// into a scratch array taken from a small preallocated pool and copies back;
// only when every scratch array is in use by other threads does it fall back
// to the in-place plan.
struct Fft::PlanSet {
  fftwf_plan forward_out = nullptr;
  fftwf_plan forward_in = nullptr;
  fftwf_plan inverse_out = nullptr;
  fftwf_plan inverse_in = nullptr;
  fftwf_plan forward_real = nullptr;
  fftwf_plan inverse_real = nullptr;
};

struct Fft::Plans {
  static constexpr size_t kScratchArrays = 4;

  PlanSet unaligned;  // for arrays on any boundary
  PlanSet aligned;    // only for arrays on kFftAlignment boundaries
  // Aligned, so the in-place detour can take the aligned plans.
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

template <class T>
T* aligned_array(size_t n) {
  return static_cast<T*>(::operator new(n * sizeof(T), std::align_val_t{kFftAlignment}));
}

void free_aligned(void* p) { ::operator delete(p, std::align_val_t{kFftAlignment}); }

Fft::PlanSet make_plan_set(size_t n, unsigned flags) {
  const int size = static_cast<int>(n);
  // ESTIMATE planning never touches the arrays, but FFTW wants real ones; an
  // aligned plan is only valid for arrays aligned like these.
  auto* a = aligned_array<fftwf_complex>(n);
  auto* b = aligned_array<fftwf_complex>(n);
  auto* r = aligned_array<float>(n);
  Fft::PlanSet set;
  set.forward_out = fftwf_plan_dft_1d(size, a, b, FFTW_FORWARD, flags);
  set.forward_in = fftwf_plan_dft_1d(size, a, a, FFTW_FORWARD, flags);
  set.inverse_out = fftwf_plan_dft_1d(size, a, b, FFTW_BACKWARD, flags);
  set.inverse_in = fftwf_plan_dft_1d(size, a, a, FFTW_BACKWARD, flags);
  set.forward_real = fftwf_plan_dft_r2c_1d(size, r, a, flags);
  set.inverse_real = fftwf_plan_dft_c2r_1d(size, a, r, flags);
  free_aligned(a);
  free_aligned(b);
  free_aligned(r);
  return set;
}

void destroy(Fft::PlanSet& set) {
  for (fftwf_plan p : {set.forward_out, set.forward_in, set.inverse_out, set.inverse_in,
                       set.forward_real, set.inverse_real})
    if (p) fftwf_destroy_plan(p);
}

std::unique_ptr<Fft::Plans> make_plans(size_t n) {
  auto plans = std::make_unique<Fft::Plans>();
  plans->unaligned = make_plan_set(n, FFTW_ESTIMATE | FFTW_UNALIGNED);
  plans->aligned = make_plan_set(n, FFTW_ESTIMATE);
  for (auto& buffer : plans->scratch) buffer = aligned_array<fftwf_complex>(n);
  return plans;
}

fftwf_complex* as_fftw(std::complex<float>* p) { return reinterpret_cast<fftwf_complex*>(p); }
fftwf_complex* as_fftw(const std::complex<float>* p) {
  // FFTW's execute functions take non-const pointers but out-of-place plans
  // without FFTW_DESTROY_INPUT leave complex input untouched.
  return reinterpret_cast<fftwf_complex*>(const_cast<std::complex<float>*>(p));
}

const Fft::PlanSet& plans_for(const Fft::Plans& plans, const void* a, const void* b) {
  return fft_aligned(a) && fft_aligned(b) ? plans.aligned : plans.unaligned;
}

// Runs an in-place complex transform without letting FFTW allocate: out of
// place into an aligned scratch array, so the plan follows `data` alone.
void execute_in_place(Fft::Plans& plans, bool forward, fftwf_complex* data, size_t n) {
  const Fft::PlanSet& set = plans_for(plans, data, data);
  for (size_t i = 0; i < Fft::Plans::kScratchArrays; ++i) {
    if (plans.scratch_busy[i].exchange(true, std::memory_order_acquire)) continue;
    fftwf_execute_dft(forward ? set.forward_out : set.inverse_out, data, plans.scratch[i]);
    std::memcpy(data, plans.scratch[i], n * sizeof(fftwf_complex));
    plans.scratch_busy[i].store(false, std::memory_order_release);
    return;
  }
  fftwf_execute_dft(forward ? set.forward_in : set.inverse_in, data, data);
}

}  // namespace

Fft::Fft(size_t n, std::unique_ptr<Plans> plans) : n_(n), plans_(std::move(plans)) {}

Fft::~Fft() {
  destroy(plans_->unaligned);
  destroy(plans_->aligned);
  for (auto* buffer : plans_->scratch) free_aligned(buffer);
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
    execute_in_place(*plans_, true, as_fftw(out), n_);
  else
    fftwf_execute_dft(plans_for(*plans_, in, out).forward_out, as_fftw(in), as_fftw(out));
}

void Fft::inverse(const std::complex<float>* in, std::complex<float>* out) const {
  if (in == out)
    execute_in_place(*plans_, false, as_fftw(out), n_);
  else
    fftwf_execute_dft(plans_for(*plans_, in, out).inverse_out, as_fftw(in), as_fftw(out));
}

void Fft::forward_real(const float* in, std::complex<float>* out) const {
  fftwf_execute_dft_r2c(plans_for(*plans_, in, out).forward_real, const_cast<float*>(in),
                        as_fftw(out));
}

void Fft::inverse_real(std::complex<float>* in, float* out) const {
  fftwf_execute_dft_c2r(plans_for(*plans_, in, out).inverse_real, as_fftw(in), out);
}

}  // namespace ondara
