/*
 * Checks how a stereo signal is split into layers, each with a frequency band, a transient
 * preference and a channel choice. Most tests add layers, feed steady sines through process in
 * 256-sample blocks and read each layer's output with layer_block after each call. The output
 * starts after three silent blocks, 768 samples, so measurements skip the first blocks and the
 * sample comparison shifts the input by that delay. The band curve is tested on its own as a plain
 * function, and the last test counts allocations while processing.
 */
#include "audio/layers/layer_separator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "support/alloc_counter.h"

namespace ondara {
namespace {

constexpr float kRate = 48000.0f;
constexpr size_t kBlock = 256;

std::vector<float> sine(float hz, size_t n, float amplitude = 0.5f) {
  std::vector<float> x(n);
  for (size_t i = 0; i < n; ++i)
    x[i] = amplitude * std::sin(2.0f * std::numbers::pi_v<float> * hz * float(i) / kRate);
  return x;
}

// Runs the separator over `left`/`right` in 256-sample blocks and gathers the
// output of the layer with `id`.
std::vector<float> run(LayerSeparator& sep, const std::vector<float>& left,
                       const std::vector<float>& right, uint32_t id) {
  // The layer's block is copied out before the next process call, because it holds the output of
  // the latest call. A tail shorter than 256 samples is dropped, so inputs are made a whole number
  // of blocks long.
  std::vector<float> out;
  for (size_t i = 0; i + kBlock <= left.size(); i += kBlock) {
    sep.process(std::span(left).subspan(i, kBlock), std::span(right).subspan(i, kBlock));
    const auto block = sep.layer_block(id);
    out.insert(out.end(), block.begin(), block.end());
  }
  return out;
}

// Covers the half-open range from `from` up to `to`; the range must not be empty, or the division
// is 0/0.
double rms(const std::vector<float>& x, size_t from, size_t to) {
  double sum = 0;
  for (size_t i = from; i < to; ++i) sum += double(x[i]) * x[i];
  return std::sqrt(sum / double(to - from));
}

TEST(LayerSeparator, BandRampsInsideTheEdges) {
  struct Case {
    float low, high;
    size_t bin;
    float value;
  };
  // The values fit bins 46.875 Hz apart, edges rounded down to a bin, and ramps of 20 bins. For
  // 100-8000 Hz the edges are bins 2 and 170: bin 3 gives 1/20 = 0.05, bin 22 reaches 1, and bin
  // 151 gives 19/20 = 0.95. Swapped edges give 0, and an upper edge beyond 24 kHz acts as bin 512.
  const Case cases[] = {{100, 8000, 1, 0.0f},    {100, 8000, 2, 0.0f},    {100, 8000, 3, 0.05f},
                        {100, 8000, 21, 0.95f},  {100, 8000, 22, 1.0f},   {100, 8000, 150, 1.0f},
                        {100, 8000, 151, 0.95f}, {100, 8000, 169, 0.05f}, {100, 8000, 170, 0.0f},
                        {200, 2000, 23, 0.95f},  {2000, 200, 20, 0.0f},   {24000, 30000, 512, 0.0f},
                        {0, 30000, 0, 0.0f},     {0, 30000, 512, 0.0f},   {0, 30000, 511, 0.05f}};
  for (const Case& c : cases)
    EXPECT_NEAR(layer_band_value(c.bin, c.low, c.high, kRate), c.value, 1e-6f)
        << c.low << "-" << c.high << " bin " << c.bin;
  // A band too narrow for both ramps never reaches 1. For 200-2000 Hz the edges are bins 4 and 42,
  // and the ramps meet halfway at bin 23, 19 bins from either edge, giving 0.95.
  float peak = 0.0f;
  size_t peak_bin = 0;
  for (size_t k = 0; k < LayerSeparator::kBins; ++k)
    if (layer_band_value(k, 200, 2000, kRate) > peak) peak = layer_band_value(k, 200, 2000, kRate), peak_bin = k;
  EXPECT_NEAR(peak, 0.95f, 1e-6f);
  EXPECT_EQ(peak_bin, 23u);
}

TEST(LayerSeparator, LoneLayerPassesItsBandAtUnitGain768SamplesLate) {
  for (int8_t transient : {int8_t(-1), int8_t(0), int8_t(1)}) {
    // Channel 1 is left out because it is silent when left and right are equal, as the side test
    // shows.
    for (uint8_t channel : {uint8_t(0), uint8_t(2)}) {
      LayerSeparator sep(kRate);
      const uint32_t id = sep.add_layer(1000, 10000, 1.0f, transient, channel);
      const auto x = sine(5000, 40 * kBlock);
      const auto out = run(sep, x, x, id);
      for (size_t i = 0; i < 3 * kBlock; ++i) ASSERT_EQ(out[i], 0.0f) << "silent block sample " << i;
      EXPECT_NE(rms(out, 3 * kBlock, 4 * kBlock), 0.0);
      double worst = 0;
      // The sample-by-sample error catches a wrong delay or phase, which the level comparison
      // below would miss.
      for (size_t i = 10 * kBlock; i < out.size(); ++i) worst = std::max(worst, double(std::fabs(out[i] - x[i - 768])));
      // The input window is moved back by 768 samples so both levels cover the same stretch of the
      // tone.
      const double gain_db = 20 * std::log10(rms(out, 10 * kBlock, out.size()) / rms(x, 10 * kBlock - 768, out.size() - 768));
      EXPECT_NEAR(gain_db, 0.0, 0.1) << "transient " << int(transient) << " channel " << int(channel);
      EXPECT_LT(worst, 0.01) << "transient " << int(transient);
    }
  }
}

TEST(LayerSeparator, OppositeTransientSignsSplitAnOverlap) {
  LayerSeparator sep(kRate);
  const uint32_t transient = sep.add_layer(1000, 10000, 1.0f, 1, 0);
  const uint32_t steady = sep.add_layer(1000, 10000, 1.0f, -1, 0);
  const auto x = sine(5000, 60 * kBlock);
  std::vector<float> t_out, s_out;
  for (size_t i = 0; i < x.size(); i += kBlock) {
    const std::span<const float> block(x.data() + i, kBlock);
    sep.process(block, block);
    const auto t = sep.layer_block(transient), s = sep.layer_block(steady);
    t_out.insert(t_out.end(), t.begin(), t.end());
    s_out.insert(s_out.end(), s.begin(), s.end());
  }
  // A steady tone has transient mask 0 and steady mask 1 once the smoothing
  // has settled: the split is 0.15 : 1.
  const double t_rms = rms(t_out, 40 * kBlock, t_out.size());
  // The weights are divided by their sum, so the shares are 0.15 / 1.15 = 0.130 and 1 / 1.15 =
  // 0.870 and add up to the input. The input window needs no shift here: it spans about 533
  // cycles, so its level hardly depends on the phase.
  const double s_rms = rms(s_out, 40 * kBlock, s_out.size());
  const double in_rms = rms(x, 40 * kBlock, x.size());
  EXPECT_NEAR(t_rms / in_rms, 0.15 / 1.15, 0.005);
  EXPECT_NEAR(s_rms / in_rms, 1.0 / 1.15, 0.005);
}

TEST(LayerSeparator, SideLayersOfAMonoSignalAreSilent) {
  LayerSeparator sep(kRate);
  const uint32_t side = sep.add_layer(20, 20000, 1.0f, 0, 1);
  const uint32_t mid = sep.add_layer(20, 20000, 1.0f, 0, 0);
  const auto x = sine(700, 12 * kBlock);
  std::vector<float> side_out, mid_out;
  for (size_t i = 0; i < x.size(); i += kBlock) {
    sep.process(std::span(x).subspan(i, kBlock), std::span(x).subspan(i, kBlock));
    const auto s = sep.layer_block(side), m = sep.layer_block(mid);
    side_out.insert(side_out.end(), s.begin(), s.end());
    mid_out.insert(mid_out.end(), m.begin(), m.end());
  }
  // Equal channels cancel exactly, so the test can ask for zero without a tolerance; the mid
  // layer's level shows that the separator was really producing sound.
  EXPECT_EQ(rms(side_out, 0, side_out.size()), 0.0);
  EXPECT_GT(rms(mid_out, 4 * kBlock, mid_out.size()), 0.1);
}

TEST(LayerSeparator, BlockLengthsLayersAndResets) {
  LayerSeparator sep(kRate);
  const uint32_t a = sep.add_layer(100, 1000, 1.0f, 0, 0);
  const uint32_t b = sep.add_layer(100, 1000, 1.0f, 0, 0);
  EXPECT_EQ(a, 1u);
  EXPECT_EQ(b, 2u);
  const auto x = sine(300, 300);
  // With inputs of unequal length the shorter one sets the block, here 150 samples, and empty
  // input gives an empty block.
  sep.process(std::span(x).first(200), std::span(x).first(150));
  EXPECT_EQ(sep.layer_block(a).size(), 150u);
  sep.process({}, {});
  EXPECT_EQ(sep.layer_block(b).size(), 0u);

  sep.remove_layer(a);
  ASSERT_EQ(sep.layers().size(), 1u);
  EXPECT_EQ(sep.layers()[0].id, b);
  sep.clear_layers();
  EXPECT_EQ(sep.add_layer(100, 1000, 1.0f, 0, 0), 3u);  // ids keep counting

  sep.prepare(44100.0f);  // a new rate keeps layers and ids
  EXPECT_EQ(sep.layers().size(), 1u);
  EXPECT_EQ(sep.add_layer(100, 1000, 1.0f, 0, 0), 4u);
  // After a reset the separator starts over: three silent blocks again.
  const auto y = sine(500, 4 * kBlock);
  // Layer 3 is the one added after clear_layers and kept through prepare. The tone is generated
  // for 48 kHz but processed at 44.1 kHz, where it counts as about 459 Hz, still inside the
  // 100-1000 Hz band. Sound must first appear in the block with index 3.
  for (int block = 0; block < 4; ++block) {
    sep.process(std::span(y).subspan(size_t(block) * kBlock, kBlock),
                std::span(y).subspan(size_t(block) * kBlock, kBlock));
    EXPECT_EQ(rms(std::vector<float>(sep.layer_block(3).begin(), sep.layer_block(3).end()), 0, kBlock) > 0,
              block == 3)
        << "block " << block;
  }
}

TEST(LayerSeparator, ProcessingNeverAllocates) {
  LayerSeparator sep(kRate);
  for (int i = 0; i < 16; ++i) sep.add_layer(100.0f * float(i + 1), 8000.0f, 1.0f, int8_t(i % 3 - 1), uint8_t(i % 3));
  const auto x = sine(440, kBlock);
  // Layers and input are set up before counting begins. Twelve blocks go well past the three
  // silent ones, and reset is counted too, so it must clear its state without giving memory back.
  test::AllocationScope scope;
  for (int block = 0; block < 12; ++block) sep.process(x, x);
  sep.reset();
  sep.process(x, x);
  EXPECT_EQ(scope.count(), 0u);
  EXPECT_EQ(scope.frees(), 0u);
}

}  // namespace
}  // namespace ondara
