/*
 * Assembles the device layer by binding the PulseAudio functions to one set of options. Each entry
 * is a closure that forwards its arguments and returns the callee's result unchanged, so the
 * entries share no state.
 */
#include "platform/audio/pulse_device_layer.h"

#include "platform/audio/pulse/devices.h"
#include "platform/audio/pulse/stream.h"

namespace ondara::platform {

// Each closure captures its own copy of the options, so the layer stays usable after this
// parameter is gone.
AudioDeviceLayer make_pulse_device_layer(PulseLayerOptions options) {
  AudioDeviceLayer layer;
  layer.list_devices = [options] { return pulse::list_devices(options); };
  layer.default_device = [options](DeviceDirection direction) {
    return pulse::default_device(options, direction);
  };
  layer.default_config = [options](const AudioDevice& device, DeviceDirection direction) {
    return pulse::default_config(options, device, direction);
  };
  // The callbacks arrive by value and are moved on, which avoids copying whatever they have
  // captured.
  layer.build_output_stream = [options](const AudioDevice& device, const StreamConfig& config,
                                        OutputCallback data, StreamErrorCallback on_error) {
    return pulse::build_output_stream(options, device, config, std::move(data),
                                      std::move(on_error));
  };
  layer.build_input_stream = [options](const AudioDevice& device, const StreamConfig& config,
                                       InputCallback data, StreamErrorCallback on_error) {
    return pulse::build_input_stream(options, device, config, std::move(data), std::move(on_error));
  };
  layer.set_output_volume = [options](const AudioDevice& device, float scalar) {
    return pulse::set_output_volume(options, device, scalar);
  };
  layer.output_volume = [options](const AudioDevice& device) {
    return pulse::output_volume(options, device);
  };
  return layer;
}

}  // namespace ondara::platform
