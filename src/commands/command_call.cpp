/*
 * Turns a call's argument text into a payload and gives command bodies the platform layers they
 * ask for. Text becomes a JSON value, a too-large mark or a bytes mark. The accessors share the
 * call's failure slot: the first missing layer stores its text there, and reads after it return
 * null without looking.
 */
#include "commands/command_call.h"

#include "commands/command_limits.h"

namespace ondara {

CommandPayload command_payload_from_text(std::string_view args_json) {
  CommandPayload payload;
  // Exactly 1,048,576 bytes still pass; one more is refused before any parsing.
  if (args_json.size() > kMaxCommandTextBytes) {
    payload.too_large = true;
    return payload;
  }
  JsonReader r = json_text_reader(args_json);
  r.values_left = kMaxArgumentValues;
  // The whole text must be one value: "{} x" starts well but does not pass the end check.
  if (json_read(r, payload.value) && json_read_end(r)) return payload;
  payload.value = JsonValue();  // what was built is given back at once
  // Running out of the value budget also makes the read fail, so the reader's flag tells an
  // oversized call from text that is not JSON.
  payload.too_large = r.over_budget;
  payload.bytes = !r.over_budget;
  return payload;
}

// A missing volume in set_volume gives: invalid args `volume` for command `set_volume`: command
// set_volume missing required key volume.
std::string invalid_args_text(std::string_view name, std::string_view key, std::string_view error) {
  std::string text = "invalid args `";
  text += key;
  text += "` for command `";
  text += name;
  text += "`: ";
  text += error;
  return text;
}

std::string missing_key_text(std::string_view name, std::string_view key) {
  std::string text = "command ";
  text += name;
  text += " missing required key ";
  text += key;
  return text;
}

std::string bytes_payload_text(std::string_view name, std::string_view key) {
  std::string text = "command ";
  text += name;
  text += " expected a value for key ";
  text += key;
  text += " but the IPC call used a bytes payload";
  return text;
}

std::string not_managed_text(std::string_view name, std::string_view parameter) {
  std::string text = "state not managed for field `";
  text += parameter;
  text += "` on command `";
  text += name;
  text += "`. You must call `.manage()` before using this command";
  return text;
}

std::shared_ptr<const AppHandle> CommandCall::app() {
  if (failed()) return nullptr;
  // fail only records the text and the null pointer is still returned, so the body must check
  // failed() before using it.
  if (!context->app) fail("no application handle for command `" + std::string(name) + "`");
  return context->app;
}

std::shared_ptr<const platform::AudioDeviceLayer> CommandCall::devices() {
  if (failed()) return nullptr;
  if (!context->devices) fail("no audio device layer for command `" + std::string(name) + "`");
  return context->devices;
}

std::shared_ptr<const platform::RoutingLayer> CommandCall::routing() {
  if (failed()) return nullptr;
  if (!context->routing) fail("no render-endpoint layer for command `" + std::string(name) + "`");
  return context->routing;
}

std::shared_ptr<const platform::CaptureLayer> CommandCall::capture() {
  if (failed()) return nullptr;
  if (!context->capture) fail("no capture layer for command `" + std::string(name) + "`");
  return context->capture;
}

std::shared_ptr<const platform::MediaSessionLayer> CommandCall::media_session() {
  if (failed()) return nullptr;
  if (!context->media_session)
    fail("no media-session layer for command `" + std::string(name) + "`");
  return context->media_session;
}

}  // namespace ondara
