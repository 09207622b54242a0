#pragma once
// One call of a named command from the web interface (or the console): the
// calling window, the name, the argument object as JSON text and a one-shot
// responder. The desktop shell and the console both hand calls to a
// `CommandHandler`; a handler that declines a call makes the caller reject it
// with "Command {name} not found".
#include <functional>
#include <string>

namespace ondara {

// Exactly one of the two is called, once.
struct CommandResponder {
  std::function<void(std::string answer_json)> resolve;
  std::function<void(std::string rejection_text)> reject;
};

struct CommandInvoke {
  std::string window_label;  // "main", "mini", or "console"
  std::string name;
  std::string args_json;  // the argument object as JSON text ("{}" when none)
  CommandResponder responder;
};

// Returns false when it does not take the call (unknown or not built).
using CommandHandler = std::function<bool(CommandInvoke&)>;

inline std::string command_not_found_text(const std::string& name) {
  return "Command " + name + " not found";
}

}  // namespace ondara
