/*
 * Passes remote control calls to the functions that work on the shared remote state. Their results
 * are returned directly, so both answers and errors come from there. Starting and regenerating
 * also need the data folder, which is looked up before the state is touched.
 */
#include "commands/remote_commands.h"

#include "remote/remote_state.h"

namespace ondara::commands {

namespace {

// app_data_dir is a callable that may be unset, so it is tested before the call.
Result<std::filesystem::path> data_dir(const AppHandle& app) {
  if (!app.app_data_dir) return make_error("the application data folder is unknown");
  return app.app_data_dir();
}

}  // namespace

CommandAnswer remote_start(CommandCall& call) {
  auto state = call.remote_state();
  auto app = call.app();
  if (call.failed()) return call.rejection();
  auto dir = data_dir(*app);
  if (!dir) return dir.error();
  // The media session is read straight from the context, not through call.media_session(), so it
  // plays no part in the failed() check above.
  return ondara::remote_start(*state, {*dir, app, call.context->media_session});
}

CommandAnswer remote_stop(CommandCall& call) {
  auto state = call.remote_state();
  if (call.failed()) return call.rejection();
  return ondara::remote_stop(*state);
}

CommandAnswer remote_info(CommandCall& call) {
  auto state = call.remote_state();
  if (call.failed()) return call.rejection();
  return ondara::remote_info(*state);
}

CommandAnswer remote_regenerate(CommandCall& call) {
  auto state = call.remote_state();
  auto app = call.app();
  if (call.failed()) return call.rejection();
  auto dir = data_dir(*app);
  if (!dir) return dir.error();
  return ondara::remote_regenerate(*state, *dir);
}

CommandAnswer set_remote_state(CommandCall& call) {
  auto state = call.remote_state();
  // The state arrives as a string holding JSON and is handed on as text, without being parsed
  // here.
  auto state_json = call.arg<std::string>("stateJson");
  if (call.failed()) return call.rejection();
  return ondara::set_remote_state(*state, state_json);
}

}  // namespace ondara::commands
