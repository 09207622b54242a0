// The PulseAudio device layer against a private server with null sinks: what
// is listed, what a stream plays or records, and how streams end.
#include "platform/audio/pulse_device_layer.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>

#include "audio/engine/device_names.h"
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
using Clock = std::chrono::steady_clock;

// Both the tones the streams play and the measurements in typical_amplitude() assume this rate, so
// a recording taken at another rate can't be measured there as it stands.
constexpr double kRate = 48000.0;
constexpr size_t kFrames = 19200;  // 400 ms
// Frames skipped after the signal first shows: a player just started may
// stall for a moment on a loaded machine.
constexpr size_t kSettle = 4800;
// Limits the waits in Capture::signal() and eventually(). Both return as soon as their condition
// holds, so the full five seconds are spent just on a failing run.
constexpr auto kDeadline = std::chrono::seconds(5);

AudioDevice output(const std::string& id) { return {id, DeviceDirection::Output, {}, {}}; }
AudioDevice input(const std::string& id) { return {id, DeviceDirection::Input, {}, {}}; }

// Linux lists one directory per thread under /proc/self/task. The count covers the whole process,
// so tests compare it before and after an action and don't expect a fixed number.
size_t thread_count() {
  return static_cast<size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                                           std::filesystem::directory_iterator{}));
}

const char* format_name(SampleFormat format) {
  switch (format) {
    case SampleFormat::F32:
      return "f32";
    case SampleFormat::I16:
      return "i16";
    default:
      return "u16";
  }
}

// One second of a 1 kHz sine at 0.5, the same on both channels.
std::vector<float> stereo_sine(double rate = kRate) {
  // The mono length equals one second at the given rate: 48000 gives 48000 samples and 96000
  // interleaved floats, 44100 gives 88200. Whoever plays the result must use the same rate, or the
  // tone is no longer 1 kHz.
  const auto mono = sine(1000.0, rate, static_cast<size_t>(rate), 0.5);
  std::vector<float> out;
  for (float v : mono) out.insert(out.end(), {v, v});
  return out;
}

// The 1 kHz amplitude typical of a recording: the median over 20 ms blocks,
// so that a block torn by a scheduling hiccup of a loaded machine does not
// decide, while a wrong level or a wrong conversion moves every block.
double typical_amplitude(std::span<const float> mono) {
  std::vector<double> blocks;
  // 960 samples are 20 ms at 48 kHz and hold 20 whole cycles of the tone. A shorter tail is
  // dropped, so kFrames yields 20 blocks. At least 960 samples are required, or there is no block
  // to pick from below.
  for (size_t at = 0; at + 960 <= mono.size(); at += 960) {
    blocks.push_back(amplitude_at(mono.subspan(at, 960), 1000.0, kRate));
  }
  // A full sort isn't needed, as nth_element puts the right value at the middle index. With 20
  // blocks that is index 10, the upper of the two middle values.
  std::nth_element(blocks.begin(), blocks.begin() + blocks.size() / 2, blocks.end());
  return blocks[blocks.size() / 2];
}

// Counts heap allocations of the stream's thread from the first callback on:
// anything the layer allocates around the callbacks shows up here.
struct ThreadAllocations {
  std::atomic<size_t> calls{0};
  std::atomic<size_t> allocations{0};
  // Runs on the stream's own thread, and the first call switches counting on there. Later calls
  // leave it running, so an allocation made between two callbacks is included in the total that
  // the next leave() stores.
  void enter() {
    if (calls++ == 0) {
      reset_thread_allocations();
      set_thread_counting(true);
    }
  }
  // Copies the thread's running total into an atomic, where the test's thread can read it.
  // Allocations after the last callback are not in it.
  void leave() { allocations = thread_allocations(); }
};

// A 1 kHz sine at 0.5 on both channels, in the stream's sample type.
struct SineSource {
  // Kept between callbacks so that the sine goes on without a jump where one buffer ends and the
  // next begins.
  double phase = 0.0;
  ThreadAllocations counter;

  template <typename T, typename Convert>
  void fill(T* out, size_t samples, Convert convert) {
    counter.enter();
    // `samples` counts single values, not frames, so the loop steps by two and writes a left and
    // right pair.
    for (size_t i = 0; i + 1 < samples; i += 2) {
      out[i] = out[i + 1] = convert(0.5 * std::sin(phase));
      // One frame advances the phase by 2π/48, as a 1 kHz cycle takes 48 frames at 48 kHz. The
      // fmod keeps the phase below 2π, so precision doesn't fade in a long run.
      phase = std::fmod(phase + 2.0 * kPi * 1000.0 / kRate, 2.0 * kPi);
    }
    counter.leave();
  }

  // The returned function holds `this`, so the source must outlive the stream; the tests declare
  // it before the stream for that reason. The format must equal the one in the StreamConfig,
  // because a build with a differing callback type is refused.
  OutputCallback callback(SampleFormat format) {
    switch (format) {
      case SampleFormat::I16:
        return std::function<void(int16_t*, size_t)>([this](int16_t* out, size_t n) {
          // A value of 0.5 becomes lround(16383.5) = 16384, as lround rounds halves away from
          // zero. That is well within the tolerance of the level checks.
          fill(out, n, [](double v) { return static_cast<int16_t>(std::lround(v * 32767.0)); });
        });
      case SampleFormat::U16:
        return std::function<void(uint16_t*, size_t)>([this](uint16_t* out, size_t n) {
          // Unsigned samples have their silence at 32768: 0.0 becomes 32768, 0.5 becomes 49152 and
          // -0.5 becomes 16384.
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

// Keeps what an input stream delivers, as floats, in storage made up front.
struct Capture {
  // Guards `samples`, which the stream's thread fills while the test's thread searches it in
  // signal().
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<float> samples;
  ThreadAllocations counter;

  // Room for 48000 * 2 * 8 = 768000 values, eight seconds of stereo. Reserving here keeps
  // push_back() in take() from allocating, which the allocation counter would otherwise blame on
  // the layer.
  Capture() { samples.reserve(static_cast<size_t>(kRate) * 2 * 8); }

  template <typename T, typename Convert>
  void take(const T* in, size_t n, Convert convert) {
    counter.enter();
    {
      std::lock_guard lock(mutex);
      // Stops at the capacity because one more push_back() would reallocate. Input beyond it is
      // dropped, so the signal a test waits for has to come within the first eight seconds,
      // leading silence included.
      for (size_t i = 0; i < n && samples.size() < samples.capacity(); ++i) {
        samples.push_back(convert(in[i]));
      }
    }
    // Notifies after the lock is released, so that the woken waiter can take the mutex at once.
    arrived.notify_all();
    counter.leave();
  }

  InputCallback callback(SampleFormat format) {
    switch (format) {
      case SampleFormat::I16:
        return std::function<void(const int16_t*, size_t)>([this](const int16_t* in, size_t n) {
          // Dividing by 32768 maps the lowest value, -32768, to exactly -1.0, and 16384 to 0.5.
          take(in, n, [](int16_t v) { return static_cast<float>(v) / 32768.0f; });
        });
      case SampleFormat::U16:
        return std::function<void(const uint16_t*, size_t)>([this](const uint16_t* in, size_t n) {
          // Takes away the unsigned midpoint first: 49152 gives 16384 / 32768 = 0.5, and 32768
          // gives 0.
          take(in, n, [](uint16_t v) { return (static_cast<float>(v) - 32768.0f) / 32768.0f; });
        });
      default:
        return std::function<void(const float*, size_t)>(
            [this](const float* in, size_t n) { take(in, n, [](float v) { return v; }); });
    }
  }

  // `frames` stereo frames, starting kSettle frames after the first sample
  // above 0.01, or none at the deadline.
  std::optional<std::vector<float>> signal(size_t frames) {
    std::unique_lock lock(mutex);
    std::optional<std::vector<float>> out;
    // The predicate runs with the mutex held and searches from the start on each wake-up, so it
    // needs no state between calls. On a timeout `out` stays empty, which is how the caller learns
    // that no signal came.
    arrived.wait_until(lock, Clock::now() + kDeadline, [&] {
      auto first = std::find_if(samples.begin(), samples.end(),
                                [](float v) { return std::fabs(v) > 0.01f; });
      // Clears the lowest bit to go back to the left sample of the frame. A first loud value at
      // index 2001 gives 2000; starting at an odd index would swap the channels in the result.
      const auto at = static_cast<size_t>(first - samples.begin()) & ~size_t{1};
      // Doubled because the settling time is in frames and the indices count interleaved values.
      // With `at` = 2000, `from` is 11600, and a request for 19200 frames waits for 50000 values.
      const size_t from = at + kSettle * 2;
      if (first == samples.end() || samples.size() < from + frames * 2) return false;
      // Copies the range out under the lock, so the caller can examine it while the stream goes on
      // adding samples.
      out.emplace(samples.begin() + static_cast<std::ptrdiff_t>(from),
                  samples.begin() + static_cast<std::ptrdiff_t>(from + frames * 2));
      return true;
    });
    return out;
  }
};

// Waits until `done` holds, for at most the deadline.
template <typename Done>
bool eventually(Done done) {
  // `done` is tested before the clock, so a condition that already holds succeeds without
  // sleeping. It runs on the calling thread without a lock, so a predicate that reads shared data
  // must take its own.
  const auto deadline = Clock::now() + kDeadline;
  while (!done()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

class PulseStreamFormatTest : public PulseServerTest,
                              public ::testing::WithParamInterface<SampleFormat> {};

TEST_P(PulseStreamFormatTest, PlaysA1kHzSineAtHalfScaleWithoutAllocating) {
  auto sink = load_null_sink(*server, "speakers", std::string("Speakers"));
  ASSERT_TRUE(sink.ok()) << sink.error_text();
  SineSource source;
  // The test parameter chooses both the stream's format and the callback's sample type, which have
  // to agree for the build to succeed.
  auto stream = layer.build_output_stream(output("speakers"), {48000, 2, GetParam()},
                                          source.callback(GetParam()), [](const std::string&) {});
  ASSERT_TRUE(stream.ok()) << stream.error_text();
  ASSERT_TRUE((*stream)->start().ok());
  // Records the sink's monitor through the test support and not through the layer, so a conversion
  // error in the layer's own capture path can't cancel one in playback.
  auto recorded = record_source(*server, sink->monitor(), {.frames = kFrames, .settle = kSettle});
  ASSERT_TRUE(recorded.ok()) << recorded.error_text();
  for (size_t channel = 0; channel < 2; ++channel) {
    const auto samples = deinterleave(*recorded, 2, channel);
    // The tolerance is 1 % of the expected level. The median forgives a few torn blocks, while the
    // peak below reacts to a single sample that is too loud.
    EXPECT_NEAR(typical_amplitude(samples), 0.5, 0.005) << "channel " << channel;
    EXPECT_NEAR(peak(samples), 0.5, 0.005) << "channel " << channel;
  }
  (*stream)->close();
  // More than two callbacks means that the stretches between callbacks were counted as well.
  // Without this check, zero allocations could simply mean that the stream hardly ran.
  EXPECT_GT(source.counter.calls.load(), 2u);
  EXPECT_EQ(source.counter.allocations.load(), 0u);
}

TEST_P(PulseStreamFormatTest, RecordsA1kHzSineAtHalfScaleWithoutAllocating) {
  auto sink = load_null_sink(*server, "speakers", std::string("Speakers"));
  ASSERT_TRUE(sink.ok()) << sink.error_text();
  auto player = play_into_sink(*server, "speakers", stereo_sine());
  ASSERT_TRUE(player.ok()) << player.error_text();
  Capture capture;
  auto stream = layer.build_input_stream(input(sink->monitor()), {48000, 2, GetParam()},
                                         capture.callback(GetParam()), [](const std::string&) {});
  ASSERT_TRUE(stream.ok()) << stream.error_text();
  ASSERT_TRUE((*stream)->start().ok());
  // The player and the stream start independently, so the recording may open with silence.
  // signal() skips it and needs no fixed delay.
  auto recorded = capture.signal(kFrames);
  ASSERT_TRUE(recorded) << "no signal within the deadline";
  for (size_t channel = 0; channel < 2; ++channel) {
    const auto samples = deinterleave(*recorded, 2, channel);
    EXPECT_NEAR(typical_amplitude(samples), 0.5, 0.005) << "channel " << channel;
  }
  (*stream)->close();
  // No minimum number of calls is checked here, because signal() could not have succeeded without
  // callbacks delivering samples.
  EXPECT_EQ(capture.counter.allocations.load(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Formats, PulseStreamFormatTest,
                         ::testing::Values(SampleFormat::F32, SampleFormat::I16, SampleFormat::U16),
                         [](const auto& info) { return std::string(format_name(info.param)); });

class PulseDeviceLayerTest : public PulseServerTest {};

TEST_F(PulseDeviceLayerTest, ListsSinksThenSourcesWithNumberedRepeatedDescriptions) {
  // Two sinks share a description, and a third stands between them, so the numbering has to work
  // for repeats that aren't neighbours. The quotes in the third name test that such characters
  // survive the server's property syntax.
  for (auto [name, description] :
       {std::pair{"usb_a", "Speakers (USB Audio)"}, std::pair{"hdmi", "HDMI 'Living room' \"TV\""},
        std::pair{"usb_b", "Speakers (USB Audio)"}}) {
    auto sink = load_null_sink(*server, name, std::string(description));
    ASSERT_TRUE(sink.ok()) << sink.error_text();
  }
  auto devices = layer.list_devices();
  ASSERT_TRUE(devices.ok()) << devices.error_text();
  std::vector<std::string> ids;
  for (const auto& d : *devices) {
    ids.push_back(d.id);
    EXPECT_EQ(d.direction,
              d.id.ends_with(".monitor") ? DeviceDirection::Input : DeviceDirection::Output);
    // `description` carries the server's name for the device, the same as the id. The readable
    // text is in `friendly_name`.
    EXPECT_EQ(d.description, d.id);
  }
  // Sinks come in the order they were loaded, followed by their monitors in the same order. The
  // numbering of repeated names depends on this order.
  EXPECT_EQ(ids, (std::vector<std::string>{"usb_a", "hdmi", "usb_b", "usb_a.monitor",
                                           "hdmi.monitor", "usb_b.monitor"}));
  // The first of two equal names stays as it is and the second gets " (2)".
  EXPECT_EQ(output_device_names(layer),
            (std::vector<std::string>{"Speakers (USB Audio)", "HDMI 'Living room' \"TV\"",
                                      "Speakers (USB Audio) (2)"}));
  EXPECT_EQ(input_device_names(layer),
            (std::vector<std::string>{"Monitor of Speakers (USB Audio)",
                                      "Monitor of HDMI 'Living room' \"TV\"",
                                      "Monitor of Speakers (USB Audio) (2)"}));
  // Looks up the numbered name again: it must lead to the second of the two sinks, or a user's
  // choice between equal names would open the wrong device.
  auto second = find_device_by_name(*devices, DeviceDirection::Output, "Speakers (USB Audio) (2)");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->id, "usb_b");
}

TEST_F(PulseDeviceLayerTest, DefaultsAndTheirConfigurations) {
  // With no sink, PipeWire's pulse server may offer its placeholder
  // "auto_null" ("Dummy Output") as the default; PulseAudio offers none.
  for (auto [direction, placeholder] : {std::pair{DeviceDirection::Output, "auto_null"},
                                        std::pair{DeviceDirection::Input, "auto_null.monitor"}}) {
    const auto none = *layer.default_device(direction);
    // Without PipeWire a default here is a failure. With PipeWire both no default and the
    // placeholder are accepted.
    if (!server->pipewire || !none) {
      EXPECT_EQ(none, std::nullopt);
    } else {
      EXPECT_EQ(none->id, placeholder);
    }
  }
  ASSERT_TRUE(load_null_sink(*server, "mono", std::string("Mono"), {44100, 1, "s16le", {}}).ok());
  ASSERT_TRUE(
      load_null_sink(*server, "surround", std::string("Surround"), {96000, 6, "s32le", {}}).ok());
  // The two defaults belong to different sinks, so a layer that mixed up the directions would
  // return the wrong id.
  ASSERT_TRUE(set_default_sink(*server, "surround").ok());
  ASSERT_TRUE(set_default_source(*server, "mono.monitor").ok());
  auto out = layer.default_device(DeviceDirection::Output);
  ASSERT_TRUE(out.ok() && *out) << (out.ok() ? "none" : out.error_text());
  EXPECT_EQ((*out)->id, "surround");
  EXPECT_EQ((*out)->friendly_name, "Surround");
  EXPECT_EQ((*layer.default_device(DeviceDirection::Input))->id, "mono.monitor");

  struct Case {
    AudioDevice device;
    DeviceDirection direction;
    // Empty where default_config() has to fail.
    std::optional<StreamConfig> config;
  };
  // The rate follows the device, while six channels come down to two and one stays one. The format
  // is F32 although the sinks run in s16le and s32le. The name "mono" fails as an input because it
  // is a sink; its source is "mono.monitor".
  const std::vector<Case> cases = {
      {output("surround"), DeviceDirection::Output, StreamConfig{96000, 2, SampleFormat::F32}},
      {output("mono"), DeviceDirection::Output, StreamConfig{44100, 1, SampleFormat::F32}},
      {input("mono.monitor"), DeviceDirection::Input, StreamConfig{44100, 1, SampleFormat::F32}},
      {output("mono"), DeviceDirection::Input, std::nullopt},
      {output("missing"), DeviceDirection::Output, std::nullopt},
  };
  for (const auto& c : cases) {
    auto config = layer.default_config(c.device, c.direction);
    ASSERT_EQ(config.ok(), c.config.has_value()) << c.device.id;
    if (!c.config) {
      // The error has to name the device, so that the message tells which one could not be used.
      EXPECT_NE(config.error_text().find(c.device.id), std::string::npos) << config.error_text();
      continue;
    }
    EXPECT_EQ(config->sample_rate, c.config->sample_rate) << c.device.id;
    EXPECT_EQ(config->channels, c.config->channels) << c.device.id;
    EXPECT_EQ(config->format, c.config->format) << c.device.id;
  }
}

TEST_F(PulseDeviceLayerTest, BuildRefusesWhatItCannotOpen) {
  ASSERT_TRUE(load_null_sink(*server, "speakers", std::string("Speakers")).ok());
  // The callback takes floats throughout, so the I16 case below differs from it in type alone.
  const std::function<void(float*, size_t)> f32 = [](float*, size_t) {};
  struct Case {
    const char* what;
    AudioDevice device;
    StreamConfig config;
  };
  const std::vector<Case> cases = {
      {"missing device", output("missing"), {48000, 2, SampleFormat::F32}},
      {"input as output", input("speakers.monitor"), {48000, 2, SampleFormat::F32}},
      {"no channels", output("speakers"), {48000, 0, SampleFormat::F32}},
      {"no rate", output("speakers"), {0, 2, SampleFormat::F32}},
      {"format other than the callback's", output("speakers"), {48000, 2, SampleFormat::I16}},
      {"24-bit", output("speakers"), {48000, 2, SampleFormat::I24}},
  };
  // Taken before the first attempt, so a thread left running by any refused build shows in the
  // comparison at the end.
  const size_t threads = thread_count();
  for (const auto& c : cases) {
    auto stream = layer.build_output_stream(c.device, c.config, f32, {});
    EXPECT_FALSE(stream.ok()) << c.what;
  }
  EXPECT_EQ(thread_count(), threads);
}

TEST_F(PulseDeviceLayerTest, ClosedStreamsLeaveNoThreadBehind) {
  auto sink = load_null_sink(*server, "speakers", std::string("Speakers"));
  ASSERT_TRUE(sink.ok()) << sink.error_text();
  // The baseline comes after the sink is loaded and before either stream is built, so the
  // difference belongs to the two streams.
  const size_t before = thread_count();
  SineSource source;
  Capture capture;
  auto out = layer.build_output_stream(output("speakers"), {48000, 2, SampleFormat::F32},
                                       source.callback(SampleFormat::F32), {});
  auto in = layer.build_input_stream(input(sink->monitor()), {48000, 2, SampleFormat::F32},
                                     capture.callback(SampleFormat::F32), {});
  ASSERT_TRUE(out.ok() && in.ok());
  ASSERT_TRUE((*out)->start().ok() && (*in)->start().ok());
  // The input listens to the monitor of the sink the output plays into, so a signal here proves
  // that both streams run.
  ASSERT_TRUE(capture.signal(480)) << "the streams never ran";
  // Each running stream has one thread of its own.
  EXPECT_EQ(thread_count(), before + 2);
  (*out)->close();
  // Destroys a stream that has already been closed, which must work as well as the implicit close
  // on the next line.
  out->reset();
  in->reset();  // destroying closes too
  EXPECT_EQ(thread_count(), before);
  // Read after the input stream is destroyed. The count must stand still during the pause that
  // follows, which shows that no callback comes late.
  const size_t calls = capture.counter.calls;
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(capture.counter.calls.load(), calls);
}

class PulseDeviceGoneTest : public PulseServerTest,
                            public ::testing::WithParamInterface<DeviceDirection> {};

TEST_P(PulseDeviceGoneTest, ReachesTheErrorCallbackOnce) {
  // With another sink present the server could rescue the stream by moving
  // it there; the layer must see the device go instead.
  ASSERT_TRUE(load_null_sink(*server, "speakers", std::string("Speakers")).ok());
  auto sink = load_null_sink(*server, "usb", std::string("USB headset"));
  ASSERT_TRUE(sink.ok()) << sink.error_text();
  std::mutex mutex;
  std::vector<std::string> errors;
  // Runs outside the test's thread, hence the mutex. It holds references to `errors` and `mutex`,
  // which are declared before the stream and so outlive it.
  auto on_error = [&](const std::string& e) {
    std::lock_guard lock(mutex);
    errors.push_back(e);
  };
  SineSource source;
  Capture capture;
  const bool is_output = GetParam() == DeviceDirection::Output;
  auto stream =
      is_output ? layer.build_output_stream(output("usb"), {48000, 2, SampleFormat::F32},
                                            source.callback(SampleFormat::F32), on_error)
                : layer.build_input_stream(input(sink->monitor()), {48000, 2, SampleFormat::F32},
                                           capture.callback(SampleFormat::F32), on_error);
  ASSERT_TRUE(stream.ok()) << stream.error_text();
  ASSERT_TRUE((*stream)->start().ok());
  auto& calls = is_output ? source.counter.calls : capture.counter.calls;
  // Waits until the stream is really running, so that the device disappears in mid-stream and not
  // during start-up.
  ASSERT_TRUE(eventually([&] { return calls > 2; }));

  // Unloading the module removes the sink together with its monitor, so the same step serves both
  // directions.
  ASSERT_TRUE(unload_module(*server, sink->module).ok());
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(mutex);
    return !errors.empty();
  }));
  // A stream that has lost its device can't be started again; a new one has to be built.
  EXPECT_FALSE((*stream)->start().ok());
  // Ends the stream before the errors are counted, so a second report can't arrive after the
  // check. The lock is taken afterwards, because a callback waiting for the mutex could hold up
  // the destruction.
  stream->reset();
  std::lock_guard lock(mutex);
  ASSERT_EQ(errors.size(), 1u);
  // An input is known by its source, so its message must contain "usb.monitor", while an output's
  // must contain "usb".
  EXPECT_NE(errors[0].find(is_output ? "usb" : "usb.monitor"), std::string::npos) << errors[0];
}

INSTANTIATE_TEST_SUITE_P(Directions, PulseDeviceGoneTest,
                         ::testing::Values(DeviceDirection::Output, DeviceDirection::Input),
                         [](const auto& info) {
                           return std::string(info.param == DeviceDirection::Output ? "Output"
                                                                                    : "Input");
                         });

TEST_F(PulseDeviceLayerTest, ALostServerReachesTheErrorCallback) {
  ASSERT_TRUE(load_null_sink(*server, "speakers", std::string("Speakers")).ok());
  std::atomic<int> errors{0};
  SineSource source;
  auto stream = layer.build_output_stream(output("speakers"), {48000, 2, SampleFormat::F32},
                                          source.callback(SampleFormat::F32),
                                          [&](const std::string&) { ++errors; });
  ASSERT_TRUE(stream.ok()) << stream.error_text();
  ASSERT_TRUE((*stream)->start().ok());
  stop_pulse_server(*server);
  EXPECT_TRUE(eventually([&] { return errors > 0; }));
  // Destroyed before the exact count is compared, so a repeated report from the closing stream
  // would be noticed too.
  stream->reset();
  EXPECT_EQ(errors.load(), 1);
  EXPECT_FALSE(layer.list_devices().ok());
}

TEST_F(PulseDeviceLayerTest, AHungServerTimesOutInsteadOfBlocking) {
  ASSERT_TRUE(load_null_sink(*server, "speakers", std::string("Speakers")).ok());
  // A separate layer with a short timeout keeps the test quick, as two calls have to run into the
  // limit.
  platform::PulseLayerOptions options;
  options.server = server->address();
  options.timeout = std::chrono::milliseconds(200);
  auto hung = platform::make_pulse_device_layer(options);
  // SIGSTOP freezes the server but leaves its sockets open. No disconnect is reported, so the
  // timeout is what has to end the calls.
  ASSERT_EQ(kill(server->pid, SIGSTOP), 0);
  auto listed = hung.list_devices();
  auto built =
      hung.build_output_stream(output("speakers"), {48000, 2, SampleFormat::F32},
                               std::function<void(float*, size_t)>([](float*, size_t) {}), {});
  // Resumes the server before the assertions, since a failed ASSERT leaves the test at once and
  // the server would stay frozen.
  kill(server->pid, SIGCONT);
  ASSERT_FALSE(listed.ok());
  EXPECT_NE(listed.error_text().find("200 ms"), std::string::npos) << listed.error_text();
  EXPECT_FALSE(built.ok());
  // The same layer object must work again once the server answers: a timeout is not a lasting
  // failure.
  EXPECT_TRUE(hung.list_devices().ok());
}

TEST_F(PulseDeviceLayerTest, OutputVolumeIsTheSinkVolumeScalar) {
  ASSERT_TRUE(load_null_sink(*server, "speakers", std::string("Speakers")).ok());
  struct Case {
    float set;
    float read;
  };
  // 1.7 is accepted but reads back as 1.0, so setting limits the value instead of refusing it. The
  // last case shows that a lower volume still takes effect afterwards.
  for (const auto& c : {Case{0.5f, 0.5f}, Case{0.0f, 0.0f}, Case{1.7f, 1.0f}, Case{0.25f, 0.25f}}) {
    ASSERT_TRUE(layer.set_output_volume(output("speakers"), c.set).ok()) << c.set;
    auto volume = layer.output_volume(output("speakers"));
    ASSERT_TRUE(volume.ok()) << volume.error_text();
    // PulseAudio counts volume in steps of 1/65536 of full volume, so a value may be off by one
    // step after rounding.
    EXPECT_NEAR(*volume, c.read, 1.0 / 65536.0) << c.set;
  }
  // Volume belongs to sinks, so a monitor source is refused even though the device exists.
  EXPECT_FALSE(layer.set_output_volume(input("speakers.monitor"), 0.5f).ok());
  EXPECT_FALSE(layer.output_volume(output("missing")).ok());
}

TEST_F(PulseDeviceLayerTest, CaptureAtAnotherRateIsResampledByTheServer) {
  // Capture opens at the output's rate whatever the input device runs at.
  auto sink = load_null_sink(*server, "cd", std::string("CD player"), {44100, 2, "s16le", {}});
  ASSERT_TRUE(sink.ok()) << sink.error_text();
  PlayOptions at_44k;
  // Must match the rate the sine was made for, so that the sink carries a true 1 kHz tone.
  at_44k.rate = 44100;
  auto player = play_into_sink(*server, "cd", stereo_sine(44100.0), at_44k);
  ASSERT_TRUE(player.ok()) << player.error_text();
  Capture capture;
  auto stream = layer.build_input_stream(input(sink->monitor()), {48000, 2, SampleFormat::F32},
                                         capture.callback(SampleFormat::F32), {});
  ASSERT_TRUE(stream.ok()) << stream.error_text();
  ASSERT_TRUE((*stream)->start().ok());
  auto recorded = capture.signal(kFrames);
  ASSERT_TRUE(recorded) << "no signal within the deadline";
  // Also checks the pitch. If 44.1 kHz samples arrived unconverted, the tone would measure as 1000
  // * 48000 / 44100 ≈ 1088 Hz, and its amplitude at 1 kHz would be far below 0.5.
  EXPECT_NEAR(typical_amplitude(deinterleave(*recorded, 2, 0)), 0.5, 0.005);
}

TEST_F(PulseDeviceLayerTest, TheVirtualCableIsFoundAndCarriesWhatIsPlayedIntoIt) {
  ASSERT_TRUE(load_null_sink(*server, "speakers", std::string("Speakers")).ok());
  auto cable = load_virtual_cable(*server);
  ASSERT_TRUE(cable.ok()) << cable.error_text();
  auto outputs = output_device_names(layer);
  // The cable must appear under the same name among the outputs and the inputs, since programs
  // play into one end and record from the other.
  EXPECT_NE(std::find(outputs.begin(), outputs.end(), "Ondara Audio"), outputs.end());
  auto inputs = input_device_names(layer);
  EXPECT_NE(std::find(inputs.begin(), inputs.end(), "Ondara Audio"), inputs.end());

  // The device found is passed on to build_input_stream() unchanged, so the search has to return
  // something that can be opened. The ordinary sink loaded above gives it a wrong device to avoid.
  auto found = find_virtual_input_device(layer);
  ASSERT_TRUE(found);
  auto player = play_into_sink(*server, cable->sink.name, stereo_sine());
  ASSERT_TRUE(player.ok()) << player.error_text();
  Capture capture;
  auto stream = layer.build_input_stream(*found, {48000, 2, SampleFormat::F32},
                                         capture.callback(SampleFormat::F32), {});
  ASSERT_TRUE(stream.ok()) << stream.error_text();
  ASSERT_TRUE((*stream)->start().ok());
  auto recorded = capture.signal(kFrames);
  ASSERT_TRUE(recorded) << "nothing arrived from " << found->id;
  EXPECT_NEAR(typical_amplitude(deinterleave(*recorded, 2, 0)), 0.5, 0.005);
}

TEST_F(PulseDeviceLayerTest, EachDeviceNamesTheOutputItCarriesAndWhetherItIsVirtual) {
  // A real-looking sink, an equaliser remapped over it and the cable.
  ASSERT_TRUE(load_null_sink(*server, "speakers", std::string("Speakers"),
                             {.properties = "device.bus=usb"})
                  .ok());
  // The remapped sink has no hardware of its own and passes its sound on to "speakers", which
  // makes it virtual with another sink behind it.
  ASSERT_TRUE(load_module(*server, "module-remap-sink",
                          "sink_name=speakers_eq master=speakers " +
                              module_argument("sink_properties",
                                              property_list("device.description", "Speakers EQ")))
                  .ok());
  auto cable = load_virtual_cable(*server);
  ASSERT_TRUE(cable.ok()) << cable.error_text();
  auto devices = layer.list_devices();
  ASSERT_TRUE(devices.ok()) << devices.error_text();
  std::map<std::string, std::pair<std::optional<std::string>, bool>> seen;
  // Indexed by id, so the checks below don't depend on the order of the list.
  for (const auto& d : *devices) seen[d.id] = {d.sink_behind, d.is_virtual};
  using Seen = std::pair<std::optional<std::string>, bool>;
  // A missing id would give an empty sink and false from operator[], which equals none of the
  // expected pairs, so an unlisted device fails here too.
  EXPECT_EQ(seen["speakers"], Seen("speakers", false));
  // A virtual sink reports the output it feeds, while the cable below feeds none and reports
  // itself.
  EXPECT_EQ(seen["speakers_eq"], Seen("speakers", true));
  EXPECT_EQ(seen["ondara_cable"], Seen("ondara_cable", true));
  EXPECT_EQ(seen["speakers.monitor"], Seen("speakers", false));
  // The cable's source leads back to the cable's sink, just as a monitor leads to the sink it
  // listens to.
  EXPECT_EQ(seen[cable->source], Seen("ondara_cable", true));
}

}  // namespace
}  // namespace ondara::test
