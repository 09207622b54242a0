#pragma once
// An engine state behind an output stream of the simulated device layer, so
// tests hear the test signals the way a device receives them: through the
// render callback, the balances, the clamp and the sample conversion.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "audio/engine/stream_callbacks.h"
#include "platform/audio/simulated_device_layer.h"
#include "support/engine_fixture.h"
#include "support/signal.h"

namespace ondara::test {

struct SimulatedOutput {
  std::shared_ptr<platform::SimulatedAudio> audio;
  platform::AudioDeviceLayer layer;
  EngineHandle engine;
  platform::AudioStreamPtr stream;
  uint16_t channels = 2;
  float rate = 48000.0f;

  EngineState& state() { return engine->state; }
  EngineMode mode() {
    std::lock_guard lock(engine->mutex);
    return engine->state.mode;
  }
  // The next `frames` frames the device receives, interleaved.
  std::vector<float> play(size_t frames) {
    auto out = platform::pump_output(*audio, "out", frames);
    EXPECT_TRUE(out.ok()) << out.error_text();
    return out.ok() ? std::move(out).value() : std::vector<float>(frames * channels, 0.0f);
  }
  // One channel of the next `frames` frames.
  std::vector<float> play_channel(size_t frames, size_t channel) {
    return deinterleave(play(frames), channels, channel);
  }
};

inline SimulatedOutput open_simulated_output(
    float rate = 48000.0f, uint16_t channels = 2,
    platform::SampleFormat format = platform::SampleFormat::F32) {
  SimulatedOutput o;
  o.audio = platform::make_simulated_audio();
  o.layer = platform::make_simulated_device_layer(o.audio);
  o.channels = channels;
  o.rate = rate;
  const platform::StreamConfig config{static_cast<uint32_t>(rate), channels, format};
  platform::add_device(*o.audio,
                       {"out", platform::DeviceDirection::Output, "Speakers", {}, config});
  o.engine = make_test_engine(rate, channels);
  const OutputTarget target{o.engine, channels, rate};
  platform::OutputCallback callback;
  switch (format) {
    case platform::SampleFormat::I16:
      callback = std::function<void(int16_t*, size_t)>(
          [target](int16_t* b, size_t n) { render_output_block(target, b, n); });
      break;
    default:
      callback = std::function<void(float*, size_t)>(
          [target](float* b, size_t n) { render_output_block(target, b, n); });
      break;
  }
  const platform::AudioDevice device{"out", platform::DeviceDirection::Output, "Speakers", {}};
  auto stream = o.layer.build_output_stream(device, config, callback, on_output_stream_error);
  EXPECT_TRUE(stream.ok()) << stream.error_text();
  if (stream.ok()) {
    o.stream = std::move(stream).value();
    auto started = o.stream->start();
    EXPECT_TRUE(started.ok()) << started.error_text();
  }
  return o;
}

// Level in dB of a steady sine read from its RMS, relative to the tone
// generator's full scale (half the output range).
inline double tone_level_db(std::span<const float> x) {
  return to_db(rms(x) * std::sqrt(2.0) / 0.5);
}

}  // namespace ondara::test
