// Name matching, and one whole call through the dispatcher and a pool thread
// back to the caller.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <mutex>

#include "commands/dispatch.h"

namespace ondara {
namespace {

void BM_FindCommand(benchmark::State& state) {
  const std::string_view names[] = {"apply_eq", "head_tracking_repair_installed",
                                    "set_source_world_position", "get_audio_levels",
                                    "not_a_command_at_all", "Apply_eq"};
  // The index goes 0 to 5 and back to 0, so the figure averages hits and misses, with one name
  // that differs from the first only in case.
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(find_command(names[i]));
    i = (i + 1) % std::size(names);
  }
}
BENCHMARK(BM_FindCommand);

void BM_CallRoundTrip(benchmark::State& state) {
  CommandRuntime runtime = make_command_runtime(2, 1);
  auto context = std::make_shared<CommandContext>();
  const CommandHandler handler = make_command_handler({context, &runtime});
  std::mutex mutex;
  std::condition_variable answered;
  bool done = false;
  for (auto _ : state) {
    done = false;
    CommandInvoke invoke;
    invoke.name = "mac_tap_supported";
    invoke.args_json = "{}";
    // The callback holds references to this function's locals, which is sound because each
    // iteration waits for its answer. Notifying under the lock keeps the waiter from moving on
    // before notify_one has been called.
    invoke.responder.resolve = [&](std::string) {
      std::lock_guard lock(mutex);
      done = true;
      answered.notify_one();
    };
    // A refused call must end the wait too; without this the loop would block for good.
    invoke.responder.reject = invoke.responder.resolve;
    handler(invoke);
    std::unique_lock lock(mutex);
    // The predicate covers an answer that arrives before the wait begins.
    answered.wait(lock, [&] { return done; });
  }
  command_runtime_shutdown(runtime);
}
BENCHMARK(BM_CallRoundTrip)->UseRealTime();

}  // namespace
}  // namespace ondara
