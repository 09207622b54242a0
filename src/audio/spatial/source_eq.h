#pragma once
// SourceEq: the fixed four-band EQ of a mixer source (200 Hz low shelf,
// 800 Hz and 3500 Hz peaks, 10 kHz high shelf), gains -12 ... 12 dB.
#include <array>
#include <cstddef>

namespace ondara {

class SourceEq {
 public:
  explicit SourceEq(float rate = 44100.0f);

  // Clamps each gain to +-12 dB; redesigns only bands that moved by more than
  // 0.0001 dB. Bypassed while every gain is below 0.01 dB in size.
  void set_gains(const std::array<float, 4>& gains_db);
  // Redesigns every band at a new rate (filter states kept).
  void set_rate(float rate);
  float process(float x);
  bool bypass() const { return bypass_; }
  const std::array<float, 4>& gains_db() const { return gains_db_; }

  struct Band {
    float b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    float s1 = 0, s2 = 0;
  };
  const Band& band(size_t k) const { return bands_[k]; }

 private:
  void design(size_t k);

  std::array<Band, 4> bands_{};
  std::array<float, 4> gains_db_{};
  float sample_rate_;
  bool bypass_ = true;
};

}  // namespace ondara
