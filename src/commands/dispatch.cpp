/*
 * Finds a command by name, runs its body and turns whatever comes of it into one answer.
 * dispatch_command looks the name up and posts a CommandTask to the runtime; the task and
 * run_command both go through run_body, which builds the call, runs the entry's body and answers
 * through an OnceResponder. The responder rejects from its destructor if nothing was sent, which
 * covers a task that is dropped unrun.
 */
#include "commands/dispatch.h"

#include <exception>
#include <string>
#include <utility>

#include "commands/command_limits.h"
#include "util/log.h"
#include "util/memory.h"

namespace ondara {
namespace {

// find_command refuses lengths outside kShortestName to kLongestName before it searches, so a
// table entry with a shorter or longer name could not be found.
constexpr size_t kShortestName = 8;
// Argument text beyond this is far above a real call's.
constexpr size_t kLargeArguments = 64 * 1024;
constexpr size_t kLongestName = 30;

// Sends the call's one answer. Whatever happens to the task, the answer is
// sent once: an unused responder rejects when it goes away.
struct OnceResponder {
  std::string name;
  CommandResponder responder;
  bool answered = false;

  OnceResponder(std::string command, CommandResponder r)
      : name(std::move(command)), responder(std::move(r)) {}
  // A copy would carry its own answered flag and could send a second answer, if only from its
  // destructor.
  OnceResponder(const OnceResponder&) = delete;
  OnceResponder& operator=(const OnceResponder&) = delete;
  ~OnceResponder() {
    if (!answered) reject("command " + name + " ended without an answer");
  }

  void resolve(std::string json) {
    if (claim() && responder.resolve) deliver([&] { responder.resolve(std::move(json)); });
  }
  void reject(std::string text) {
    if (claim() && responder.reject) deliver([&] { responder.reject(std::move(text)); });
  }

 private:
  bool claim() {
    if (answered) {
      log_line("[ondara] command " + name + " tried to answer twice");
      return false;
    }
    // Set before the send, so a channel that throws still counts as answered and the destructor
    // does not try again.
    answered = true;
    return true;
  }
  // The channel belongs to the caller; its faults must not escape into the
  // runtime's threads.
  template <typename F>
  void deliver(F&& send) {
    try {
      send();
    } catch (const std::exception& e) {
      log_line("[ondara] command " + name + ": answer not delivered: " + e.what());
    } catch (...) {
      log_line("[ondara] command " + name + ": answer not delivered");
    }
  }
};

// A dispatched call. Destroying it unrun (the runtime shut down first)
// rejects the call through its responder.
struct CommandTask {
  // Not owned: the entry must outlive the task, whereas the context is kept alive by its shared
  // pointer.
  const CommandEntry* entry;
  std::shared_ptr<const CommandContext> context;
  std::string args_json;
  OnceResponder responder;

  CommandTask(const CommandEntry* e, std::shared_ptr<const CommandContext> c, std::string args,
              std::string name, CommandResponder r)
      : entry(e),
        context(std::move(c)),
        args_json(std::move(args)),
        responder(std::move(name), std::move(r)) {}
};

void run_body(const CommandEntry& entry, const CommandContext& context, std::string_view args_json,
              OnceResponder& responder) {
  try {
    // The call lives inside the try block, so it and its payload are gone by the time the trim at
    // the end runs.
    CommandCall call;
    call.name = entry.name;
    call.context = &context;
    call.payload = command_payload_from_text(args_json);
    if (call.payload.too_large) {
      responder.reject(args_json.size() > kMaxCommandTextBytes
                           ? command_text_too_long_text(args_json.size())
                           : arguments_too_large_text(entry.name));
      return;
    }
    CommandAnswer answer = entry.body(call);
    // A failure recorded on the call wins over whatever the body returned, even a good answer.
    if (call.failed()) {
      responder.reject(call.rejection().text);
    } else if (answer) {
      responder.resolve(std::move(answer).value());
    } else {
      responder.reject(answer.error_text());
    }
  } catch (const std::exception& e) {
    responder.reject("command " + responder.name + " failed: " + e.what());
  } catch (...) {
    responder.reject("command " + responder.name + " failed");
  }
  // What a large call built is given back, not kept by this thread's heap.
  if (args_json.size() > kLargeArguments) trim_free_memory();
}

}  // namespace

const CommandEntry* find_command(std::string_view name) {
  if (name.size() < kShortestName || name.size() > kLongestName) return nullptr;
  const std::span<const CommandEntry> table = command_table();
  size_t lo = 0;
  size_t hi = table.size();
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    const std::string_view probe = table[mid].name;
    // Same order as the table: length first, then bytes. When looking for stop_tone (9 bytes), a
    // probe of set_bypass (10) is not before it, so hi moves down to mid. A different order here
    // would make entries unreachable.
    const bool before = probe.size() < name.size() || (probe.size() == name.size() && probe < name);
    if (before) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  if (lo < table.size() && table[lo].name == name) return &table[lo];
  return nullptr;
}

void run_command(const CommandEntry& entry, const CommandContext& context, CommandInvoke& invoke) {
  OnceResponder responder(invoke.name, std::move(invoke.responder));
  run_body(entry, context, invoke.args_json, responder);
}

bool dispatch_command(const CommandDispatcher& dispatcher, CommandInvoke& invoke) {
  const CommandEntry* entry = find_command(invoke.name);
  if (entry == nullptr) return false;
  // The lookup comes first because the invoke is emptied here. The shared pointer lets the posted
  // function be copied while there is still only one responder.
  auto task = std::make_shared<CommandTask>(entry, dispatcher.context, std::move(invoke.args_json),
                                            std::move(invoke.name), std::move(invoke.responder));
  command_runtime_post(*dispatcher.runtime, entry->pool, [task] {
    run_body(*task->entry, *task->context, task->args_json, task->responder);
  });
  return true;
}

CommandHandler make_command_handler(CommandDispatcher dispatcher) {
  // The handler keeps its own dispatcher and shares the context; the runtime is a bare pointer and
  // must outlive the handler.
  return [dispatcher = std::move(dispatcher)](CommandInvoke& invoke) {
    return dispatch_command(dispatcher, invoke);
  };
}

}  // namespace ondara
