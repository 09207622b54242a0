// The main EQ heard through a private PulseAudio server: a sine played into
// one null sink is captured from its monitor, runs through the engine's chain
// and is played into a second null sink whose monitor is recorded.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include "audio/engine/rate_preparation.h"
#include "audio/engine/stream_callbacks.h"
#include "audio/eq/eq_operations.h"
#include "support/pulse_server.h"
#include "support/signal.h"

namespace ondara::test {
namespace {

using platform::AudioDevice;
using platform::DeviceDirection;
using platform::SampleFormat;

constexpr double kRate = 48000.0;
constexpr double kProbeHz = 100.0;

// The 100 Hz amplitude typical of a recording: the median over 40 ms blocks,
// so a block torn by a scheduling hiccup does not decide.
double typical_amplitude(std::span<const float> mono) {
  std::vector<double> blocks;
  for (size_t at = 0; at + 1920 <= mono.size(); at += 1920)
    blocks.push_back(amplitude_at(mono.subspan(at, 1920), kProbeHz, kRate));
  std::nth_element(blocks.begin(), blocks.begin() + blocks.size() / 2, blocks.end());
  return blocks[blocks.size() / 2];
}

class EqThroughPulseTest : public PulseServerTest {};

TEST_F(EqThroughPulseTest, BassPeakReadsItsGainBeforeTheHeadroomGain) {
  auto source_sink = load_null_sink(*server, "player_out", std::string("Player"));
  auto speakers = load_null_sink(*server, "speakers", std::string("Speakers"));
  ASSERT_TRUE(source_sink.ok() && speakers.ok());

  EngineHandle engine = make_engine_state();
  prepare_for_output(*engine, static_cast<float>(kRate), 2);
  {
    std::lock_guard lock(engine->mutex);
    engine->state.mode = EngineMode::Processing;
    engine->state.input_channels = 2;
    engine->state.loud_guard.enabled = false;  // the level steps on purpose
  }

  const auto mono = sine(kProbeHz, kRate, static_cast<size_t>(kRate), 0.05);
  std::vector<float> stereo;
  for (float v : mono) stereo.insert(stereo.end(), {v, v});
  auto player = play_into_sink(*server, source_sink->name, stereo);
  ASSERT_TRUE(player.ok()) << player.error_text();

  const CaptureTarget capture{engine, 2};
  const OutputTarget output{engine, 2, static_cast<float>(kRate)};
  auto in = layer.build_input_stream(
      AudioDevice{source_sink->monitor(), DeviceDirection::Input, {}, {}},
      {48000, 2, SampleFormat::F32},
      std::function<void(const float*, size_t)>(
          [capture](const float* x, size_t n) { push_captured_frames(capture, x, n); }),
      [](const std::string&) {});
  auto out = layer.build_output_stream(
      AudioDevice{speakers->name, DeviceDirection::Output, {}, {}}, {48000, 2, SampleFormat::F32},
      std::function<void(float*, size_t)>(
          [output](float* y, size_t n) { render_output_block(output, y, n); }),
      [](const std::string&) {});
  ASSERT_TRUE(in.ok() && out.ok());
  ASSERT_TRUE((*in)->start().ok() && (*out)->start().ok());
  ASSERT_TRUE(restart_sink_clock(*server, source_sink->name).ok());
  ASSERT_TRUE(restart_sink_clock(*server, speakers->name).ok());

  auto left_amplitude = [&] {
    auto recorded = record_source(*server, speakers->monitor(), {.frames = 24000});
    EXPECT_TRUE(recorded.ok()) << recorded.error_text();
    return recorded.ok() ? typical_amplitude(deinterleave(*recorded, 2, 0)) : 0.0;
  };
  const double flat = left_amplitude();
  ASSERT_GT(flat, 0.03);

  ASSERT_TRUE(apply_eq(*engine, {"Bass", {{100, 6, 1, EqFilterType::peak}}, ""}).ok());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // what the server still held
  const double equalised = left_amplitude();
  double headroom_db;
  {
    std::lock_guard lock(engine->mutex);
    headroom_db = to_db(engine->state.eq_headroom_gain);
  }
  EXPECT_NEAR(to_db(equalised / flat) - headroom_db, 6.0, 0.1)
      << "flat " << flat << ", equalised " << equalised;

  (*out)->close();
  (*in)->close();
}

}  // namespace
}  // namespace ondara::test
