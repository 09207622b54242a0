/*
 * Connects the log's file functions to the interface. The handlers work out the log path anew on
 * each call, which also creates the data folder when needed, and keep no state of their own;
 * locking and rotation happen in the file functions.
 */
#include "commands/listening_log_commands.h"

#include "commands/listening_log.h"

namespace ondara::commands {

CommandAnswer log_listening_event(CommandCall& call) {
  const std::string event = call.arg<std::string>("eventJson");
  auto app = call.app();
  if (call.failed()) return call.rejection();
  const std::optional<std::filesystem::path> path = listening_log_path(*app);
  if (!path) return make_error("no data dir");
  Result<void> appended = append_listening_event(*path, event);
  if (!appended) return appended.error();
  return answer_null();
}

// A log that does not exist yet is answered with an empty string, not a rejection.
CommandAnswer read_listening_log(CommandCall& call) {
  auto app = call.app();
  if (call.failed()) return call.rejection();
  const std::optional<std::filesystem::path> path = listening_log_path(*app);
  if (!path) return make_error("no data dir");
  return answer_string(read_listening_log_text(*path));
}

CommandAnswer clear_listening_log(CommandCall& call) {
  auto app = call.app();
  if (call.failed()) return call.rejection();
  const std::optional<std::filesystem::path> path = listening_log_path(*app);
  // Without a usable folder there is no file to delete, so this counts as success here, while
  // logging and reading reject it.
  if (!path) return answer_null();
  // Deleting personal data must not fail silently.
  Result<void> cleared = clear_listening_log_files(*path);
  if (!cleared) return cleared.error();
  return answer_null();
}

}  // namespace ondara::commands
