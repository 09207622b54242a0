/*
 * Reads command lines, runs them through a handler and builds the lines that go out. A line from
 * read_console_line is meant for parse_console_line, whose request run_console_request hands to
 * the handler; the answer comes back through a promise and ends in console_answer_line. The reader
 * keeps one byte more than kMaxCommandTextBytes, which is how the parser can tell that a cut line
 * was too long.
 */
#include "commands/console.h"

#include <algorithm>
#include <array>
#include <future>
#include <istream>
#include <memory>
#include <vector>

#include "commands/command_limits.h"

#include "util/json/reader.h"
#include "util/json/writer.h"

namespace ondara {

Result<ConsoleRequest> parse_console_line(std::string_view line) {
  if (line.size() > kMaxCommandTextBytes) return make_error(command_text_too_long_text(line.size()));
  // The arguments are passed on as text: only the command's own reading
  // builds anything from them.
  Result<std::vector<JsonMemberText>> members = json_object_members(line);
  if (!members) return make_error("invalid command line: " + members.error_text());
  const JsonMemberText* cmd = nullptr;
  const JsonMemberText* args = nullptr;
  for (const JsonMemberText& m : *members) {
    if (m.key == "cmd") cmd = &m;  // a key given twice: the last one counts
    if (m.key == "args") args = &m;
  }
  Result<std::string> name =
      cmd ? json_parse<std::string>(cmd->value) : Result<std::string>(make_error(""));
  if (!name) return make_error("invalid command line: expected an object with a string \"cmd\"");
  ConsoleRequest request;
  request.name = std::move(name).value();
  request.args_json = args == nullptr ? "{}" : std::string(args->value);
  return request;
}

bool read_console_line(std::istream& in, std::string& line, size_t& length) {
  line.clear();
  length = 0;
  std::array<char, 65536> chunk;
  bool read_any = false;
  for (;;) {
    // A 70000-byte line takes two passes: the first stores 65535 bytes and fails for want of room,
    // the second reads 4466 with the line feed and stores 4465, so length ends at 70000.
    in.getline(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    const auto n = static_cast<size_t>(in.gcount());
    const bool chunk_full = in.fail() && !in.eof() && n == chunk.size() - 1;
    // Without a line feed (a full chunk, the end of input) every byte read
    // is the line's; otherwise the last one was the line feed.
    const size_t stored = chunk_full || in.eof() ? n : n - 1;
    read_any = read_any || n > 0 || in.good();
    length += stored;
    // Bytes past the limit still count in length but are no longer kept. The min keeps this
    // subtraction from wrapping once the line is full.
    const size_t room = kMaxCommandTextBytes + 1 - std::min(line.size(), kMaxCommandTextBytes + 1);
    line.append(chunk.data(), std::min(stored, room));
    if (!chunk_full) break;
    // A full chunk sets failbit, and with it set the next getline would read nothing.
    in.clear();
  }
  return read_any;
}

std::string console_answer_line(std::string_view name, bool resolved, std::string_view text) {
  std::string line = "{\"cmd\":";
  json_append_string(line, name);
  if (resolved) {
    line += ",\"ok\":";
    // Pasted in unquoted, so the text must already be one JSON value without line feeds, or the
    // answer would not be a single valid line.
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
  // Both callbacks share one promise, and a promise takes one value: a second set_value throws.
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
  // A declined call still has its responder, so rejecting here fills the promise and the get below
  // returns at once.
  if (!handler(invoke)) invoke.responder.reject(command_not_found_text(invoke.name));
  const Outcome outcome = answered.get();
  return console_answer_line(request.name, outcome.resolved, outcome.text);
}

}  // namespace ondara
