#include "audio/reverb/ray_tracer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "audio/reverb/ir_synthesis.h"
#include "unit/audio/reverb/room_fixtures.h"

namespace ondara {
namespace {

using test::uniform_room;

double histogram_total(const EnergyHistogram& h) {
  double sum = 0;
  for (float v : h.values) sum += std::fabs(v);
  return sum;
}

// Eyring with air absorption: T = 0.161 V / (−S ln(1 − α) + 4 m V).
double eyring(float w, float l, float h, float alpha, double air_db_per_metre) {
  const double v = double(w) * l * h;
  const double s = 2.0 * (double(w) * l + double(w) * h + double(l) * h);
  const double m = air_db_per_metre / 4.343;
  return 0.161 * v / (-s * std::log(1.0 - alpha) + 4.0 * m * v);
}

struct UniformRoomCase {
  const char* name;
  float w, l, h;
  const Surface* surface;
};

// One room per case, so the sanitizer run spreads them over processes.
class Rt60AgainstEyring : public testing::TestWithParam<UniformRoomCase> {};

TEST_P(Rt60AgainstEyring, Within8PerCentAt500HzAnd1kHz) {
  const UniformRoomCase& c = GetParam();
  const auto traced = trace_room(uniform_room(c.w, c.l, c.h, *c.surface));
  const double air[] = {0.0027, 0.005};  // dB per metre at 500 Hz and 1 kHz
  for (size_t i = 0; i < 2; ++i) {
    const size_t band = 2 + i;
    const double expected = eyring(c.w, c.l, c.h, c.surface->absorption[band], air[i]);
    const double rt60 = estimate_rt60(traced.histogram, band);
    EXPECT_NEAR(rt60 / expected, 1.0, 0.08)
        << c.name << " band " << band << ": " << rt60 << " s against " << expected << " s";
  }
}

INSTANTIATE_TEST_SUITE_P(RayTracer, Rt60AgainstEyring,
                         testing::Values(UniformRoomCase{"wood_6x8x3", 6, 8, 3, &test::kWood},
                                         UniformRoomCase{"brick_6x8x3", 6, 8, 3, &test::kBrick},
                                         UniformRoomCase{"wood_10x12x4", 10, 12, 4, &test::kWood},
                                         UniformRoomCase{"glass_5x7x3", 5, 7, 3, &test::kGlass}),
                         [](const auto& info) { return std::string(info.param.name); });

// The initial room with its first source only: half the work of a trace.
TraceRoom one_source_room() {
  TraceRoom room = test::initial_room();
  room.sources.resize(1);
  return room;
}

TEST(RayTracer, SameRoomGivesTheSameBits) {
  auto room = one_source_room();
  room.boxes.push_back({{1, 1, 0}, {2, 2, 1}, test::kWood});
  const auto a = trace_room(room);
  const auto b = trace_room(room);
  ASSERT_EQ(a.histogram.values.size(), b.histogram.values.size());
  EXPECT_EQ(0, std::memcmp(a.histogram.values.data(), b.histogram.values.data(),
                           a.histogram.values.size() * sizeof(float)));
  EXPECT_EQ(a.earliest_bin, b.earliest_bin);
  EXPECT_GT(histogram_total(a.histogram), 0.0);
}

TEST(RayTracer, DegenerateRooms) {
  auto no_sources = test::initial_room();
  no_sources.sources.clear();
  const auto silent = trace_room(no_sources);
  EXPECT_EQ(histogram_total(silent.histogram), 0.0);
  EXPECT_EQ(silent.earliest_bin, 0u);

  // Every ray ends at its first surface; the source is within 17 m, so the
  // only passage left is the direct one, which is not deposited.
  const auto open = trace_room(uniform_room(6, 8, 3, test::kOpen));
  EXPECT_EQ(histogram_total(open.histogram), 0.0);

  // Gain 0: no energy, but the rays still run and mark the earliest arrival
  // (in a large room, where the path limit comes after few reflections).
  auto room = uniform_room(60, 80, 30, test::kCarpet);
  const auto loud = trace_room(room);
  for (auto& s : room.sources) s.gain = 0.0f;
  const auto quiet = trace_room(room);
  EXPECT_EQ(histogram_total(quiet.histogram), 0.0);
  EXPECT_GT(quiet.earliest_bin, 0u);
  EXPECT_EQ(quiet.earliest_bin, loud.earliest_bin);
}

TEST(RayTracer, ExtremeRoomsStayFinite) {
  auto tiny = uniform_room(0.1f, 0.1f, 0.1f, test::kWood);
  auto huge = uniform_room(1e6f, 1e6f, 1e6f, test::kWood);
  auto outside = one_source_room();
  outside.listener_x = -5, outside.listener_z = 40;
  outside.sources[0] = {100, -3, 9, 1};
  auto boxed = one_source_room();
  boxed.boxes.push_back({{2, 3, 0}, {4, 5, 2.5f}, test::kConcrete});  // holds the listener
  const HrtfSetHandle hrtf = test::impulse_hrtf();
  std::vector<TraceResult> traced;
  for (const TraceRoom& room : {tiny, huge, outside, boxed}) {
    traced.push_back(trace_room(room));
    for (float v : traced.back().histogram.values) ASSERT_TRUE(std::isfinite(v));
    for (size_t b = 0; b < kOctaveBands; ++b)
      EXPECT_TRUE(std::isfinite(estimate_rt60(traced.back().histogram, b)));
    // And so is the response made from it.
    const auto ir = synthesize_room_ir(traced.back().histogram, traced.back().earliest_bin,
                                       hrtf->directions, {48000.0f, 0.0f, 0.25f});
    for (float v : ir.left) ASSERT_TRUE(std::isfinite(v));
    for (float v : ir.right) ASSERT_TRUE(std::isfinite(v));
  }
  // The box around the listener is ignored: the trace equals the empty room's.
  EXPECT_EQ(traced.back().histogram.values, trace_room(one_source_room()).histogram.values);
}

TEST(EstimateRt60, ReadsTheDecaySlope) {
  EnergyHistogram decay;
  // 60 dB per second: 0.12 dB per 2 ms bin, in band 1 only.
  for (size_t k = 0; k < EnergyHistogram::kBins; ++k)
    decay.bin(k)[1] = std::pow(10.0f, -0.012f * float(k));
  EXPECT_NEAR(estimate_rt60(decay, 1), 1.0f, 0.01f);
  EXPECT_EQ(estimate_rt60(decay, 0), 0.0f);  // empty band

  EnergyHistogram short_burst;  // everything within −5 … −35 dB in under four bins
  short_burst.bin(0)[2] = 1.0f;
  short_burst.bin(1)[2] = 1.0f;
  EXPECT_EQ(estimate_rt60(short_burst, 2), 0.0f);
}

}  // namespace
}  // namespace ondara
