/*
 * Runs posted tasks on two independent thread pools and takes them down in a fixed order. A post
 * checks the closed flag, picks a pool and queues the task on its io_context, where one of that
 * pool's threads runs it. Shutdown sets the flag and then drains the workers before the blocking
 * pool.
 */
#include "commands/runtime.h"

#include <algorithm>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "util/threads.h"

namespace ondara {

struct CommandRuntimeImpl {
  struct Pool {
    asio::io_context io;
    // Keeps io.run() from returning while no task is queued; without it the threads could end
    // right after they start.
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard;
    std::vector<std::thread> threads;

    void start(size_t count, const std::string& thread_label) {
      guard.emplace(io.get_executor());
      for (size_t i = 0; i < count; ++i) {
        threads.emplace_back([this, thread_label] {
          set_thread_name(thread_label);
          io.run();
        });
      }
    }

    void drain() {
      // With the guard gone, run() returns once the queue is empty, so queued tasks still run
      // before the joins. Call this from outside the pool, as a thread cannot join itself.
      guard.reset();
      for (std::thread& t : threads) {
        if (t.joinable()) t.join();
      }
      threads.clear();
    }
  };

  Pool workers;
  Pool blocking;
  std::mutex shutdown_mutex;
  std::atomic<bool> closed{false};
};

CommandRuntime::CommandRuntime() = default;
CommandRuntime::CommandRuntime(CommandRuntime&&) noexcept = default;
CommandRuntime& CommandRuntime::operator=(CommandRuntime&&) noexcept = default;
CommandRuntime::~CommandRuntime() {
  // A moved-from runtime has no impl and nothing to drain.
  if (impl) command_runtime_shutdown(*this);
}

CommandRuntime make_command_runtime(size_t workers, size_t blocking) {
  // hardware_concurrency() may answer 0 when it cannot tell, and the maximum is then 2; with 1
  // processor it is also 2, with 8 it is 8.
  if (workers == 0) workers = std::max<size_t>(2, std::thread::hardware_concurrency());
  if (blocking == 0) blocking = 8;
  CommandRuntime runtime;
  runtime.impl = std::make_unique<CommandRuntimeImpl>();
  runtime.impl->workers.start(workers, "ondara-command");
  runtime.impl->blocking.start(blocking, "ondara-blocking");
  return runtime;
}

void command_runtime_post(CommandRuntime& runtime, CommandPool pool, std::function<void()> task) {
  CommandRuntimeImpl& impl = *runtime.impl;
  if (impl.closed.load()) return;  // `task` is destroyed here, unrun
  CommandRuntimeImpl::Pool& target = pool == CommandPool::blocking ? impl.blocking : impl.workers;
  asio::post(target.io, std::move(task));
}

void command_runtime_shutdown(CommandRuntime& runtime) {
  CommandRuntimeImpl& impl = *runtime.impl;
  // A second caller waits here until the first has joined the threads, then finds both thread
  // lists empty and joins nothing.
  std::lock_guard lock(impl.shutdown_mutex);
  // Set before the drains, so posts that begin later are dropped and cannot keep a pool busy.
  impl.closed.store(true);
  // Tasks on the worker pool may still hand work to the blocking pool, so the
  // workers drain first.
  impl.workers.drain();
  impl.blocking.drain();
  // Anything posted after a pool stopped running is destroyed unrun.
  impl.workers.io.restart();
  impl.workers.io.poll();
  impl.blocking.io.restart();
  impl.blocking.io.poll();
}

}  // namespace ondara
