/*
 * Drives the output watchdog one tick at a time against a scripted engine, with no audio device
 * and no waiting. A test sets the fields of Scripted, the probes hand them to watchdog_tick, and
 * the restart and log probes record what it decided. WatchdogState carries strikes, the known
 * default output, feedback restarts and a pending rebuild from one tick to the next, so the order
 * of ticks within a test matters. A stalled callback or a stuck queue needs three strikes, while a
 * stream error, a changed default output or the return of the chosen one acts on the first tick.
 */
#include "desktop/output_watchdog.h"

#include <gtest/gtest.h>

#include <vector>

namespace ondara {
namespace {

// A scripted engine: the test sets what the next tick sees.
struct Scripted {
  // Unchanged since the last tick means a stalled callback. tick() leaves it alone and
  // tick_flowing() moves it.
  uint64_t count = 0;
  bool stream_error = false;
  bool processing = true;
  size_t queued = 0;
  uint64_t taken = 0;  // captured frames the chain has taken
  bool feedback = false;
  std::optional<std::string> default_output = "sink-a";
  bool restart_succeeds = true;
  bool preferred_back = false;
  // Counts attempts, failed ones included, so retries show up here too.
  int restarts = 0;
  std::vector<std::string> driverless, stderr_lines;

  // The probes capture this object's address and read its fields at call time. A test can
  // therefore change a field between ticks without building new probes, but the object must stay
  // in place while they are in use.
  WatchdogProbes probes() {
    WatchdogProbes p;
    p.callback_count = [this] { return count; };
    // Reading clears the flag, so one error is seen by one tick.
    p.take_stream_error = [this] { return std::exchange(stream_error, false); };
    p.processing = [this] { return processing; };
    p.queued_frames = [this] { return queued; };
    p.taken_frames = [this] { return taken; };
    p.feedback_tripped = [this] { return feedback; };
    p.default_output = [this] { return default_output; };
    p.preferred_output_back = [this] { return preferred_back; };
    p.restart = [this] {
      ++restarts;
      return restart_succeeds;
    };
    p.log_driverless = [this](const std::string& l) { driverless.push_back(l); };
    p.log_stderr = [this](const std::string& l) { stderr_lines.push_back(l); };
    return p;
  }
};

// The member order matters: probes needs engine, and the starting state is made from probes, so
// each must be initialised before the next.
struct Watchdog : ::testing::Test {
  Scripted engine;
  WatchdogProbes probes = engine.probes();
  WatchdogState state = start_watchdog_state(probes);
  void tick() { watchdog_tick(state, probes); }
  void tick_flowing() {
    engine.count += 100;
    tick();
  }
};

// The count stays at 0, so the ticks give strikes one, two and three, and the third rebuilds. The
// rebuild also sets the strikes back to zero, which gives the new path three ticks of its own.
TEST_F(Watchdog, AStalledCallbackRebuildsOnTheThirdTick) {
  tick();
  tick();
  EXPECT_EQ(engine.restarts, 0);
  tick();
  EXPECT_EQ(engine.restarts, 1);
  EXPECT_EQ(engine.stderr_lines,
            std::vector<std::string>{"[ondara] output is not alive (output callback stopped "
                                     "running for 3s): rebuilding the audio path"});
  EXPECT_EQ(engine.driverless.back(),
            "output is not alive (output callback stopped running for 3s): rebuilding the audio path");
  EXPECT_EQ(state.strikes, 0u);
}

// Strikes from different causes add up. Two stalled ticks and one with 12500 frames queued make
// three, and the message names the cause seen on the last one.
TEST_F(Watchdog, QueueLimitIsStrictAndTheThirdTickNamesTheReason) {
  engine.queued = kWatchdogQueueLimit;
  for (int i = 0; i < 4; ++i) tick_flowing();
  EXPECT_EQ(engine.restarts, 0) << "exactly 12000 frames is no strike";
  tick();  // stalled
  tick();  // stalled
  // The callback runs on this tick and taken stays at 0, so the queue alone gives the third
  // strike.
  engine.queued = 12500;
  tick_flowing();
  ASSERT_EQ(engine.restarts, 1);
  EXPECT_EQ(engine.driverless.back(),
            "output is not alive (12500 frames queued and not draining): rebuilding the audio path");
}

// The cable's input runs on its own clock and a busy machine stalls it now
// and then, so its queue can stay long while the chain keeps taking from it:
// that is latency (the capture side bounds it), not a dead output, quiet or
// not. Only a long queue nothing takes from strikes.
TEST_F(Watchdog, ALongQueueStrikesOnlyWhenNothingIsTakenFromIt) {
  struct Case {
    const char* what;
    uint64_t taken_per_tick;
    int restarts;
  };
  const Case cases[] = {{"drained by the chain", 4800, 0}, {"taken from now and then", 256, 0},
                        {"not taken from", 0, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts afresh. Assigning in place keeps the address the probes hold, and the new
    // state drops the strikes and counts of the case before.
    engine = Scripted{};
    probes = engine.probes();
    state = start_watchdog_state(probes);
    engine.queued = 16000;
    // Stopping at the first restart keeps the expected count at 1. Run to the end, ten ticks would
    // leave room for further rebuilds.
    for (int i = 0; i < 10 && engine.restarts == 0; ++i) {
      engine.taken += c.taken_per_tick;
      tick_flowing();
    }
    EXPECT_EQ(engine.restarts, c.restarts);
    if (c.restarts > 0) {
      EXPECT_EQ(engine.driverless.back(),
                "output is not alive (16000 frames queued and not draining): rebuilding the audio "
                "path");
    }
  }
}

// Four ticks stall in all, but the flowing one between them resets the count, so it goes 1, 2, 0,
// 1, 2 and doesn't reach three.
TEST_F(Watchdog, AFlowingTickClearsTheStrikes) {
  tick();
  tick();
  tick_flowing();
  tick();
  tick();
  EXPECT_EQ(engine.restarts, 0);
}

TEST_F(Watchdog, OnlyProcessingIsWatched) {
  engine.processing = false;
  for (int i = 0; i < 5; ++i) tick();
  engine.default_output = "sink-b";  // remembered while idle
  tick();
  EXPECT_EQ(engine.restarts, 0);
  engine.processing = true;
  // Neither the stalled ticks nor the device change from the idle time may count now: the strikes
  // didn't build up, and sink-b is already the known output.
  tick_flowing();
  EXPECT_EQ(engine.restarts, 0);
}

TEST_F(Watchdog, DefaultOutputChangeRebuildsAtOnceAndAFailedQueryIsNoChange) {
  engine.default_output = std::nullopt;
  tick_flowing();
  EXPECT_EQ(engine.restarts, 0);
  // While processing, a failed query leaves the known device alone. Otherwise the next good answer
  // would look like a change and interrupt the audio for nothing.
  EXPECT_EQ(state.known_default, "sink-a");
  engine.default_output = "sink-b";
  tick_flowing();
  EXPECT_EQ(engine.restarts, 1);
  EXPECT_EQ(engine.stderr_lines.back(), "[ondara] default output device changed: moving audio to it");
  EXPECT_EQ(engine.driverless.back(), "default output device changed: rebuilding the audio path");

  // A failed query while idle forgets the device; the next answer counts as a change.
  engine.processing = false;
  engine.default_output = std::nullopt;
  tick();
  engine.processing = true;
  engine.default_output = "sink-b";
  tick_flowing();
  EXPECT_EQ(engine.restarts, 2);
}

TEST_F(Watchdog, TheWantedOutputsReturnRebuildsAtOnceOnlyWhileProcessing) {
  engine.preferred_back = true;
  engine.processing = false;
  tick();
  EXPECT_EQ(engine.restarts, 0);
  engine.processing = true;
  tick_flowing();
  EXPECT_EQ(engine.restarts, 1);
  EXPECT_EQ(engine.stderr_lines.back(), "[ondara] the chosen output is back: moving audio to it");
  EXPECT_EQ(engine.driverless.back(), "the chosen output is back: rebuilding the audio path");
  engine.restart_succeeds = false;
  // preferred_back is still true, so this tick tries the move again, and the failure leaves a
  // rebuild pending.
  tick_flowing();
  EXPECT_TRUE(state.pending_rebuild) << "a failed move is retried like any rebuild";
}

TEST_F(Watchdog, StreamErrorRebuildsAndIsConsumedOnce) {
  engine.stream_error = true;
  // The callback is running here, so the rebuild on this first tick comes from the error alone,
  // without waiting for three strikes.
  tick_flowing();
  EXPECT_EQ(engine.restarts, 1);
  EXPECT_EQ(engine.driverless.back(),
            "output is not alive (output stream reported an error): rebuilding the audio path");
  tick_flowing();
  EXPECT_EQ(engine.restarts, 1);
}

TEST_F(Watchdog, FeedbackRestartsThreeTimesThenLeavesCaptureOff) {
  engine.feedback = true;
  // Ticks one to three restart, the fourth logs that capture stays off, and the last two do
  // nothing. Comparing the whole log below proves that the final message comes once.
  for (int i = 0; i < 6; ++i) tick_flowing();
  EXPECT_EQ(engine.restarts, 3);
  EXPECT_EQ(engine.driverless,
            (std::vector<std::string>{
                "feedback guard tripped; restarting capture (1 of 3)",
                "feedback guard tripped; restarting capture (2 of 3)",
                "feedback guard tripped; restarting capture (3 of 3)",
                "feedback guard tripped repeatedly; leaving capture off. Every app volume has been "
                "restored, so audio plays unprocessed."}));
  engine.feedback = false;
  // One tick without feedback clears the count, so a later trip gets its three restarts again.
  tick_flowing();
  EXPECT_EQ(state.feedback_restarts, 0u);
}

TEST_F(Watchdog, AFailedRebuildIsRetriedEveryTickUntilItSucceeds) {
  engine.restart_succeeds = false;
  engine.stream_error = true;
  tick_flowing();
  EXPECT_TRUE(state.pending_rebuild);
  engine.processing = false;  // retried whatever the mode
  tick();
  tick();
  // One attempt for the stream error and two retries while idle. The successful fourth attempt
  // ends the series, as the last tick shows.
  EXPECT_EQ(engine.restarts, 3);
  engine.restart_succeeds = true;
  tick();
  EXPECT_FALSE(state.pending_rebuild);
  EXPECT_EQ(engine.driverless.back(), "rebuild retry succeeded; audio is flowing again");
  tick();
  EXPECT_EQ(engine.restarts, 4);
}

}  // namespace
}  // namespace ondara
