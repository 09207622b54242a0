/*
 * Goes from a request to a running output stream: choose the device, read its default
 * configuration, prepare the engine for that rate and channel count, then build and start a stream
 * whose callback renders in the device's sample format. A failing step returns its error at once.
 */
#include "audio/engine/output_stream.h"

#include <variant>

#include "audio/engine/rate_preparation.h"
#include "audio/engine/stream_callbacks.h"

namespace ondara {
namespace {

using platform::AudioDevice;
using platform::DeviceDirection;
using platform::SampleFormat;

// Wraps the target in a callback of the matching sample type; the lambda owns it, so it lives as
// long as the callback. Formats not listed give nullopt, which the caller reports as an error.
std::optional<platform::OutputCallback> output_callback_for(SampleFormat format,
                                                            OutputTarget target) {
  switch (format) {
    case SampleFormat::F32:
      return platform::OutputCallback{std::function<void(float*, size_t)>(
          [t = std::move(target)](float* b, size_t n) { render_output_block(t, b, n); })};
    case SampleFormat::I16:
      return platform::OutputCallback{std::function<void(int16_t*, size_t)>(
          [t = std::move(target)](int16_t* b, size_t n) { render_output_block(t, b, n); })};
    case SampleFormat::U16:
      return platform::OutputCallback{std::function<void(uint16_t*, size_t)>(
          [t = std::move(target)](uint16_t* b, size_t n) { render_output_block(t, b, n); })};
    default:
      return std::nullopt;
  }
}

}  // namespace

Result<OpenedOutput> open_output_stream(const platform::AudioDeviceLayer& devices,
                                        const EngineHandle& engine, const OutputRequest& request) {
  auto choice = choose_output(devices, request);
  if (!choice) return choice.error();
  OpenedOutput opened{nullptr, std::nullopt, choice->preferred, choice->note};
  // Playing nothing is a success: the stream stays null and the note says why.
  if (!choice->device) return opened;
  const AudioDevice& device = *choice->device;
  opened.device_id = device.id;
  auto config = devices.default_config(device, DeviceDirection::Output);
  if (!config) return config.error();

  const float rate = static_cast<float>(config->sample_rate);
  const uint64_t channels = config->channels;
  // Has to come before start(), after which the callback may render from this state.
  prepare_for_output(*engine, rate, channels);

  auto callback = output_callback_for(config->format, OutputTarget{engine, channels, rate});
  if (!callback) return make_error("unsupported output sample format");
  auto stream =
      devices.build_output_stream(device, *config, std::move(*callback), on_output_stream_error);
  if (!stream) return stream.error();
  if (auto started = (*stream)->start(); !started) return started.error();
  // Handed over only once started, so a non-null stream in the result has been started
  // successfully.
  opened.stream = std::move(*stream);
  return opened;
}

}  // namespace ondara
