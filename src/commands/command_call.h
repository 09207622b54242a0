#pragma once
// The frame every command body runs in. A body reads its parameters (managed
// objects, the application handle, arguments) in its declared order through
// the CommandCall; the first parameter that cannot be read latches the
// rejection text and every later read returns an empty value without looking.
// The body checks `failed()` once after its reads and returns `rejection()`:
//
//   CommandAnswer set_volume(CommandCall& call) {
//     auto engine = call.engine();
//     const float volume = call.arg<float>("volume");
//     if (call.failed()) return call.rejection();
//     ...
//     return answer_null();
//   }
//
// The frame also refuses the answer of a body that forgot the check, so a
// failed read is never answered as a success.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "commands/answers.h"
#include "commands/command_context.h"
#include "util/json/reader.h"
#include "util/json/value.h"

namespace ondara {

// The call's argument payload: a JSON value (normally an object), or raw bytes
// that carry no keys at all.
struct CommandPayload {
  bool bytes = false;
  // Longer than kMaxCommandTextBytes or more than kMaxArgumentValues values:
  // the call is refused before its body runs.
  bool too_large = false;
  JsonValue value;
};

// args_json that is not JSON text counts as a bytes payload.
CommandPayload command_payload_from_text(std::string_view args_json);

// The frame's own rejection texts.
std::string invalid_args_text(std::string_view name, std::string_view key, std::string_view error);
std::string missing_key_text(std::string_view name, std::string_view key);
std::string bytes_payload_text(std::string_view name, std::string_view key);
std::string not_managed_text(std::string_view name, std::string_view parameter);

template <typename T>
struct is_optional : std::false_type {};
template <typename T>
struct is_optional<std::optional<T>> : std::true_type {};

struct CommandCall {
  std::string_view name;
  const CommandContext* context = nullptr;
  CommandPayload payload;
  std::optional<std::string> failure;  // the first parameter that failed

  bool failed() const { return failure.has_value(); }
  Error rejection() const { return Error{failure.value_or("")}; }

  // Managed objects, by their parameter names "engine", "tracker", "state".
  std::shared_ptr<AudioEngine> engine() { return managed(context->managed.engine, "engine"); }
  std::shared_ptr<head::HeadTracker> tracker() {
    return managed(context->managed.head_tracker, "tracker");
  }
  std::shared_ptr<RoutingRestore> routing_restore() {
    return managed(context->managed.routing_restore, "state");
  }
  std::shared_ptr<RemoteState> remote_state() {
    return managed(context->managed.remote_state, "state");
  }
  std::shared_ptr<TrayPause> tray_pause() { return managed(context->managed.tray_pause, "state"); }
  // The application handle; never missing once the shell or console runs.
  std::shared_ptr<const AppHandle> app();
  // The device layer (not a managed object; the console and shell set it).
  std::shared_ptr<const platform::AudioDeviceLayer> devices();
  // The render-endpoint layer (likewise set by the console and shell).
  std::shared_ptr<const platform::RoutingLayer> routing();
  // The capture layer (likewise set by the console and shell).
  std::shared_ptr<const platform::CaptureLayer> capture();
  // The media-session layer (likewise set by the console and shell).
  std::shared_ptr<const platform::MediaSessionLayer> media_session();

  // An argument by its key, read as T: float (f32), uint32_t (u32), uint8_t
  // (byte), bool, std::string, std::vector<T>, std::optional<T>, JsonValue,
  // or any record with a json_read overload. A missing key or null is none
  // for std::optional; keys the command does not read are ignored.
  template <typename T>
  T arg(std::string_view key) {
    if (failed()) return T{};
    if (payload.bytes) {
      fail(invalid_args_text(name, key, bytes_payload_text(name, key)));
      return T{};
    }
    const JsonValue* value = payload.value.find(std::string(key));
    if (value == nullptr) {
      if constexpr (!is_optional<T>::value) {
        fail(invalid_args_text(name, key, missing_key_text(name, key)));
      }
      return T{};
    }
    Result<T> read = json_from_value<T>(*value);
    if (!read) {
      fail(invalid_args_text(name, key, read.error_text()));
      return T{};
    }
    return std::move(read).value();
  }

  void fail(std::string text) {
    if (!failure) failure = std::move(text);
  }

 private:
  template <typename T>
  std::shared_ptr<T> managed(const std::shared_ptr<T>& slot, std::string_view parameter) {
    if (failed()) return nullptr;
    if (!slot) fail(not_managed_text(name, parameter));
    return slot;
  }
};

// A command body: reads its parameters, does its work and answers.
using CommandBody = CommandAnswer (*)(CommandCall& call);

}  // namespace ondara
