#pragma once
// An in-memory audio device layer for tests. Devices have any name, rate,
// channel count and sample format; operations fail on demand; streams run
// only when the test pumps them, on the test's own thread, so every buffer
// is deterministic.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/audio/device_layer.h"
#include "util/result.h"

namespace ondara::platform {

struct SimulatedDevice {
  std::string id;
  DeviceDirection direction = DeviceDirection::Output;
  std::optional<std::string> friendly_name;
  std::optional<std::string> description;
  // Reported as is by default_config, whatever the format.
  StreamConfig config{48000, 2, SampleFormat::F32};
  // For an output none means its own id; for an input none records nothing.
  std::optional<std::string> sink_behind{};
  bool is_virtual = false;
};

// The shared state behind one or more layers made from it.
struct SimulatedAudio;
std::shared_ptr<SimulatedAudio> make_simulated_audio();
AudioDeviceLayer make_simulated_device_layer(std::shared_ptr<SimulatedAudio> audio);

// Devices are listed in the order they were added. The first device of a
// direction becomes that direction's default unless one is set.
void add_device(SimulatedAudio& audio, SimulatedDevice device);
// Removes the device; its open streams fail as if the device were unplugged.
void remove_device(SimulatedAudio& audio, std::string_view id);
// none = no default device for the direction.
void set_default_device(SimulatedAudio& audio, DeviceDirection direction,
                        std::optional<std::string> id);

enum class SimulatedOp : uint8_t { List, Default, Config, Build, Start, Volume };
// Every later call of `op` fails with `text` until cleared; with a device id,
// only calls about that device (List and Default ignore the id).
void fail_operation(SimulatedAudio& audio, SimulatedOp op, std::string text,
                    std::optional<std::string> device_id = {});
void clear_failures(SimulatedAudio& audio);

// Fails every open stream of the device: its error callback runs (on the
// caller's thread) with `text`, and pumping it fails from then on.
void fail_streams(SimulatedAudio& audio, std::string_view device_id, std::string text);

struct SimulatedStreamInfo {
  uint64_t serial = 0;  // in order of building
  std::string device_id;
  DeviceDirection direction = DeviceDirection::Output;
  StreamConfig config;
  bool started = false;
  bool failed = false;
};
// Streams built and not yet closed, oldest first.
std::vector<SimulatedStreamInfo> open_streams(const SimulatedAudio& audio);
// Streams built so far, closed ones included.
uint64_t streams_built(const SimulatedAudio& audio);

// Runs the data callback of the newest started stream on the device once,
// for `out.size()` samples (whole frames), into the caller's buffer. The
// buffer type must be the stream's sample type. Allocates nothing on success.
Result<void> pump_output(SimulatedAudio& audio, std::string_view device_id, std::span<float> out);
Result<void> pump_output(SimulatedAudio& audio, std::string_view device_id, std::span<int16_t> out);
Result<void> pump_output(SimulatedAudio& audio, std::string_view device_id,
                         std::span<uint16_t> out);
// The same for `frames` frames, answered as floats whatever the stream's type
// (i16: s / 32768, u16: (s − 32768) / 32768).
Result<std::vector<float>> pump_output(SimulatedAudio& audio, std::string_view device_id,
                                       size_t frames);

// Hands captured samples (whole frames) to the data callback of the newest
// started input stream on the device. A float span given to an i16 or u16
// stream is converted (clamped, ×32767) first.
Result<void> push_input(SimulatedAudio& audio, std::string_view device_id,
                        std::span<const float> samples);
Result<void> push_input(SimulatedAudio& audio, std::string_view device_id,
                        std::span<const int16_t> samples);
Result<void> push_input(SimulatedAudio& audio, std::string_view device_id,
                        std::span<const uint16_t> samples);

// The output volume last set (1.0 until set).
float device_volume(const SimulatedAudio& audio, std::string_view device_id);

}  // namespace ondara::platform
