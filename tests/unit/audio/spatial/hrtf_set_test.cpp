/*
 * Checks the HRTF set built from the embedded KMR1 table: its bytes, directions, filter shapes and
 * interaural cues. The helpers form a second path to the same figures: measured_pair decodes a
 * record straight from the table, and level_difference_db reduces both that pair and the built
 * filters to one number per octave band. fixture_table writes a tiny table in the same layout, so
 * the build rules can be checked against known onsets and levels. Both paths share resample_hrir,
 * which therefore has its own test at the end.
 */
#include "audio/spatial/hrtf_set.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <cmath>
#include <cstring>
#include <numeric>

#include "audio/spatial/kmr1_table.h"

namespace ondara {
namespace {

// The high half of a byte comes first, so 0xa6 gives "a6", and the 32-byte digest becomes 64
// lower-case characters.
std::string sha256_hex(std::span<const uint8_t> bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, bytes.data(), bytes.size());
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char b : digest) {
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

// Compares angles exactly, which works because callers pass whole degrees or angles read from the
// same set. The pointer refers into the set's own directions, so the caller must keep the set
// alive while using it.
const HrtfDirection* find(const HrtfSet& set, float az, float el) {
  for (const auto& d : set.directions)
    if (d.azimuth == az && d.elevation == el) return &d;
  return nullptr;
}

// A stored record's measured pair, resampled to the rate as the build does.
struct Measured {
  std::vector<float> left, right;
};

Measured measured_pair(int az, int el, float rate) {
  const auto table = kmr1_table();
  for (size_t r = 0; r < kKmr1Records; ++r) {
    // After the 8-byte header a record holds elevation, azimuth and then left/right sample pairs,
    // all 16-bit with the low byte first. The cast to int16_t restores the sign: bytes D8 FF read
    // as 0xFFD8, which is -40.
    const uint8_t* rec = table.data() + 8 + r * kKmr1RecordBytes;
    const auto e = static_cast<int16_t>(rec[0] | rec[1] << 8);
    const auto a = static_cast<int16_t>(rec[2] | rec[3] << 8);
    // The lookup is by the absolute azimuth, so -30 finds the record for 30, and the swap of the
    // ears further down turns it into the mirrored side.
    if (e != el || a != std::abs(az)) continue;
    Measured m;
    for (size_t t = 0; t < kKmr1Taps; ++t) {
      m.left.push_back(static_cast<int16_t>(rec[4 + 4 * t] | rec[5 + 4 * t] << 8) / 32768.0f);
      m.right.push_back(static_cast<int16_t>(rec[6 + 4 * t] | rec[7 + 4 * t] << 8) / 32768.0f);
    }
    if (rate != 44100.0f) {
      m.left = resample_hrir(m.left, rate / 44100.0f, measured_response_length(rate));
      m.right = resample_hrir(m.right, rate / 44100.0f, measured_response_length(rate));
    }
    if (az < 0) std::swap(m.left, m.right);
    return m;
  }
  ADD_FAILURE() << "no record at az " << az << " el " << el;
  return {};
}

// Power of an octave band (f/sqrt2 ... f*sqrt2) of a response.
double band_power(std::span<const float> h, float rate, double centre) {
  const Spectrum512 s = spectrum_512(h);
  const double df = rate / 512.0;
  double sum = 0.0;
  // Bin 0 is left out, so a constant offset does not count. At 48 kHz the bins are 93.75 Hz apart:
  // the 1000 Hz band takes bins 8 to 15, while the 177 Hz band holds just bin 2 (187.5 Hz).
  for (size_t k = 1; k < kHrtfBins; ++k) {
    const double f = static_cast<double>(k) * df;
    if (f >= centre / std::sqrt(2.0) && f < centre * std::sqrt(2.0)) sum += std::norm(s[k]);
  }
  return sum;
}

double level_difference_db(std::span<const float> l, std::span<const float> r, float rate,
                           double centre) {
  // Positive when the right ear is louder. A gain common to both ears cancels out, and twice the
  // amplitude is four times the power, about 6 dB.
  return 10.0 * std::log10(band_power(r, rate, centre) / band_power(l, rate, centre));
}

TEST(Kmr1Table, IsTheEmbeddedMeasurementTableByteForByte) {
  // sodium_init returns 1 when the library was already initialised, so both 0 and 1 are accepted.
  ASSERT_GE(sodium_init(), 0);
  const auto table = kmr1_table();
  // The size is 8 header bytes plus 368 records of 516 bytes: two angles (4 bytes) and 128 pairs
  // of 16-bit samples (512 bytes).
  EXPECT_EQ(table.size(), 189896u);
  EXPECT_EQ(sha256_hex(table), "a6ad8ba360de067bc93a7837305f8169453751c626f16f3527651f6044c9ead4");
  EXPECT_EQ(std::memcmp(table.data(), "KMR1", 4), 0);
}

TEST(HrtfSet, LengthsDelaysAndDirectionsPerRate) {
  struct Case {
    float rate;
    size_t length;
    float base_delay;
  };
  // The 128 taps span 139.3 samples at 48 kHz, hence 140. At 96 kHz they would span 279, so the
  // expected 240 keeps only part of the response.
  for (const Case c : {Case{44100.0f, 128, 38.05f}, Case{48000.0f, 140, 40.0f},
                       Case{96000.0f, 240, 64.0f}}) {
    SCOPED_TRACE(c.rate);
    EXPECT_EQ(measured_response_length(c.rate), c.length);
    EXPECT_NEAR(hrtf_base_delay(c.rate), c.base_delay, 1e-4);
  }
  const auto set = build_hrtf_set(48000.0f);
  ASSERT_EQ(set->directions.size(), 710u);
  size_t front = 0, top = 0;
  for (const auto& d : set->directions) {
    front += d.azimuth == 0.0f && d.elevation == 0.0f;
    top += d.elevation == 90.0f;
    // -180 would be the same place as 180, so it must not appear as a second direction.
    EXPECT_NE(d.azimuth, -180.0f);
    EXPECT_NEAR(d.x * d.x + d.y * d.y + d.z * d.z, 1.0f, 1e-5);
  }
  EXPECT_EQ(front, 1u);
  EXPECT_EQ(top, 1u);
  // The cache shares a set between rates that round alike.
  EXPECT_EQ(build_hrtf_set(48000.4f).get(), set.get());
}

TEST(HrtfSet, FrontAndBackAreUnitImpulsesAndLeftMirrorsRight) {
  const auto set = build_hrtf_set(48000.0f);
  size_t impulses = 0;
  for (size_t i = 0; i < set->directions.size(); ++i) {
    const HrtfDirection& d = set->directions[i];
    if (d.azimuth == 0.0f || d.azimuth == 180.0f) {
      ++impulses;
      for (size_t k = 0; k < kHrirLength; ++k) {
        // Sample 40 is the base delay at 48 kHz, so both ears get a pure delay without any
        // colouring.
        const float want = k == 40 ? 1.0f : 0.0f;
        ASSERT_NEAR(d.left_ir[k], want, 1e-6) << d.azimuth << " " << d.elevation << " @" << k;
        ASSERT_NEAR(d.right_ir[k], want, 1e-6) << d.azimuth << " " << d.elevation << " @" << k;
      }
    } else if (d.azimuth < 0.0f) {
      const HrtfDirection* right = find(*set, -d.azimuth, d.elevation);
      ASSERT_NE(right, nullptr);
      EXPECT_EQ(d.left_ir, right->right_ir);
      EXPECT_EQ(d.right_ir, right->left_ir);
      EXPECT_EQ(d.left_spectrum, right->right_spectrum);
    }
  }
  // Directions at azimuth 0 or 180 are their own mirror image and are stored once. The other 342
  // records give two directions each: 26 + 2 * 342 = 710.
  EXPECT_EQ(impulses, 26u);
}

// The build keeps the measured interaural delay and level difference.
TEST(HrtfSet, KeepsTheMeasuredInterauralCues) {
  const std::array<int, 5> azimuths{30, 60, 90, 120, 150};
  const std::array<double, 5> itd_us{242, 475, 689, 464, 258};
  for (const float rate : {44100.0f, 48000.0f}) {
    const auto set = build_hrtf_set(rate);
    for (size_t a = 0; a < azimuths.size(); ++a) {
      for (const int sign : {1, -1}) {
        const int az = sign * azimuths[a];
        SCOPED_TRACE(testing::Message() << "rate " << rate << " az " << az);
        const HrtfDirection* d = find(*set, static_cast<float>(az), 0.0f);
        ASSERT_NE(d, nullptr);
        // The absolute value lets both signs of azimuth share one expected delay. At 48 kHz, 242
        // us is about 11.6 samples and the tolerance of 25 us is 1.2 samples.
        const float itd = std::fabs(hrir_onset(d->left_ir) - hrir_onset(d->right_ir));
        EXPECT_NEAR(1e6 * itd / rate, itd_us[a], 25.0);
        const Measured m = measured_pair(az, 0, rate);
        for (const double band : {1000.0, 2000.0, 4000.0}) {
          if (azimuths[a] == 30 && band == 1000.0) continue;  // the far-ear bass cut lifts it
          EXPECT_NEAR(level_difference_db(d->left_ir, d->right_ir, rate, band),
                      level_difference_db(m.left, m.right, rate, band), 1.0)
              << band << " Hz";
        }
        if (azimuths[a] >= 60) {
          EXPECT_NEAR(level_difference_db(d->left_ir, d->right_ir, rate, 177.0), 0.0, 0.1);
        }
      }
    }
  }
}

// A fixture table checks the pipeline's rules without the measured data.
std::vector<uint8_t> fixture_table(const std::vector<std::array<int, 2>>& el_az,
                                   const std::vector<std::array<int, 2>>& onset_level) {
  // The record count fills only the lowest of its four bytes, so a fixture must stay below 256
  // records. The two argument lists run in parallel, one entry per record.
  std::vector<uint8_t> t{'K', 'M', 'R', '1', static_cast<uint8_t>(el_az.size()), 0, 0, 0};
  auto put = [&](int v) {
    const auto u = static_cast<uint16_t>(static_cast<int16_t>(v));
    t.push_back(static_cast<uint8_t>(u & 0xff));
    t.push_back(static_cast<uint8_t>(u >> 8));
  };
  for (size_t r = 0; r < el_az.size(); ++r) {
    put(el_az[r][0]);
    put(el_az[r][1]);
    // Left ear an impulse at 20; right ear at 20 - onset shift with a level.
    for (int tap = 0; tap < 128; ++tap) {
      put(tap == 20 ? 16384 : 0);
      // A shift of 6 puts the right impulse at tap 14, ahead of the left one at 20. Level 32767
      // against 16384 is a factor of two, about 6 dB at all frequencies.
      put(tap == 20 - onset_level[r][0] ? onset_level[r][1] : 0);
    }
  }
  return t;
}

TEST(HrtfSet, FixtureTablePipelineRules) {
  // Straight ahead (equal ears), az 5 and az 90 with the right ear 6 samples
  // earlier and twice as loud.
  const auto table = fixture_table({{0, 0}, {0, 5}, {0, 90}}, {{0, 16384}, {6, 32767}, {6, 32767}});
  const auto set = build_hrtf_set_from_table(table, 3, 44100.0f);
  // Azimuth 0 gives one direction, 5 and 90 give two each, with the mirrored one straight after
  // its original. The loop below therefore visits 0, 1 and 3.
  ASSERT_EQ(set->directions.size(), 5u);
  EXPECT_EQ(set->directions[1].azimuth, 5.0f);
  EXPECT_EQ(set->directions[2].azimuth, -5.0f);
  const float rate = 44100.0f, base = hrtf_base_delay(rate);
  for (size_t i : {0u, 1u, 3u}) {
    const HrtfDirection& d = set->directions[i];
    SCOPED_TRACE(d.azimuth);
    // The near (right) ear stays at the base delay, the far ear is later by
    // the measured onset difference.
    const float near_onset = hrir_onset(d.right_ir), far_onset = hrir_onset(d.left_ir);
    EXPECT_NEAR(far_onset - near_onset, i == 0 ? 0.0f : 6.0f, 0.3f);
    EXPECT_NEAR(near_onset, hrir_onset(set->directions[0].left_ir), 0.3f);
    EXPECT_NEAR(hrir_onset(set->directions[0].left_ir), base, 1.0f);
    // Near ear flat; far ear -6 dB at 2 kHz; below 250 Hz the far ear is
    // cut only where the source is near the front (az 5, frontality 1).
    EXPECT_NEAR(10 * std::log10(band_power(d.right_ir, rate, 2000.0) /
                                band_power(set->directions[0].right_ir, rate, 2000.0)),
                0.0, 0.2);
    if (i == 0) continue;
    // (the full bass cut at az 5 still takes 0.5 dB at 2 kHz)
    EXPECT_NEAR(level_difference_db(d.left_ir, d.right_ir, rate, 2000.0), i == 1 ? 6.5 : 6.0, 0.3);
    const double low = level_difference_db(d.left_ir, d.right_ir, rate, 177.0);
    if (i == 1) {
      EXPECT_GT(low, 10.0);
    } else {
      // The fixture's right ear is 6 dB louder here too, so a result near 0 shows that the build
      // evens out the bass level at the side.
      EXPECT_NEAR(low, 0.0, 0.2);
    }
  }
  EXPECT_EQ(set->directions[1].left_ir, set->directions[2].right_ir);
}

TEST(HrtfSet, ResamplingKeepsALowToneAndDropsAboveTheNewNyquist) {
  std::vector<float> tone(128), high(128);
  for (size_t i = 0; i < 128; ++i) {
    tone[i] = static_cast<float>(std::sin(2 * M_PI * 1000.0 * i / 44100.0));
    high[i] = static_cast<float>(std::sin(2 * M_PI * 20000.0 * i / 44100.0));
  }
  const auto up = resample_hrir(tone, 48000.0f / 44100.0f, 140);
  ASSERT_EQ(up.size(), 140u);
  // Output sample i must match the tone at time i / 48000, so the resampler may not add a delay.
  // The ends are skipped because the filter lacks input beyond the response there.
  for (size_t i = 30; i < 110; ++i)
    EXPECT_NEAR(up[i], std::sin(2 * M_PI * 1000.0 * i / 48000.0), 0.01) << i;
  // The new Nyquist limit is 16 kHz. Without a low-pass the 20 kHz tone would fold down to 12 kHz
  // instead of vanishing.
  const auto down = resample_hrir(high, 32000.0f / 44100.0f, 93);
  for (size_t i = 30; i < 60; ++i) EXPECT_NEAR(down[i], 0.0f, 0.02) << i;
}

}  // namespace
}  // namespace ondara
