// The tone generator heard through a simulated output device: levels on the
// chosen ear, ramps and frame counts, warble, pulses, band complexes,
// masker-probe levels, balance, stopping and restarting.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "audio/test_signals/tone_operations.h"
#include "simulated_output.h"
#include "support/signal.h"

namespace ondara {
namespace {

using test::open_simulated_output;
using test::SimulatedOutput;
using test::to_db;
using test::tone_level_db;

using ToneStart = std::function<void(EngineShared&)>;

std::vector<float> slice(const std::vector<float>& x, size_t from, size_t to) {
  return {x.begin() + static_cast<std::ptrdiff_t>(from),
          x.begin() + static_cast<std::ptrdiff_t>(to)};
}

// The steady middle of the second pulse of play_tone_at_db (period 260 ms,
// 170 ms on, 6 ms edges) at 48 kHz; also a steady stretch of unpulsed tones.
constexpr size_t kSteadyFrom = 12480 + 400;
constexpr size_t kSteadyTo = 12480 + 7700;

struct LevelCase {
  std::string name;
  ToneStart start;
  uint16_t channels;
  double left_db;  // NAN: this channel must be exactly silent
  double right_db;
};

TEST(ToneLevels, ComeOutAtTheirLevelOnTheChosenEarOnly) {
  const std::vector<LevelCase> cases = {
      {"at_db -20 left", [](EngineShared& e) { play_tone_at_db(e, 1000, -20, 0, ToneEar::Left); },
       2, -20.0, NAN},
      {"at_db -37.5 right",
       [](EngineShared& e) { play_tone_at_db(e, 1000, -37.5f, 0, ToneEar::Right); }, 2, NAN, -37.5},
      {"at_db -6 both", [](EngineShared& e) { play_tone_at_db(e, 500, -6, 0, ToneEar::Both); }, 2,
       -6.0, -6.0},
      {"at_db +10 plays 0 dB",
       [](EngineShared& e) { play_tone_at_db(e, 1000, 10, 0, ToneEar::Both); }, 2, 0.0, 0.0},
      {"at_db -200 plays -110 dB",
       [](EngineShared& e) { play_tone_at_db(e, 1000, -200, 0, ToneEar::Left); }, 2, -110.0, NAN},
      {"calibration volume 0.25", [](EngineShared& e) { play_calibration_tone(e, 1000, 0, 0.25f); },
       2, to_db(0.25), to_db(0.25)},
      {"calibration volume 3 plays 1",
       [](EngineShared& e) { play_calibration_tone(e, 250, 0, 3.0f); }, 2, 0.0, 0.0},
      {"mono device carries the left ear",
       [](EngineShared& e) { play_tone_at_db(e, 1000, -30, 0, ToneEar::Left); }, 1, -30.0, NAN},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SimulatedOutput out = open_simulated_output(48000.0f, c.channels);
    c.start(*out.engine);
    const auto frames = out.play(kSteadyTo + 100);
    const double expected[2] = {c.left_db, c.right_db};
    for (size_t ch = 0; ch < c.channels; ++ch) {
      const auto x = test::deinterleave(frames, c.channels, ch);
      if (std::isnan(expected[ch])) {
        EXPECT_EQ(test::peak(x), 0.0) << "channel " << ch;
      } else {
        EXPECT_NEAR(tone_level_db(slice(x, kSteadyFrom, kSteadyTo)), expected[ch], 0.1)
            << "channel " << ch;
        EXPECT_NE(x[1], 0.0f) << "the tone sounds from its first frames";
      }
    }
  }
}

struct EnvelopeCase {
  std::string name;
  ToneStart start;
  uint32_t total_frames;
  uint32_t ramp_frames;
};

// Each timed tone, heard against the same tone without its fades: the ratio
// is the fade envelope. 1000 ms at 48 kHz is 48000 frames, then one more at
// fade 0, then Idle.
TEST(ToneEnvelope, RampsAndFrameCountsOfEveryTimedTone) {
  const std::vector<EnvelopeCase> cases = {
      {"calibration", [](EngineShared& e) { play_calibration_tone(e, 1000, 1000, 0.5f); }, 48000,
       384},
      {"at_db", [](EngineShared& e) { play_tone_at_db(e, 1000, -6, 1000, ToneEar::Both); }, 48000,
       480},
      {"balance", [](EngineShared& e) { play_balance_tone(e, 1000, 0, 1000, 0.5f); }, 48000, 480},
      {"band complex", [](EngineShared& e) { play_band_complex(e, 1000, 1, -10, 1000); }, 48000,
       720},
      {"masker probe", [](EngineShared& e) { play_masker_probe(e, 700, -20, 1500, -10, 1000); },
       48000, 480},
      {"calibration 250 ms", [](EngineShared& e) { play_calibration_tone(e, 440, 250, 0.5f); },
       12000, 384},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SimulatedOutput timed = open_simulated_output();
    SimulatedOutput unfaded = open_simulated_output();
    c.start(*timed.engine);
    unfaded.state().tone = timed.state().tone;
    unfaded.state().tone.ramp_samples = 0;
    unfaded.state().mode = EngineMode::Tone;

    const auto x = timed.play_channel(c.total_frames, 0);
    EXPECT_EQ(timed.mode(), EngineMode::Tone);
    const auto last = timed.play_channel(1 + 64, 0);
    EXPECT_EQ(timed.mode(), EngineMode::Idle);
    EXPECT_EQ(last[0], 0.0f) << "the extra frame is at fade-out 0";
    for (size_t i = 1; i < last.size(); ++i) ASSERT_EQ(last[i], 0.0f) << "silence after the end";

    const auto ref = unfaded.play_channel(c.total_frames, 0);
    const double ramp = c.ramp_frames;
    double worst = 0.0;
    size_t compared = 0;
    for (size_t i = 0; i < x.size(); ++i) {
      if (std::fabs(ref[i]) < 1e-3f) continue;
      const double remaining = double(c.total_frames) - double(i);
      const double expected = std::min({double(i) / ramp, remaining / ramp, 1.0});
      worst = std::max(worst, std::fabs(x[i] / ref[i] - expected));
      ++compared;
    }
    EXPECT_GT(compared, c.total_frames / 4);
    EXPECT_LT(worst, 1e-4);
  }
}

// Upward zero crossings (interpolated) of the cycles that sound at full
// level give the instantaneous frequency; a sine fitted to it over a grid of
// rates gives the warble's rate and relative depth.
struct WarbleFit {
  double rate_hz = 0.0;
  double depth = 0.0;
  double centre_hz = 0.0;
};

WarbleFit fit_warble(const std::vector<float>& x, double rate) {
  const double full = test::peak(x);
  std::vector<double> crossings;  // in frames
  std::vector<bool> loud;         // the cycle ending at this crossing sounds at full level
  float cycle_peak = 0.0f;
  for (size_t i = 1; i < x.size(); ++i) {
    cycle_peak = std::max(cycle_peak, std::fabs(x[i]));
    if (x[i - 1] < 0.0f && x[i] >= 0.0f) {
      crossings.push_back(double(i - 1) + x[i - 1] / (x[i - 1] - x[i]));
      loud.push_back(cycle_peak > 0.97 * full);
      cycle_peak = 0.0f;
    }
  }
  std::vector<double> t, f;
  for (size_t k = 1; k < crossings.size(); ++k) {
    if (!loud[k] || !loud[k - 1]) continue;
    t.push_back(0.5 * (crossings[k] + crossings[k - 1]) / rate);
    f.push_back(rate / (crossings[k] - crossings[k - 1]));
  }
  WarbleFit best;
  double best_residual = INFINITY;
  for (double r = 2.0; r <= 10.0; r += 0.01) {
    // Least squares of f ≈ c + a·sin + b·cos (3×3 normal equations).
    double m[3][4] = {};
    for (size_t i = 0; i < t.size(); ++i) {
      const double basis[3] = {1.0, std::sin(2 * test::kPi * r * t[i]),
                               std::cos(2 * test::kPi * r * t[i])};
      for (int a = 0; a < 3; ++a) {
        for (int b = 0; b < 3; ++b) m[a][b] += basis[a] * basis[b];
        m[a][3] += basis[a] * f[i];
      }
    }
    for (int p = 0; p < 3; ++p) {
      for (int q = 0; q < 3; ++q) {
        if (q == p) continue;
        const double k = m[q][p] / m[p][p];
        for (int j = 0; j < 4; ++j) m[q][j] -= k * m[p][j];
      }
    }
    const double c = m[0][3] / m[0][0], a = m[1][3] / m[1][1], b = m[2][3] / m[2][2];
    double residual = 0.0;
    for (size_t i = 0; i < t.size(); ++i) {
      const double e = f[i] - (c + a * std::sin(2 * test::kPi * r * t[i]) +
                               b * std::cos(2 * test::kPi * r * t[i]));
      residual += e * e;
    }
    if (residual < best_residual) {
      best_residual = residual;
      best = {r, std::hypot(a, b) / c, c};
    }
  }
  return best;
}

struct WarbleCase {
  std::string name;
  ToneStart start;
  double depth;
  double rate_hz;
};

TEST(ToneWarble, DeviationAndRateMeasuredFromTheOutput) {
  const std::vector<WarbleCase> cases = {
      {"at_db: ±6 % at 6 Hz",
       [](EngineShared& e) { play_tone_at_db(e, 1000, -10, 0, ToneEar::Right); }, 0.06, 6.0},
      {"balance: ±4 % at 5 Hz", [](EngineShared& e) { play_balance_tone(e, 1000, 0, 0, 0.5f); },
       0.04, 5.0},
      // The masker at its −90 dB floor barely touches the probe's crossings.
      {"masker probe: ±5 % at 5.5 Hz",
       [](EngineShared& e) { play_masker_probe(e, 300, -120, 1000, 0, 0); }, 0.05, 5.5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SimulatedOutput out = open_simulated_output();
    c.start(*out.engine);
    const auto x = out.play_channel(96000, 1);
    const WarbleFit fit = fit_warble(x, 48000.0);
    EXPECT_NEAR(fit.rate_hz, c.rate_hz, 0.02);
    EXPECT_NEAR(fit.depth, c.depth, 0.001);
    EXPECT_NEAR(fit.centre_hz, 1000.0, 1.0);
  }
}

struct PulseCase {
  std::string name;
  ToneStart start;
  size_t period;  // frames
  size_t on;
};

// The probe's envelope, read as the ratio to the same tone without pulses
// (the masker switched off in both): silent for the off part of each period,
// full between the 6 ms (288-frame) edges, half-way through an edge at its
// middle.
TEST(TonePulses, TimingMeasuredFromTheOutput) {
  const std::vector<PulseCase> cases = {
      {"at_db: 170 ms on of 260",
       [](EngineShared& e) { play_tone_at_db(e, 1000, -6, 0, ToneEar::Both); }, 12480, 8160},
      {"masker probe: 230 ms on of 390",
       [](EngineShared& e) { play_masker_probe(e, 300, -20, 1000, -6, 0); }, 18720, 11040},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SimulatedOutput pulsed = open_simulated_output();
    SimulatedOutput steady = open_simulated_output();
    c.start(*pulsed.engine);
    pulsed.state().tone.second_amplitude = 0.0f;
    steady.state().tone = pulsed.state().tone;
    steady.state().tone.burst_period_samples = 0;
    steady.state().mode = EngineMode::Tone;
    const size_t frames = 3 * c.period;
    const auto x = pulsed.play_channel(frames, 0);
    const auto ref = steady.play_channel(frames, 0);

    for (size_t period = 0; period < 3; ++period) {
      const size_t start = period * c.period;
      for (size_t i = start + c.on; i < start + c.period; ++i) ASSERT_EQ(x[i], 0.0f) << i;
      double worst_full = 0.0;
      for (size_t i = start + 288 + (period == 0 ? 480 : 0); i <= start + c.on - 288; ++i) {
        if (std::fabs(ref[i]) > 1e-2f)
          worst_full = std::max(worst_full, std::fabs(double(x[i]) / ref[i] - 1.0));
      }
      EXPECT_LT(worst_full, 1e-4);
      if (period > 0) {
        // Mid-edge: the ratio near frame 144 of the rise and 144 before the end.
        for (size_t mid : {start + 144, start + c.on - 144}) {
          double ratio = NAN;
          for (size_t i = mid - 2; i <= mid + 2; ++i) {
            if (std::fabs(ref[i]) > 1e-2f) ratio = x[i] / ref[i];
          }
          EXPECT_NEAR(ratio, 0.5, 0.02) << mid - start;
        }
      }
    }
  }
}

struct BandCase {
  std::string name;
  float rate;
  float centre;
  float bandwidth;
  float level;
  double low_hz;   // expected lowest partial
  double octaves;  // expected span of the eleven partials
  int distinct;    // partials below 0.45·rate; the rest meet there
  double level_db;
};

TEST(BandComplex, PartialsSpanTheBandAtTheRightLevel) {
  const std::vector<BandCase> cases = {
      {"one octave at 1 kHz", 48000, 1000, 1, -20, 1000 / std::sqrt(2.0), 1, 11, -20},
      {"10 octaves play as 6, 0 dB as -8", 48000, 1000, 10, 0, 125, 6, 11, -8},
      {"0.01 octaves play as 0.05", 48000, 2000, 0.01f, -30, 2000 * std::exp2(-0.025), 0.05, 11,
       -30},
      {"upper partials clamped at 44.1 kHz", 44100, 10000, 6, -20, 1250, 6, 7, -20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SimulatedOutput out = open_simulated_output(c.rate);
    play_band_complex(*out.engine, c.centre, c.bandwidth, c.level, 0);
    const size_t n = static_cast<size_t>(c.rate);
    const auto x = slice(out.play_channel(n + 2000, 0), 2000, n + 2000);
    const double partial = 0.5 * test::from_db(c.level_db) / 2.345208;
    const auto partial_hz = [&](double k) { return c.low_hz * std::exp2(c.octaves * k / 10.0); };

    for (int k = 0; k < c.distinct; ++k) {
      EXPECT_NEAR(to_db(test::amplitude_at(x, partial_hz(k), c.rate) / partial), 0.0, 0.1)
          << partial_hz(k) << " Hz";
    }
    // Nothing half a partial spacing below the band, nor between partials.
    EXPECT_LT(test::amplitude_at(x, partial_hz(-0.5), c.rate), partial * 1e-2);
    EXPECT_LT(test::amplitude_at(x, partial_hz(2.5), c.rate), partial * 1e-2);
    if (c.distinct < 11) {
      // The top four meet at 0.45 × 44100 = 19845 Hz; none sits at its own
      // frequency of 22974 Hz (which would alias to 21126 Hz).
      EXPECT_GT(test::amplitude_at(x, 19845, c.rate), 0.8 * partial);
      EXPECT_LT(test::amplitude_at(x, 44100 - partial_hz(7), c.rate), partial * 1e-2);
    } else {
      EXPECT_LT(test::amplitude_at(x, partial_hz(10.5), c.rate), partial * 1e-2);
      // Eleven partials of 10^(L/20)/√5.5 together have an RMS of 10^(L/20)
      // of full scale: 3 dB above a single sine of that peak.
      EXPECT_NEAR(test::to_db(test::rms(x) / 0.5), c.level_db, 0.1);
    }
  }
}

struct MaskerCase {
  std::string name;
  float masker_db, probe_db;
  double masker_level, probe_level;  // NAN probe: silent
};

// The masker heard alone is the same call with a silent probe (−200 dB); the
// probe is what the call adds to it, sample for sample.
TEST(MaskerProbe, LevelsOfMaskerAndProbe) {
  const std::vector<MaskerCase> cases = {
      {"both audible", -20, -30, -20, -30},
      {"masker floored at -90 dB", -120, -10, -90, -10},
      {"probe above 0 dB plays at 0", -6, 5, -6, 0},
      {"probe just above -90 dB sounds", -20, -89.5f, -20, -89.5},
      {"probe at -100 dB is silent", -20, -100, -20, NAN},
      {"probe at -90 dB is silent", -40, -90, -40, NAN},
  };
  constexpr size_t kPeriod = 18720, kOn = 11040;
  const auto play = [](float masker_db, float probe_db) {
    SimulatedOutput out = open_simulated_output();
    play_masker_probe(*out.engine, 500, masker_db, 2000, probe_db, 0);
    return out.play_channel(2 * kPeriod, 0);
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto x = play(c.masker_db, c.probe_db);
    const auto masker = play(c.masker_db, -200);
    EXPECT_NEAR(to_db(test::amplitude_at(slice(masker, 2000, 2 * kPeriod), 500, 48000) / 0.5),
                c.masker_level, 0.05);
    std::vector<float> probe(x.size());
    for (size_t i = 0; i < x.size(); ++i) probe[i] = x[i] - masker[i];
    EXPECT_EQ(test::peak(slice(probe, kPeriod + kOn, 2 * kPeriod)), 0.0) << "off part";
    if (std::isnan(c.probe_level)) {
      EXPECT_EQ(test::peak(probe), 0.0);
    } else {
      EXPECT_NEAR(tone_level_db(slice(probe, kPeriod + 600, kPeriod + kOn - 600)), c.probe_level,
                  0.1);
    }
  }
}

struct BalanceCase {
  std::string name;
  float balance_db;
  double left_db, right_db;  // change from the centred level
};

TEST(ToneBalance, SetToneBalanceSplitsTheOffsetBetweenTheEars) {
  const std::vector<BalanceCase> cases = {
      {"+12 dB", 12, 6, -6}, {"-30 dB clamps to -24", -30, -12, 12}, {"centre", 0, 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SimulatedOutput out = open_simulated_output();
    play_calibration_tone(*out.engine, 1000, 0, 0.1f);
    out.play(4800);
    set_tone_balance(*out.engine, c.balance_db);
    const auto frames = out.play(9600);
    EXPECT_EQ(out.mode(), EngineMode::Tone);
    EXPECT_NEAR(tone_level_db(test::deinterleave(frames, 2, 0)), -20 + c.left_db, 0.05);
    EXPECT_NEAR(tone_level_db(test::deinterleave(frames, 2, 1)), -20 + c.right_db, 0.05);
  }
}

TEST(ToneBalance, BalanceToneAt30DbClampsTheLoudEarAtFullScale) {
  SimulatedOutput out = open_simulated_output();
  play_balance_tone(*out.engine, 1000, 30, 0, 1.0f);
  const auto frames = out.play(9600);
  const auto left = test::deinterleave(frames, 2, 0);
  const auto right = test::deinterleave(frames, 2, 1);
  // 0.5 × 10^(12/20) ≈ 1.99 before the clamp, 0.5 × 10^(−12/20) ≈ 0.126.
  EXPECT_EQ(test::peak(slice(left, 480, 9600)), 1.0);
  EXPECT_NEAR(test::peak(slice(right, 480, 9600)), 0.5 * test::from_db(-12), 1e-3);
  // set_tone_balance in Idle changes the gains without starting anything.
  stop_tone(*out.engine);
  set_tone_balance(*out.engine, 0);
  EXPECT_EQ(out.mode(), EngineMode::Idle);
  EXPECT_EQ(test::peak(out.play(480)), 0.0);
}

TEST(ToneLifecycle, UntimedToneRunsUntilStopped) {
  SimulatedOutput out = open_simulated_output();
  play_calibration_tone(*out.engine, 1000, 0, 0.5f);
  out.play(5 * 48000);
  EXPECT_EQ(out.mode(), EngineMode::Tone);
  EXPECT_NEAR(tone_level_db(out.play_channel(4800, 0)), to_db(0.5), 0.05);
  stop_tone(*out.engine);
  EXPECT_EQ(out.mode(), EngineMode::Idle);
  EXPECT_EQ(test::peak(out.play(480)), 0.0);
}

TEST(ToneLifecycle, StopToneLeavesIdleAndProcessingAloneAndEndsPlayback) {
  struct Case {
    EngineMode before, after;
    bool queues_kept;
  };
  for (const Case& c : {Case{EngineMode::Idle, EngineMode::Idle, true},
                        Case{EngineMode::Processing, EngineMode::Processing, true},
                        Case{EngineMode::Playback, EngineMode::Idle, false},
                        Case{EngineMode::Tone, EngineMode::Idle, false}}) {
    SCOPED_TRACE(static_cast<int>(c.before));
    auto engine = test::make_test_engine();
    engine->state.mode = c.before;
    engine->state.playback_l.samples.assign(100, 0.5f);
    engine->state.playback_r.samples.assign(100, 0.5f);
    stop_tone(*engine);
    EXPECT_EQ(engine->state.mode, c.after);
    EXPECT_EQ(playback_empty(engine->state.playback_l), !c.queues_kept);
    EXPECT_EQ(playback_empty(engine->state.playback_r), !c.queues_kept);
  }
}

// A second start while a tone plays restarts it: from phase 0, elapsed 0 and
// a new fade-in, sample for sample like a fresh start.
TEST(ToneLifecycle, SecondStartRestartsFromTheBeginning) {
  const std::vector<ToneStart> starts = {
      [](EngineShared& e) { play_tone_at_db(e, 1234, -12, 700, ToneEar::Left); },
      [](EngineShared& e) { play_band_complex(e, 800, 2, -20, 0); },
      [](EngineShared& e) { play_masker_probe(e, 600, -30, 900, -20, 0); },
  };
  for (size_t k = 0; k < starts.size(); ++k) {
    SCOPED_TRACE(k);
    SimulatedOutput restarted = open_simulated_output();
    SimulatedOutput fresh = open_simulated_output();
    play_balance_tone(*restarted.engine, 300, 6, 0, 0.8f);
    restarted.play(7777);
    starts[k](*restarted.engine);
    starts[k](*fresh.engine);
    EXPECT_EQ(restarted.play(20000), fresh.play(20000));
  }
}

}  // namespace
}  // namespace ondara
