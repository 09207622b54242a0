/*
 * Tests work on both sides of a simulated audio system: they open streams through the layer as an
 * application would, and play the hardware through free functions that pump, push, remove devices
 * or inject failures. Both sides share one SimulatedAudio, so a change on the hardware side shows
 * in the next layer call. A stream has to be built and then started before a pump reaches its
 * callback; closing or destroying it, or removing its device, ends that. Samples cross the
 * hardware side as floats and are converted to the stream's own type.
 */
#include "platform/audio/simulated_device_layer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "support/alloc_counter.h"

namespace ondara::platform {
namespace {

constexpr auto kOut = DeviceDirection::Output;
constexpr auto kIn = DeviceDirection::Input;

// Names stay empty because id and direction are enough to find a device. The direction matters:
// "mic" looked up as an output is not found.
AudioDevice ref(const std::string& id, DeviceDirection direction) {
  return AudioDevice{id, direction, {}, {}};
}

// audio must be declared before layer, which is built from it. Tests keep using audio directly to
// act as the hardware.
struct SimulatedLayerTest : ::testing::Test {
  std::shared_ptr<SimulatedAudio> audio = make_simulated_audio();
  AudioDeviceLayer layer = make_simulated_device_layer(audio);

  // The order matters: the first output and the first input added become the defaults. Each device
  // brings a different format, and the I24 of "odd" is one that no callback type can carry.
  void SetUp() override {
    add_device(*audio, {"spk", kOut, "Speakers", "spk-desc", {48000, 2, SampleFormat::F32}});
    add_device(*audio, {"mic", kIn, "Mic", {}, {44100, 1, SampleFormat::I16}});
    add_device(*audio, {"odd", kOut, "Odd", {}, {96000, 6, SampleFormat::I24}});
    add_device(*audio, {"usb", kOut, "USB", {}, {48000, 2, SampleFormat::U16}});
  }

  // Returns a started stream. The caller must keep the pointer, since destroying it closes the
  // stream. The callback's sample type has to fit the device's own format: float for "spk",
  // uint16_t for "usb".
  AudioStreamPtr open_output(const std::string& id, OutputCallback callback,
                             StreamErrorCallback on_error = {}) {
    auto config = layer.default_config(ref(id, kOut), kOut);
    // EXPECT is used because the ASSERT macros return without a value and do not compile in a
    // function that returns one.
    EXPECT_TRUE(config.ok());
    auto stream =
        layer.build_output_stream(ref(id, kOut), *config, std::move(callback), std::move(on_error));
    EXPECT_TRUE(stream.ok()) << stream.error_text();
    EXPECT_TRUE((*stream)->start().ok());
    return std::move(*stream);
  }
};

// Writes 1, 2, 3, … into the buffer, continuing across calls.
std::function<void(float*, size_t)> counting_output(std::shared_ptr<int> next) {
  // n counts samples, not frames: two stereo frames advance the counter by 4. The counter is
  // shared, so a test can read afterwards how far the callback got.
  return [next](float* out, size_t n) {
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<float>((*next)++);
  };
}

TEST_F(SimulatedLayerTest, ListsDevicesInOrderWithDefaultsAndConfigsAsGiven) {
  auto devices = layer.list_devices();
  ASSERT_TRUE(devices.ok());
  ASSERT_EQ(devices->size(), 4u);
  EXPECT_EQ((*devices)[0].friendly_name, "Speakers");
  EXPECT_EQ((*devices)[0].description, "spk-desc");
  EXPECT_EQ((*devices)[1].direction, kIn);

  EXPECT_EQ((*layer.default_device(kOut))->id, "spk");
  EXPECT_EQ((*layer.default_device(kIn))->id, "mic");
  set_default_device(*audio, kOut, "usb");
  EXPECT_EQ((*layer.default_device(kOut))->id, "usb");
  remove_device(*audio, "usb");
  // Removing the default leaves no default, even though "spk" is still present. That is a
  // successful answer holding nullopt, not an error.
  EXPECT_EQ(*layer.default_device(kOut), std::nullopt);
  set_default_device(*audio, kIn, std::nullopt);
  EXPECT_EQ(*layer.default_device(kIn), std::nullopt);

  // The configuration is reported as the device has it, including a format that
  // build_output_stream will refuse.
  auto odd = layer.default_config(ref("odd", kOut), kOut);
  ASSERT_TRUE(odd.ok());
  EXPECT_EQ(odd->format, SampleFormat::I24);
  EXPECT_EQ(odd->channels, 6);
  EXPECT_FALSE(layer.default_config(ref("mic", kIn), kOut).ok());
  EXPECT_FALSE(layer.default_config(ref("gone", kOut), kOut).ok());
}

TEST_F(SimulatedLayerTest, OperationsFailOnDemand) {
  struct Case {
    SimulatedOp op;
    std::optional<std::string> device;
  };
  const std::function<void(float*, size_t)> silent = [](float*, size_t) {};
  // Each check answers the error text of one operation on "spk", or "" on success.
  auto text_of = [&](SimulatedOp op) -> std::string {
    switch (op) {
      case SimulatedOp::List: {
        auto r = layer.list_devices();
        return r ? "" : r.error_text();
      }
      case SimulatedOp::Default: {
        auto r = layer.default_device(kOut);
        return r ? "" : r.error_text();
      }
      case SimulatedOp::Config: {
        auto r = layer.default_config(ref("spk", kOut), kOut);
        return r ? "" : r.error_text();
      }
      case SimulatedOp::Build: {
        // The configuration is written out rather than asked for, so a failure set for Config
        // could not show up here.
        auto r =
            layer.build_output_stream(ref("spk", kOut), {48000, 2, SampleFormat::F32}, silent, {});
        return r ? "" : r.error_text();
      }
      case SimulatedOp::Start: {
        auto r =
            layer.build_output_stream(ref("spk", kOut), {48000, 2, SampleFormat::F32}, silent, {});
        // The prefix keeps a failed build from passing as the expected start failure, as the texts
        // are compared whole.
        if (!r) return "build: " + r.error_text();
        auto s = (*r)->start();
        return s ? "" : s.error_text();
      }
      case SimulatedOp::Volume: {
        auto r = layer.set_output_volume(ref("spk", kOut), 0.5f);
        return r ? "" : r.error_text();
      }
    }
    // Reached only for an operation without a case above; the text matches no expectation, so such
    // an entry fails.
    return "?";
  };
  // Config appears twice: a failure without a device must hit "spk" as well as one bound to "spk".
  const std::vector<Case> cases = {
      {SimulatedOp::List, {}},      {SimulatedOp::Default, {}},  {SimulatedOp::Config, {}},
      {SimulatedOp::Config, "spk"}, {SimulatedOp::Build, "spk"}, {SimulatedOp::Start, "spk"},
      {SimulatedOp::Volume, {}},
  };
  for (const auto& c : cases) {
    const int index = static_cast<int>(c.op);
    // The operation's number is part of the text, so an error raised by another operation would
    // not match.
    fail_operation(*audio, c.op, "failure " + std::to_string(index), c.device);
    EXPECT_EQ(text_of(c.op), "failure " + std::to_string(index)) << index;
    // Clearing must bring the operation back, and it keeps this failure out of the next case.
    clear_failures(*audio);
    EXPECT_EQ(text_of(c.op), "") << index;
  }
  // A failure bound to another device leaves this one alone.
  fail_operation(*audio, SimulatedOp::Build, "usb broken", "usb");
  EXPECT_EQ(text_of(SimulatedOp::Build), "");
}

TEST_F(SimulatedLayerTest, StreamsRefuseFormatsTheyCannotCarry) {
  const std::function<void(float*, size_t)> f32 = [](float*, size_t) {};
  // The device reports 24-bit integers: no callback type matches.
  EXPECT_FALSE(
      layer.build_output_stream(ref("odd", kOut), {96000, 6, SampleFormat::I24}, f32, {}).ok());
  // A float callback with a configuration that says 16-bit.
  EXPECT_FALSE(
      layer.build_output_stream(ref("usb", kOut), {48000, 2, SampleFormat::U16}, f32, {}).ok());
  // Callback and format agree here, so the zero channel count is the only ground for refusal.
  EXPECT_FALSE(
      layer.build_output_stream(ref("spk", kOut), {48000, 0, SampleFormat::F32}, f32, {}).ok());
  // "mic" exists, but only as an input.
  EXPECT_FALSE(
      layer.build_output_stream(ref("mic", kOut), {48000, 2, SampleFormat::F32}, f32, {}).ok());
  // Refused builds are not counted.
  EXPECT_EQ(streams_built(*audio), 0u);
}

TEST_F(SimulatedLayerTest, PumpRunsTheCallbackOnlyBetweenStartAndClose) {
  auto next = std::make_shared<int>(1);
  auto built = layer.build_output_stream(ref("spk", kOut), {48000, 2, SampleFormat::F32},
                                         counting_output(next), {});
  ASSERT_TRUE(built.ok());
  // The callback must not have run either: the first successful pump below still starts at 1.
  EXPECT_FALSE(pump_output(*audio, "spk", 2).ok());  // not started
  ASSERT_TRUE((*built)->start().ok());
  // Two frames of two channels give four samples, and the next single frame carries on at 5.
  EXPECT_EQ(*pump_output(*audio, "spk", 2), (std::vector<float>{1, 2, 3, 4}));
  EXPECT_EQ(*pump_output(*audio, "spk", 1), (std::vector<float>{5, 6}));
  // Three samples are one and a half stereo frames.
  std::vector<float> odd(3);
  EXPECT_FALSE(pump_output(*audio, "spk", std::span(odd)).ok());  // not whole frames
  // The size is right this time, but the sample type differs from the stream's F32.
  std::vector<int16_t> wrong(4);
  EXPECT_FALSE(pump_output(*audio, "spk", std::span(wrong)).ok());
  EXPECT_EQ(open_streams(*audio).size(), 1u);
  // Resets the stream pointer held inside the result, which destroys the stream and so closes it.
  built->reset();
  EXPECT_TRUE(open_streams(*audio).empty());
  EXPECT_FALSE(pump_output(*audio, "spk", 2).ok());
  // Six samples were delivered, taking the counter from 1 to 7. The four refused pumps did not run
  // the callback.
  EXPECT_EQ(*next, 7);
}

TEST_F(SimulatedLayerTest, PumpAnswersIntegerSamplesAsFloats) {
  // The sample count is ignored and four values are written, which fits only because two stereo
  // frames are pumped.
  auto stream = open_output("usb", std::function<void(uint16_t*, size_t)>([](uint16_t* o, size_t) {
                              o[0] = 0;
                              o[1] = 32768;
                              o[2] = 49152;
                              o[3] = 65535;
                            }));
  // Each value is (sample - 32768) / 32768: 49152 gives 16384 / 32768 = 0.5, and 65535 stays just
  // below 1.
  EXPECT_EQ(*pump_output(*audio, "usb", 2),
            (std::vector<float>{-1.0f, 0.0f, 0.5f, 32767.0f / 32768.0f}));
}

TEST_F(SimulatedLayerTest, PushConvertsFloatsToTheStreamsIntegerType) {
  std::vector<int16_t> got;
  auto built =
      layer.build_input_stream(ref("mic", kIn), {44100, 1, SampleFormat::I16},
                               std::function<void(const int16_t*, size_t)>(
                                   [&got](const int16_t* in, size_t n) { got.assign(in, in + n); }),
                               {});
  ASSERT_TRUE(built.ok());
  ASSERT_TRUE((*built)->start().ok());
  const std::vector<float> in = {0.0f, 0.5f, -1.0f, 2.0f, -2.0f};
  ASSERT_TRUE(push_input(*audio, "mic", std::span<const float>(in)).ok());
  // Values are limited to -1..1 and scaled by 32767: 0.5 gives 16383.5, rounded to 16384, and both
  // -1 and -2 give -32767. -32768 is not produced, which keeps the range symmetric.
  EXPECT_EQ(got, (std::vector<int16_t>{0, 16384, -32767, 32767, -32767}));
}

TEST_F(SimulatedLayerTest, NewestStartedStreamOfADeviceIsPumped) {
  // The different starting numbers show which stream's callback ran.
  auto first = std::make_shared<int>(100);
  auto second = std::make_shared<int>(200);
  auto a = open_output("spk", counting_output(first));
  auto b = open_output("spk", counting_output(second));
  EXPECT_EQ(*pump_output(*audio, "spk", 1), (std::vector<float>{200, 201}));
  b.reset();
  // The older stream takes over and starts at 100, so it was not run while the newer one was open.
  EXPECT_EQ(*pump_output(*audio, "spk", 1), (std::vector<float>{100, 101}));
}

TEST_F(SimulatedLayerTest, DeviceRemovalFailsItsStreamsOnce) {
  // Declared before the stream because the error callback refers to it. It is read right after the
  // removal, so the report has to arrive before remove_device returns.
  std::vector<std::string> errors;
  auto stream = open_output("spk", counting_output(std::make_shared<int>(0)),
                            [&errors](const std::string& e) { errors.push_back(e); });
  auto other = open_output("usb", std::function<void(uint16_t*, size_t)>([](uint16_t*, size_t) {}));
  remove_device(*audio, "spk");
  // The stream has already failed, so this second failure must not reach its callback.
  fail_streams(*audio, "spk", "again");
  EXPECT_EQ(errors, (std::vector<std::string>{"device 'spk' was removed"}));
  EXPECT_FALSE(pump_output(*audio, "spk", 1).ok());
  // A stream that lost its device cannot be started again.
  EXPECT_FALSE(stream->start().ok());
  EXPECT_TRUE(pump_output(*audio, "usb", 1).ok());
}

TEST_F(SimulatedLayerTest, CloseWaitsForARunningCallback) {
  // The callback raises entered and then spins until release, which holds it open while another
  // thread closes the stream.
  std::atomic<bool> entered{false}, release{false}, closed{false};
  auto stream = open_output("spk", std::function<void(float*, size_t)>([&](float*, size_t) {
                              entered = true;
                              while (!release) std::this_thread::yield();
                            }));
  // Needs its own thread, because the pump does not return while the callback spins.
  std::thread pump([this] { (void)pump_output(*audio, "spk", 1); });
  while (!entered) std::this_thread::yield();
  std::thread closer([&] {
    stream->close();
    closed = true;
  });
  // Gives close() time to return wrongly. A slow machine can at worst hide a fault: if the closer
  // has not run yet, closed is still false and the check passes.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // EXPECT rather than ASSERT: leaving the test here would destroy two joinable threads and end
  // the program.
  EXPECT_FALSE(closed.load());
  // Must come before the joins, since both threads wait for the callback to finish.
  release = true;
  pump.join();
  closer.join();
  EXPECT_TRUE(closed.load());
}

TEST_F(SimulatedLayerTest, PumpingIntoACallersBufferDoesNotAllocate) {
  auto stream = open_output("spk", counting_output(std::make_shared<int>(0)));
  std::vector<float> buffer(256 * 2);
  // A first pump outside the counted scope, so that one-time allocations do not count; the rule is
  // about steady running.
  ASSERT_TRUE(pump_output(*audio, "spk", std::span(buffer)).ok());
  test::AllocationScope scope;
  // The result object and the assertion fall inside the scope too, so they must not allocate
  // either.
  ASSERT_TRUE(pump_output(*audio, "spk", std::span(buffer)).ok());
  EXPECT_EQ(scope.count(), 0u);
}

TEST_F(SimulatedLayerTest, VolumeIsClampedAndOnlyForOutputs) {
  EXPECT_EQ(*layer.output_volume(ref("spk", kOut)), 1.0f);
  ASSERT_TRUE(layer.set_output_volume(ref("spk", kOut), 0.25f).ok());
  EXPECT_EQ(*layer.output_volume(ref("spk", kOut)), 0.25f);
  ASSERT_TRUE(layer.set_output_volume(ref("spk", kOut), 3.0f).ok());
  // Read from the simulated device rather than through the layer, so it shows that the limited
  // value was stored.
  EXPECT_EQ(device_volume(*audio, "spk"), 1.0f);
  // NaN compares false with both bounds and would slip through a plain clamp, so it needs its own
  // refusal.
  EXPECT_FALSE(layer.set_output_volume(ref("spk", kOut), std::nanf("")).ok());
  EXPECT_FALSE(layer.set_output_volume(ref("mic", kIn), 0.5f).ok());
}

}  // namespace
}  // namespace ondara::platform
