#pragma once
// Call detection: which captured applications take part in a call. A process
// is on a call while it, or one of its first four ancestors, runs a program
// that records a microphone (a real input, not a monitor). The microphone
// watch (mic_watch.h) looks at the record streams when they change and
// keeps the marks fresh; call mode routes marked applications into the
// engine's call lane.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/engine/engine_state.h"
#include "platform/capture/capture_layer.h"

namespace ondara {

// Executable paths of the programs using a microphone: sorted, unique.
struct MicrophoneUsers {
  std::vector<std::string> paths;
};

// Process-wide flags besides the engine's own call fields.
std::atomic<bool>& call_detection_on();      // call mode, as the mixer reads it
std::atomic<bool>& call_detection_forced();  // the force switch, reported only
std::atomic<bool>& ear_worn_output();        // the output sits on the ears

// The marks: pid → on a call.
void clear_on_call_pids();
std::optional<bool> on_call_mark(uint32_t pid);
void set_on_call_mark(uint32_t pid, bool on_call);
bool is_on_call_pid(uint32_t pid);
std::vector<uint32_t> on_call_pids_marked();

std::optional<MicrophoneUsers> published_microphone_users();
// Publishes `users` when they differ; true when they did.
bool publish_microphone_users(MicrophoneUsers users);

// True when `pid` or one of its first four ancestors runs a listed program.
bool is_call_process(uint32_t pid, const MicrophoneUsers& users,
                     const platform::ProcessSnapshot& snapshot, const platform::CaptureLayer& layer);

// The mark a capture thread gives a process it starts capturing.
bool mark_on_start(uint32_t pid, const platform::CaptureLayer& layer);

// The users' file names without their directories (".exe" cut), sorted.
std::vector<std::string> microphone_app_names();

// One watch pass over the record streams: publishes their microphone users
// and refreshes the marks when they changed; logs the new situation.
void scan_microphone_users(const std::vector<platform::RecordingStream>& streams,
                           const platform::CaptureLayer& layer);
// The same over the layer's own listing; nothing when the server cannot be
// asked.
void scan_microphone_users_once(const platform::CaptureLayer& layer);

// The call status object, keys in byte order.
std::string call_status_json(EngineShared& engine);
void apply_call_mode(EngineShared& engine, bool enabled, bool force, bool duck, float duck_db);

}  // namespace ondara
