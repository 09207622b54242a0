#pragma once
// The line protocol of ondara-console: one command per input line as
// {"cmd": NAME, "args": {...}} ("args" may be left out and then is {}), one
// JSON line per answer:
//   {"cmd":NAME,"ok":ANSWER}      the command's answer, its JSON as sent
//   {"cmd":NAME,"error":TEXT}     the rejection text, as a JSON string
//   {"error":TEXT}                the line itself could not be read
// and, whenever the engine emits a window event, one line of its own:
//   {"event":NAME,"payload":PAYLOAD}  the payload's JSON as emitted
#include <cstddef>
#include <iosfwd>
#include <string>
#include <string_view>

#include "commands/invoke.h"
#include "util/result.h"

namespace ondara {

struct ConsoleRequest {
  std::string name;
  std::string args_json;
};

// Fails with the text of the {"error":TEXT} line: "command text too long:
// ..." for a line over kMaxCommandTextBytes, "invalid command line: ..."
// otherwise. The arguments are passed on as their text, unparsed.
Result<ConsoleRequest> parse_console_line(std::string_view line);

// Reads one line (without its line feed) into `line`, keeping at most
// kMaxCommandTextBytes + 1 bytes of it, so an endless line costs no more;
// `length` gets the whole line's length. False at the end of input.
bool read_console_line(std::istream& in, std::string& line, size_t& length);

std::string console_answer_line(std::string_view name, bool resolved, std::string_view text);
std::string console_error_line(std::string_view text);
std::string console_event_line(std::string_view name, std::string_view payload_json);

// Calls `handler` with the request and waits for its one answer; a declined
// name is answered "Command {name} not found". Gives the output line.
std::string run_console_request(const CommandHandler& handler, ConsoleRequest request,
                                std::string_view window_label = "console");

}  // namespace ondara
