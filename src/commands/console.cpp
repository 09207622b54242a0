#include "commands/console.h"

#include <future>
#include <memory>

#include "util/json/reader.h"
#include "util/json/writer.h"

namespace ondara {

Result<ConsoleRequest> parse_console_line(std::string_view line) {
  Result<JsonValue> parsed = json_parse_value(line);
  if (!parsed) return make_error("invalid command line: " + parsed.error_text());
  const JsonValue* cmd = parsed->find("cmd");
  if (cmd == nullptr || cmd->kind != JsonValue::Kind::string) {
    return make_error("invalid command line: expected an object with a string \"cmd\"");
  }
  ConsoleRequest request;
  request.name = cmd->string;
  const JsonValue* args = parsed->find("args");
  request.args_json = args == nullptr ? "{}" : json_text(*args);
  return request;
}

std::string console_answer_line(std::string_view name, bool resolved, std::string_view text) {
  std::string line = "{\"cmd\":";
  json_append_string(line, name);
  if (resolved) {
    line += ",\"ok\":";
    line += text;
  } else {
    line += ",\"error\":";
    json_append_string(line, text);
  }
  line += "}";
  return line;
}

std::string console_error_line(std::string_view text) {
  std::string line = "{\"error\":";
  json_append_string(line, text);
  line += "}";
  return line;
}

std::string console_event_line(std::string_view name, std::string_view payload_json) {
  std::string line = "{\"event\":";
  json_append_string(line, name);
  line += ",\"payload\":";
  line += payload_json;
  line += "}";
  return line;
}

std::string run_console_request(const CommandHandler& handler, ConsoleRequest request,
                                std::string_view window_label) {
  struct Outcome {
    bool resolved = false;
    std::string text;
  };
  auto promise = std::make_shared<std::promise<Outcome>>();
  std::future<Outcome> answered = promise->get_future();
  CommandInvoke invoke;
  invoke.window_label = std::string(window_label);
  invoke.name = request.name;
  invoke.args_json = std::move(request.args_json);
  invoke.responder.resolve = [promise](std::string json) {
    promise->set_value(Outcome{true, std::move(json)});
  };
  invoke.responder.reject = [promise](std::string text) {
    promise->set_value(Outcome{false, std::move(text)});
  };
  if (!handler(invoke)) invoke.responder.reject(command_not_found_text(invoke.name));
  const Outcome outcome = answered.get();
  return console_answer_line(request.name, outcome.resolved, outcome.text);
}

}  // namespace ondara
