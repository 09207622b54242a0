#pragma once
// The dispatcher: matches a call's name exactly against the fixed table of
// 130 commands and starts the command as a task of its own on the command
// runtime. It never reads the arguments and never answers; the task does,
// exactly once (a body that throws is rejected with its exception's text, and
// a task destroyed without running rejects as it goes).
#include <memory>
#include <span>
#include <string_view>

#include "commands/command_call.h"
#include "commands/invoke.h"
#include "commands/runtime.h"

namespace ondara {

struct CommandEntry {
  std::string_view name;
  CommandBody body;  // never null in the table (checked when it is built)
  CommandPool pool = CommandPool::worker;
};

// The whole table, ordered by name length and then bytes.
std::span<const CommandEntry> command_table();

// The entry whose name equals `name` byte for byte, or nullptr. Allocates
// nothing; names outside 8…30 bytes are refused without comparing.
const CommandEntry* find_command(std::string_view name);

struct CommandDispatcher {
  std::shared_ptr<const CommandContext> context;
  CommandRuntime* runtime = nullptr;
};

// True: a task now owns the invoke (moved out of `invoke`) and will answer
// it. False: the name is not a built command; `invoke` is left untouched and
// the caller rejects it with command_not_found_text.
bool dispatch_command(const CommandDispatcher& dispatcher, CommandInvoke& invoke);

// The handler the desktop shell and the console install.
CommandHandler make_command_handler(CommandDispatcher dispatcher);

// Runs one command to its answer on the calling thread (what a task does).
void run_command(const CommandEntry& entry, const CommandContext& context, CommandInvoke& invoke);

}  // namespace ondara
