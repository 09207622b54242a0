#include "audio/reverb/reverb_mix.h"

#include <gtest/gtest.h>

#include <vector>

namespace ondara {
namespace {

struct Mixed {
  std::vector<float> left, right;
};

Mixed mix(const std::vector<float>& wl, const std::vector<float>& wr, const std::vector<float>& dl,
          const std::vector<float>& dr, ReverbMixParams params, float gain = 1.0f) {
  ReverbToneState tone;
  Mixed out{std::vector<float>(wl.size()), std::vector<float>(wl.size())};
  mix_reverb(wl.data(), wr.data(), dl.data(), dr.data(), wl.size(), params, tone, gain,
             out.left.data(), out.right.data());
  return out;
}

TEST(ReverbMix, SumsWidensAndShapesTheReturn) {
  const std::vector<float> wet_l = {1, 0, 0, 0}, wet_r = {0, 0, 0, 0};
  const std::vector<float> dry_l = {0.5f, 0.5f, 0.5f, 0.5f}, dry_r = {-0.5f, -0.5f, -0.5f, -0.5f};
  // Neutral: brightness 1 and side gain 1 give wet + dry.
  const Mixed plain = mix(wet_l, wet_r, dry_l, dry_r, {1.0f, 1.0f, 0.3f});
  EXPECT_FLOAT_EQ(plain.left[0], 1.5f);
  EXPECT_FLOAT_EQ(plain.right[0], -0.5f);
  EXPECT_FLOAT_EQ(plain.left[1], 0.5f);

  // Side gain 0 folds to mono; the output gain scales everything.
  const Mixed mono = mix(wet_l, wet_r, dry_l, dry_r, {0.0f, 1.0f, 0.3f}, 2.0f);
  EXPECT_FLOAT_EQ(mono.left[0], 1.0f);
  EXPECT_FLOAT_EQ(mono.right[0], 1.0f);

  // Brightness 0 keeps only the low-passed return: c·x on the first sample,
  // then the one-pole decay.
  const Mixed dull = mix(wet_l, wet_r, std::vector<float>(4), std::vector<float>(4), {1.0f, 0.0f, 0.25f});
  EXPECT_FLOAT_EQ(dull.left[0], 0.25f);
  EXPECT_FLOAT_EQ(dull.left[1], 0.1875f);
  EXPECT_FLOAT_EQ(dull.right[0], 0.0f);
}

}  // namespace
}  // namespace ondara
