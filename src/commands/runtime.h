#pragma once
// The runtime command tasks run on: a pool of worker threads
// ("ondara-command") and a separate blocking pool ("ondara-blocking") for work
// that waits on the platform, so slow platform calls never starve the other
// commands. Both are standalone Asio io_contexts, each run by its own threads.
#include <cstddef>
#include <functional>
#include <memory>

namespace ondara {

struct CommandRuntimeImpl;

struct CommandRuntime {
  std::unique_ptr<CommandRuntimeImpl> impl;
  CommandRuntime();
  CommandRuntime(CommandRuntime&&) noexcept;
  CommandRuntime& operator=(CommandRuntime&&) noexcept;
  ~CommandRuntime();  // drains as command_runtime_shutdown does
};

enum class CommandPool : unsigned char { worker, blocking };

// Starts `workers` worker threads (0: one per processor, at least 2) and
// `blocking` blocking threads (0: 8).
CommandRuntime make_command_runtime(size_t workers = 0, size_t blocking = 0);

// Queues `task` on a pool and returns at once. A task that never runs (the
// runtime was shut down first) is destroyed unrun, on the caller's thread or
// at shutdown, so whatever it owns is released.
void command_runtime_post(CommandRuntime& runtime, CommandPool pool, std::function<void()> task);

// Lets the queued and running tasks finish, then joins every thread. Later
// posts are destroyed unrun. Idempotent.
void command_runtime_shutdown(CommandRuntime& runtime);

}  // namespace ondara
