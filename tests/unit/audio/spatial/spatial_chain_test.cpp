// The spatial stage inside the processing chain.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "support/engine_fixture.h"
#include "support/signal.h"

namespace ondara {
namespace {

using test::capture_stereo;
using test::make_test_engine;
using test::render_float;

// An impulse through the chain peaks at the guard and limiter's 319 frames;
// rendered binaurally it comes 40 frames later (the filters' onset at 48 kHz)
// and in both ears, also when it was only in the left channel.
TEST(SpatialChain, UpmixRendersTheProgrammeBinaurally) {
  for (const bool spatial : {false, true}) {
    SCOPED_TRACE(spatial);
    auto engine = make_test_engine();
    engine->state.mode = EngineMode::Processing;
    engine->state.spatial.upmixer.mode = spatial ? UpmixMode::Natural : UpmixMode::Off;
    std::vector<float> impulse(1024, 0.0f), silence(1024, 0.0f);
    impulse[0] = 0.5f;
    capture_stereo(engine, impulse, silence);
    const auto out = render_float(engine, 1024);
    const auto left = test::deinterleave(out, 2, 0), right = test::deinterleave(out, 2, 1);
    auto peak = [](const std::vector<float>& x) {
      size_t at = 0;
      for (size_t i = 0; i < x.size(); ++i)
        if (std::fabs(x[i]) > std::fabs(x[at])) at = i;
      return at;
    };
    EXPECT_EQ(peak(left), spatial ? 359u : 319u);
    EXPECT_EQ(std::fabs(right[peak(right)]) > 0.01f, spatial);
  }
}

}  // namespace
}  // namespace ondara
