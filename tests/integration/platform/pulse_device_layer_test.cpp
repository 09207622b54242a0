// The PulseAudio device layer against a private server with null sinks.
#include "platform/audio/pulse_device_layer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>

#include "support/alloc_counter.h"
#include "support/pulse_server.h"
#include "support/signal.h"

namespace ondara::test {
namespace {

using platform::AudioDevice;
using platform::DeviceDirection;
using platform::InputCallback;
using platform::OutputCallback;
using platform::SampleFormat;
using platform::StreamConfig;

constexpr double kRate = 48000.0;

AudioDevice output(const std::string& id) { return {id, DeviceDirection::Output, {}, {}}; }
[[maybe_unused]] AudioDevice input(const std::string& id) {
  return {id, DeviceDirection::Input, {}, {}};
}

// A 1 kHz sine at 0.5 on every channel, in the sample type the stream takes.
// Counts heap allocations of the stream's thread from its first call on.
struct SineSource {
  double phase = 0.0;
  size_t channels = 2;
  std::atomic<size_t> calls{0};
  std::atomic<size_t> allocations{0};

  template <typename Convert>
  void fill(auto* out, size_t samples, Convert convert) {
    if (calls++ == 0) {
      reset_thread_allocations();
      set_thread_counting(true);
    }
    for (size_t i = 0; i < samples; i += channels) {
      const double v = 0.5 * std::sin(phase);
      phase += 2.0 * kPi * 1000.0 / kRate;
      if (phase > 2.0 * kPi) phase -= 2.0 * kPi;
      for (size_t c = 0; c < channels; ++c) out[i + c] = convert(v);
    }
    allocations = thread_allocations();
  }

  OutputCallback callback(SampleFormat format) {
    switch (format) {
      case SampleFormat::I16:
        return std::function<void(int16_t*, size_t)>([this](int16_t* out, size_t n) {
          fill(out, n, [](double v) { return static_cast<int16_t>(std::lround(v * 32767.0)); });
        });
      case SampleFormat::U16:
        return std::function<void(uint16_t*, size_t)>([this](uint16_t* out, size_t n) {
          fill(out, n,
               [](double v) { return static_cast<uint16_t>(std::lround(v * 32767.0) + 32768); });
        });
      default:
        return std::function<void(float*, size_t)>([this](float* out, size_t n) {
          fill(out, n, [](double v) { return static_cast<float>(v); });
        });
    }
  }
};

const char* format_name(SampleFormat format) {
  switch (format) {
    case SampleFormat::F32:
      return "f32";
    case SampleFormat::I16:
      return "i16";
    case SampleFormat::U16:
      return "u16";
    default:
      return "other";
  }
}

class PulseStreamFormatTest : public PulseServerTest,
                              public ::testing::WithParamInterface<SampleFormat> {};

TEST_P(PulseStreamFormatTest, PlaysA1kHzSineAtHalfScale) {
  auto sink = load_null_sink(*server, "speakers", std::string("Speakers"));
  ASSERT_TRUE(sink.ok()) << sink.error_text();
  SineSource source;
  StreamConfig config{48000, 2, GetParam()};
  auto stream = layer.build_output_stream(output("speakers"), config, source.callback(GetParam()),
                                          [](const std::string&) {});
  ASSERT_TRUE(stream.ok()) << stream.error_text();
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE((*stream)->start().ok());
  ASSERT_TRUE(restart_sink_clock(*server, "speakers").ok());
  RecordOptions rec;
  rec.frames = 9600;
  auto recorded = record_source(*server, sink->monitor(), rec);
  ASSERT_TRUE(recorded.ok()) << recorded.error_text();
  std::printf("first data after %lld ms\n",
              (long long)std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - t0)
                  .count());
  for (size_t channel = 0; channel < 2; ++channel) {
    auto samples = deinterleave(*recorded, 2, channel);
    const double amplitude = amplitude_at(samples, 1000.0, kRate);
    std::printf("%s ch%zu amplitude %.6f peak %.6f\n", format_name(GetParam()), channel, amplitude,
                peak(samples));
    EXPECT_NEAR(amplitude, 0.5, 0.005) << "channel " << channel;
    EXPECT_NEAR(peak(samples), 0.5, 0.005) << "channel " << channel;
  }
  EXPECT_GT(source.calls.load(), 2u);
  EXPECT_EQ(source.allocations.load(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Formats, PulseStreamFormatTest,
                         ::testing::Values(SampleFormat::F32, SampleFormat::I16, SampleFormat::U16),
                         [](const auto& info) { return std::string(format_name(info.param)); });

}  // namespace
}  // namespace ondara::test
