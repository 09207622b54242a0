#pragma once
// The audio device layer: devices, their default configuration and streams
// with data callbacks. A plain struct of closures with two makers: the real
// PulseAudio one (pulse_device_layer.h) and an in-memory simulation that tests
// drive buffer by buffer (simulated_device_layer.h). The engine never knows
// which one it holds.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "util/result.h"

namespace ondara::platform {

enum class DeviceDirection : uint8_t { Output, Input };

// What the device reports. The engine plays only the first three; the others
// are reported as they are so that callers can refuse them.
enum class SampleFormat : uint8_t { F32, I16, U16, I24, I32, U8, Other };

struct AudioDevice {
  std::string id;  // the layer's own identity (PulseAudio: sink or source name)
  DeviceDirection direction = DeviceDirection::Output;
  std::optional<std::string> friendly_name;  // PulseAudio: the description
  std::optional<std::string> description;    // PulseAudio: the name
  // The output whose playback the device finally carries, following remaps
  // and filters to their master: an output's own id (or its master's); for
  // an input that records an output (a monitor, or a filter over one), that
  // output's. None for an input that records no output (a microphone).
  std::optional<std::string> sink_behind{};
  // No hardware behind it: null sinks, remaps, effects.
  bool is_virtual = false;
};

struct StreamConfig {
  uint32_t sample_rate = 48000;
  uint16_t channels = 2;
  SampleFormat format = SampleFormat::F32;
};

// Data callbacks get interleaved samples: `samples` = frames × channels.
// They run on the stream's own thread and must not allocate or block.
using OutputCallback = std::variant<std::function<void(float*, size_t)>,
                                    std::function<void(int16_t*, size_t)>,
                                    std::function<void(uint16_t*, size_t)>>;
using InputCallback = std::variant<std::function<void(const float*, size_t)>,
                                   std::function<void(const int16_t*, size_t)>,
                                   std::function<void(const uint16_t*, size_t)>>;
// Called from the stream's thread when the stream fails (device gone, server
// lost). Must be cheap and must not block.
using StreamErrorCallback = std::function<void(const std::string&)>;

// An open stream. Destroying it stops and closes the stream and waits until
// no callback of it runs any more.
struct AudioStream {
  std::function<Result<void>()> start;
  std::function<void()> close;  // idempotent; waits for the stream's callbacks
  AudioStream() = default;
  AudioStream(const AudioStream&) = delete;
  AudioStream& operator=(const AudioStream&) = delete;
  ~AudioStream() {
    if (close) close();
  }
};
using AudioStreamPtr = std::unique_ptr<AudioStream>;

struct AudioDeviceLayer {
  // Every active device of both directions, in the layer's own order.
  std::function<Result<std::vector<AudioDevice>>()> list_devices;
  // The system default device of a direction; none when there is none.
  std::function<Result<std::optional<AudioDevice>>(DeviceDirection)> default_device;
  // The device's default configuration for the direction asked; fails for a
  // device of the other direction.
  std::function<Result<StreamConfig>(const AudioDevice&, DeviceDirection)> default_config;
  std::function<Result<AudioStreamPtr>(const AudioDevice&, const StreamConfig&, OutputCallback,
                                       StreamErrorCallback)>
      build_output_stream;
  std::function<Result<AudioStreamPtr>(const AudioDevice&, const StreamConfig&, InputCallback,
                                       StreamErrorCallback)>
      build_input_stream;
  // Output device volume as a linear scalar 0…1 (PulseAudio: sink volume /
  // PA_VOLUME_NORM).
  std::function<Result<void>(const AudioDevice&, float)> set_output_volume;
  std::function<Result<float>(const AudioDevice&)> output_volume;
};

}  // namespace ondara::platform
