#pragma once
// Calls commands the way the shell does and collects their answers.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "commands/dispatch.h"
#include "util/paths.h"

namespace ondara::test {

struct Answer {
  int count = 0;  // how many times the responder was used
  bool resolved = false;
  std::string text;  // answer JSON, or the rejection text
};

// A private data folder, removed at the end of the test.
struct TempFolder {
  std::filesystem::path path;
  TempFolder() : path(make_private_temp_dir().value()) {}
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

// An application handle whose event loop runs posted work at once (or refuses
// it with `refusal` when set) and whose data folder is `data_dir`.
inline std::shared_ptr<AppHandle> make_test_app(std::filesystem::path data_dir,
                                                std::optional<std::string> refusal = {}) {
  auto app = std::make_shared<AppHandle>();
  app->post_to_main = [refusal](std::function<void()> task) -> Result<void> {
    if (refusal) return make_error(*refusal);
    task();
    return {};
  };
  app->app_data_dir = [data_dir] { return data_dir; };
  return app;
}

inline CommandInvoke make_invoke(std::string name, std::string args_json,
                                 std::shared_ptr<Answer> answer) {
  CommandInvoke invoke;
  invoke.window_label = "main";
  invoke.name = std::move(name);
  invoke.args_json = std::move(args_json);
  invoke.responder.resolve = [answer](std::string json) {
    ++answer->count;
    answer->resolved = true;
    answer->text = std::move(json);
  };
  invoke.responder.reject = [answer](std::string text) {
    ++answer->count;
    answer->resolved = false;
    answer->text = std::move(text);
  };
  return invoke;
}

// Runs the named command on this thread, as its task would.
inline Answer call_now(const CommandContext& context, const std::string& name,
                       const std::string& args_json = "{}") {
  auto answer = std::make_shared<Answer>();
  const CommandEntry* entry = find_command(name);
  if (entry == nullptr || entry->body == nullptr) {
    answer->count = 1;
    answer->text = command_not_found_text(name);
    return *answer;
  }
  CommandInvoke invoke = make_invoke(name, args_json, answer);
  run_command(*entry, context, invoke);
  return *answer;
}

inline Answer call_body(CommandBody body, const CommandContext& context, std::string_view name,
                        const std::string& args_json) {
  auto answer = std::make_shared<Answer>();
  const CommandEntry entry{name, body, CommandPool::worker};
  CommandInvoke invoke = make_invoke(std::string(name), args_json, answer);
  run_command(entry, context, invoke);
  return *answer;
}

}  // namespace ondara::test
