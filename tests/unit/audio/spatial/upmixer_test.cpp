/*
 * Feeds synthetic stereo to the upmixer one 256-frame block at a time and checks the speaker
 * signals and running measurements that each call leaves behind. Rate, HRTF set and mode are set
 * before the first block, by the fixture or by hand where a case needs a fresh upmixer. Delayed
 * samples and measuring windows carry over from one call to the next, so a test must pass its
 * blocks in order on one instance.
 */
#include "audio/spatial/upmixer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace ondara {
namespace {

struct UpmixerAt48k : ::testing::Test {
  Upmixer up;
  void SetUp() override {
    up.set_rate(48000.0f);
    up.hrtf = build_hrtf_set(48000.0f);
    up.mode = UpmixMode::Natural;
  }
  void run(const std::vector<float>& l, const std::vector<float>& r, size_t at) {
    up.process(l.data() + at, r.data() + at, 256);
  }
};

double rms(const std::array<float, kUpmixBlock>& x) {
  double s = 0;
  for (float v : x) s += double(v) * v;
  return std::sqrt(s / kUpmixBlock);
}

TEST_F(UpmixerAt48k, MonoInputGoesToTheCentreAndReadsAsMono) {
  // The main run covers 57600 frames, which is 225 whole blocks; the extra 256 give the last call
  // its input, ending exactly at the end of the buffer.
  const size_t total = 48000 * 12 / 10 + 256;
  std::vector<float> x(total);
  // One period of 750 Hz is 64 frames, so a block holds four whole periods and its RMS is exactly
  // 0.14142/√2 = 0.1, the centre level expected in the JSON below.
  for (size_t i = 0; i < total; ++i)
    x[i] = 0.14142f * static_cast<float>(std::sin(2 * M_PI * 750.0 * i / 48000.0));
  size_t at = 0;
  for (; at + 256 <= 5632; at += 256) run(x, x, at);
  EXPECT_FALSE(up.mono);  // five windows of 960 so far
  run(x, x, at);          // the sixth window ends at 5760
  at += 256;
  EXPECT_TRUE(up.mono);
  for (; at + 256 <= 48000 * 12 / 10; at += 256) run(x, x, at);
  run(x, x, at);
  const double centre = rms(up.speakers[0].signal);
  for (size_t s = 1; s < 5; ++s)
    EXPECT_LT(20 * std::log10(rms(up.speakers[s].signal) / centre + 1e-30), -60.0) << s;
  EXPECT_EQ(up.info_json(),
            R"({"correlation":1.000,"mono":true,"center_level":0.1000,"ambient_level":0.0000,"mode":"natural"})");
}

TEST_F(UpmixerAt48k, OppositeChannelsFeedDirectAndDelayedAmbientSpeakers) {
  struct Case {
    UpmixMode mode;
    float depth;
    size_t delay;
    double corner_hz;
    double ambience, width;
  };
  // The corner expected here falls 550 Hz from 20000 Hz for each millisecond of delay: 144 frames
  // are 3 ms, giving 18350 Hz, and 384 are 8 ms, giving 15600 Hz.
  const Case cases[] = {{UpmixMode::Natural, 0.5f, 144, 18350, 0.3, 1.2},
                        {UpmixMode::Natural, 1.0f, 288, 16700, 0.3, 1.2},
                        {UpmixMode::Cinematic, 0.5f, 288, 16700, 0.6, 1.6},
                        {UpmixMode::Concert, 0.5f, 384, 15600, 0.8, 1.4},
                        {UpmixMode::Headphone, 0.5f, 192, 17800, 0.4, 0.9}};
  for (const Case& c : cases) {
    SCOPED_TRACE(upmix_mode_name(c.mode) + std::string(" depth ") + std::to_string(c.depth));
    Upmixer u;
    u.set_rate(48000.0f);
    u.hrtf = build_hrtf_set(48000.0f);
    u.mode = c.mode;
    u.depth = c.depth;
    std::vector<float> l(512, 0.0f), r(512, 0.0f);
    l[0] = 1.0f;
    r[0] = -1.0f;
    std::vector<float> al, ar;
    for (size_t at = 0; at < 512; at += 256) {
      u.process(l.data() + at, r.data() + at, 256);
      if (at == 0) {
        EXPECT_EQ(u.speakers[3].signal[0], 1.0f);
        EXPECT_EQ(u.speakers[4].signal[0], -1.0f);
        for (float v : u.speakers[0].signal) ASSERT_EQ(v, 0.0f);
      }
      // Both blocks are collected because delays of 288 and 384 frames put the echo in the second
      // one.
      al.insert(al.end(), u.speakers[1].signal.begin(), u.speakers[1].signal.end());
      ar.insert(ar.end(), u.speakers[2].signal.begin(), u.speakers[2].signal.end());
    }
    const double k = 1.0 - std::exp(-2 * M_PI * c.corner_hz / 48000.0);
    // The factor 2 is l − r = 1 − (−1), and k is the first output of a one-pole low-pass hit by an
    // impulse. The first case gives k ≈ 0.909 and a peak of about 0.324.
    const double want = 0.7 * c.ambience * 0.707 * 2 * c.width * k;
    for (size_t i = 0; i < c.delay; ++i) ASSERT_EQ(al[i], 0.0f) << i;
    EXPECT_NEAR(al[c.delay], want, 2e-4);
    EXPECT_NEAR(ar[c.delay], -want, 2e-4);
  }
}

TEST_F(UpmixerAt48k, OffIsSilentAndStill) {
  up.mode = UpmixMode::Off;
  std::vector<float> x(256, 0.5f);
  // The stale value shows that Off overwrites the output with zeros instead of merely returning
  // early.
  up.out_l.fill(9.0f);
  up.process(x.data(), x.data(), 256);
  for (float v : up.out_l) ASSERT_EQ(v, 0.0f);
  EXPECT_EQ(up.corr_count, 0u);
  EXPECT_EQ(up.level_count, 0u);
  EXPECT_EQ(std::string(upmix_mode_name(upmix_mode_from_name("Natural"))), "off");
  EXPECT_EQ(upmix_mode_from_name("surround"), UpmixMode::Off);
  EXPECT_EQ(upmix_mode_from_name("concert"), UpmixMode::Concert);
}

TEST_F(UpmixerAt48k, HeadYawGlidesSixtyPerCentTheShortWay) {
  std::vector<float> x(256, 0.0f);
  up.yaw = 170.0f;
  up.target_yaw = -170.0f;
  // One call makes one glide step. The second starts 8 degrees short of the target and moves 0.6 ·
  // 8 = 4.8, from −178 to −173.2.
  up.process(x.data(), x.data(), 256);
  EXPECT_NEAR(up.yaw, -178.0f, 1e-3);  // 170 + 0.6 * 20, wrapped
  up.process(x.data(), x.data(), 256);
  EXPECT_NEAR(up.yaw, -173.2f, 1e-3);
}

}  // namespace
}  // namespace ondara
