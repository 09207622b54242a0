#pragma once
// The audio device layer over PulseAudio (or PipeWire's pulse server).
// Sinks are outputs and sources inputs (monitors included), in the server's
// order. Queries open a short-lived connection on the caller's thread; every
// stream owns its own connection and main-loop thread, which closing joins.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/audio/device_layer.h"

namespace ondara::platform {

struct PulseLayerOptions {
  // Server address ("unix:/path/native"); none = libpulse's own choice, which
  // honours PULSE_SERVER.
  std::optional<std::string> server;
  // Upper bound for every wait on the server (connect, query, stream set-up,
  // start).
  std::chrono::milliseconds timeout{3000};
  // What the server holds for a playback stream (tlength; the server keeps
  // about three quarters of it and asks for the rest a quarter at a time).
  // It has to cover a late wake-up of this process or of the server: 10 ms
  // underflows on a busy machine.
  std::chrono::microseconds playback_buffer{40000};
  // How much captured audio a record stream hands over at a time (fragsize).
  std::chrono::microseconds capture_fragment{10000};
  // The same two on PipeWire's pulse server, which turns them into the
  // processing period of every device the stream joins (a quarter of the
  // playback buffer, the whole capture fragment, rounded down to a power of
  // two frames). The values above would run those devices in 256-frame
  // periods, and on a busy machine a period PipeWire misses is heard as a
  // hole of that length. These keep the periods at PipeWire's usual 1024
  // frames at 48 kHz.
  std::chrono::microseconds pipewire_playback_buffer{88000};
  std::chrono::microseconds pipewire_capture_fragment{22000};
  std::string client_name = "Ondara";
};

AudioDeviceLayer make_pulse_device_layer(PulseLayerOptions options = {});

// Process-wide counts of the server's reports that a stream of this layer
// lost audio: a playback stream that ran empty (the device played silence)
// and a record stream whose server-side buffer overflowed (captured audio
// was dropped). Incremented on the streams' threads; tests read them.
extern std::atomic<uint64_t> pulse_playback_underflows;
extern std::atomic<uint64_t> pulse_capture_overflows;

}  // namespace ondara::platform
