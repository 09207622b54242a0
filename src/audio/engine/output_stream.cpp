#include "audio/engine/output_stream.h"

#include <variant>

#include "audio/engine/device_names.h"
#include "audio/engine/rate_preparation.h"
#include "audio/engine/stream_callbacks.h"
#include "util/log.h"

namespace ondara {
namespace {

using platform::AudioDevice;
using platform::DeviceDirection;
using platform::SampleFormat;

Result<AudioDevice> choose_output_device(const platform::AudioDeviceLayer& devices,
                                         const std::optional<std::string>& name) {
  if (name) {
    auto listed = devices.list_devices();
    if (!listed) return listed.error();
    if (auto found = find_device_by_name(*listed, DeviceDirection::Output, *name)) return *found;
    log_line("[ondara] pinned output '" + *name + "' not found, using system default");
  }
  auto fallback = devices.default_device(DeviceDirection::Output);
  if (!fallback) return fallback.error();
  if (!*fallback) {
    if (name) {
      return make_error("output device '" + *name + "' not found and no default output available");
    }
    return make_error("no default output device");
  }
  return **fallback;
}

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

Result<platform::AudioStreamPtr> open_output_stream(const platform::AudioDeviceLayer& devices,
                                                    const EngineHandle& engine,
                                                    const std::optional<std::string>& output_name) {
  auto device = choose_output_device(devices, output_name);
  if (!device) return device.error();
  auto config = devices.default_config(*device, DeviceDirection::Output);
  if (!config) return config.error();

  const float rate = static_cast<float>(config->sample_rate);
  const uint64_t channels = config->channels;
  prepare_for_output(*engine, rate, channels);

  auto callback = output_callback_for(config->format, OutputTarget{engine, channels, rate});
  if (!callback) return make_error("unsupported output sample format");
  auto stream =
      devices.build_output_stream(*device, *config, std::move(*callback), on_output_stream_error);
  if (!stream) return stream.error();
  if (auto started = (*stream)->start(); !started) return started.error();
  return std::move(*stream);
}

}  // namespace ondara
