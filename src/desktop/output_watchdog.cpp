/*
 * Decides once per tick whether the audio path must be restarted, using only the probes it is
 * given. A tick runs its checks in a fixed order and ends at the first one that restarts: a
 * pending retry, a changed default output, a returned preferred output, tripped feedback, a stream
 * error, then repeated strikes. WatchdogState carries the previous readings between ticks, and a
 * failed restart sets pending_rebuild so that the next tick tries again before anything else.
 */
#include "desktop/output_watchdog.h"

#include <chrono>
#include <memory>
#include <utility>

namespace ondara {
namespace {

constexpr uint32_t kFeedbackRestartLimit = 3;

void rebuild(WatchdogState& s, const WatchdogProbes& p, const std::string& reason, uint64_t count) {
  p.log_stderr("[ondara] output is not alive (" + reason + "): rebuilding the audio path");
  p.log_driverless("output is not alive (" + reason + "): rebuilding the audio path");
  const bool ok = p.restart();
  // After a successful restart the counter is read afresh, so the next tick compares with the new
  // path; after a failure the tick's own reading is kept.
  if (ok) count = p.callback_count();
  s.strikes = 0;
  s.last_count = count;
  s.pending_rebuild = !ok;
}

}  // namespace

WatchdogState start_watchdog_state(const WatchdogProbes& probes) {
  WatchdogState s;
  s.last_count = probes.callback_count();
  s.last_taken = probes.taken_frames();
  s.known_default = probes.default_output();
  return s;
}

void watchdog_tick(WatchdogState& s, const WatchdogProbes& p) {
  if (s.pending_rebuild) {
    if (!p.restart()) return;
    s.last_count = p.callback_count();
    s.known_default = p.default_output();
    p.log_driverless("rebuild retry succeeded; audio is flowing again");
    s.strikes = 0;
    s.pending_rebuild = false;
    return;
  }
  // While nothing is processed the default output is still followed, so a change made in that time
  // does not cause a restart later.
  if (!p.processing()) {
    s.known_default = p.default_output();
    s.strikes = 0;
    return;
  }
  std::optional<std::string> current = p.default_output();
  // A failed query is not a change, but a first answer after an unknown default is.
  if (current && (!s.known_default || *s.known_default != *current)) {
    p.log_stderr("[ondara] default output device changed: moving audio to it");
    p.log_driverless("default output device changed: rebuilding the audio path");
    const bool ok = p.restart();
    // Stored even if the restart failed, since the retry is then carried by pending_rebuild.
    s.known_default = current;
    s.pending_rebuild = !ok;
    s.strikes = 0;
    return;
  }
  if (p.preferred_output_back && p.preferred_output_back()) {
    p.log_stderr("[ondara] the chosen output is back: moving audio to it");
    p.log_driverless("the chosen output is back: rebuilding the audio path");
    const bool ok = p.restart();
    s.last_count = p.callback_count();
    s.pending_rebuild = !ok;
    s.strikes = 0;
    return;
  }
  const uint64_t count = p.callback_count();
  const bool error = p.take_stream_error();

  if (p.feedback_tripped()) {
    // Trips on consecutive checks count up: the first three restart capture, the fourth logs the
    // message and sets the counter to 4, and later ones are silent. One check without a trip sets
    // it back to 0.
    if (s.feedback_restarts < kFeedbackRestartLimit) {
      ++s.feedback_restarts;
      p.log_driverless("feedback guard tripped; restarting capture (" +
                       std::to_string(s.feedback_restarts) + " of " +
                       std::to_string(kFeedbackRestartLimit) + ")");
      const bool ok = p.restart();
      s.last_count = p.callback_count();
      s.pending_rebuild = !ok;
      s.strikes = 0;
      return;
    }
    if (s.feedback_restarts == kFeedbackRestartLimit) {
      s.feedback_restarts = kFeedbackRestartLimit + 1;
      p.log_driverless(
          "feedback guard tripped repeatedly; leaving capture off. Every app volume has been "
          "restored, so audio plays unprocessed.");
    }
  } else {
    s.feedback_restarts = 0;
  }

  const size_t queued = p.queued_frames();
  const uint64_t taken = p.taken_frames();
  // A backlog alone is no strike: 20000 queued frames are accepted as long as the taken counter
  // moved since the last check.
  const bool draining = taken != s.last_taken;
  s.last_taken = taken;
  if (error) {
    rebuild(s, p, "output stream reported an error", count);
    return;
  }
  const bool stalled = count == s.last_count;
  if ((queued > kWatchdogQueueLimit && !draining) || stalled) ++s.strikes;
  else s.strikes = 0;
  // Strikes must come in a row, as one healthy tick clears them; at one tick per second the third
  // means about 3 s.
  if (s.strikes < 3) {
    s.last_count = count;
    return;
  }
  rebuild(s, p,
          stalled ? "output callback stopped running for 3s"
                  : std::to_string(queued) + " frames queued and not draining",
          count);
}

Result<PeriodicThread> start_output_watchdog(WatchdogProbes probes) {
  // Both closures share this pair and run on the same thread, one after the other, so it needs no
  // lock.
  auto shared = std::make_shared<std::pair<WatchdogProbes, WatchdogState>>(std::move(probes),
                                                                          WatchdogState{});
  return start_periodic_thread(
      "", std::chrono::seconds(1),
      [shared] { shared->second = start_watchdog_state(shared->first); },
      [shared] { watchdog_tick(shared->second, shared->first); });
}

}  // namespace ondara
