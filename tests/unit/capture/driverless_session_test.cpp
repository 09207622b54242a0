// A driverless session over the simulated server: which applications are
// captured, how their audio reaches the engine, escapes, refusals, the stop's
// hand-back and the repair of what an earlier run left.
#include "capture/driverless_session.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include "capture/capture_journal.h"
#include "capture/driverless_log.h"
#include "capture/hand_back.h"
#include "platform/audio/simulated_device_layer.h"
#include "platform/capture/simulated_capture_layer.h"
#include "undo/undo_journal.h"
#include "util/paths.h"

namespace ondara {
namespace {

using namespace std::chrono_literals;

// Waits on the simulated server's changes, bounded.
template <typename F>
bool eventually(platform::SimulatedCapture& sim, F done, std::chrono::milliseconds within = 5s) {
  // Polls until the condition holds or the time runs out. It works for conditions the simulated
  // server knows nothing of, such as log lines and engine state, because the wait never relies on
  // a notification alone.
  const auto deadline = std::chrono::steady_clock::now() + within;
  std::unique_lock lock(sim.mutex);
  while (true) {
    // The condition runs with the mutex released, so it may call into the simulated server and
    // take that mutex itself.
    lock.unlock();
    if (done()) return true;
    lock.lock();
    // Each wait ends after 20 ms at the latest. A change that falls between the check and the lock
    // sends its notification to nobody, and log lines need not notify at all, so the condition is
    // looked at again anyway.
    if (sim.changed.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now() + 20ms)) ==
            std::cv_status::timeout &&
        std::chrono::steady_clock::now() >= deadline) {
      // One last look after the deadline, so a condition that came true during the final wait
      // still counts.
      lock.unlock();
      return done();
    }
  }
}

// Matches anywhere in a line, so "pid 100" would also be found in a line about pid 1000. Keep the
// pids of a test from being prefixes of each other.
bool logged(const std::string& line) {
  for (const auto& l : driverless_log_lines()) {
    if (l.find(line) != std::string::npos) return true;
  }
  return false;
}

platform::AudioDeviceLayer simulated_devices() {
  auto audio = platform::make_simulated_audio();
  platform::add_device(*audio, {"speakers", platform::DeviceDirection::Output, "Speakers", "speakers"});
  platform::set_default_device(*audio, platform::DeviceDirection::Output, "speakers");
  return platform::make_simulated_device_layer(audio);
}

struct Session : ::testing::Test {
  std::shared_ptr<platform::SimulatedCapture> sim = std::make_shared<platform::SimulatedCapture>();
  std::shared_ptr<const platform::CaptureLayer> layer;
  std::shared_ptr<AudioEngine> audio;
  std::filesystem::path state_dir;

  void SetUp() override {
    // Each test has its own state folder, put into the environment before the engine exists, so
    // one test's journal cannot be found by the next.
    state_dir = make_private_temp_dir().value();
    ::setenv("XDG_STATE_HOME", state_dir.c_str(), 1);
    // The hand-back and repair tests expect "speakers" to be the server's default output, although
    // nothing here sets it.
    sim->add_sink("speakers");
    sim->add_sink("headset");
    layer = std::make_shared<const platform::CaptureLayer>(
        platform::make_simulated_capture_layer(sim, 1));
    audio = AudioEngine::create(simulated_devices()).value();
    audio->capture_layer = layer;
    audio->undo_journal = std::make_shared<UndoJournal>(state_dir / "com.velko.nelto", GuardianLink{});
  }
  void TearDown() override {
    // The engine goes first, since it holds an undo journal inside the folder that is removed
    // below.
    audio.reset();
    ::unsetenv("XDG_STATE_HOME");
    std::filesystem::remove_all(state_dir);
  }
  std::string sink_of(uint32_t stream) { return sim->stream(stream).value().sink; }
  // Tells whether the server still has a sink that is private by its name, whichever session made
  // it. The caller must not hold the mutex.
  bool private_sinks_left() {
    std::lock_guard lock(sim->mutex);
    for (const auto& s : sim->sinks) {
      if (is_private_sink(s.name)) return true;
    }
    return false;
  }
};

TEST_F(Session, CapturesPlayingTreesOnceAndLeavesOthersAlone) {
  // Pairs of pid and parent pid: 101 is a child of 100, so the two form one tree, while 200, 300
  // and 400 stand alone.
  sim->processes = {{100, 1}, {101, 100}, {200, 1}, {300, 1}, {400, 1}};
  sim->image_paths = {{300, "/home/u/.steam/steamapps/common/x/x"}};
  const uint32_t parent = sim->add_stream(100, "speakers");
  const uint32_t child = sim->add_stream(101, "speakers");
  const uint32_t refusing = sim->add_stream(200, "speakers");
  // Every move of this stream is refused, which leads to the "Bad state" line awaited below.
  sim->unmovable.insert(refusing);
  const uint32_t game = sim->add_stream(300, "speakers");
  const uint32_t looping = sim->add_stream(400, "speakers");
  // Pid 400 plays to the speakers and also records their monitor. Capturing it would feed
  // processed audio back into the engine.
  sim->recording.push_back({1, 400, "speakers.monitor", "speakers", false});
  const uint32_t ours = sim->add_stream(1, "speakers");
  const uint32_t paused = sim->add_stream(500, "speakers", true);

  ASSERT_TRUE(start_driverless_capture(*audio, layer).ok());
  EXPECT_TRUE(start_driverless_capture(*audio, layer).ok());  // already running: nothing
  // The outcome is read from the log, not from the result of the start, which is ok although one
  // application fails.
  ASSERT_TRUE(eventually(*sim, [] {
    return logged("capture started pid 100") &&
           logged("capture FAILED pid 200: Bad state. Volume handed back, app stays unprocessed.");
  }));
  // The sink's name is built from the session and the root pid 100, so parent and child must both
  // end up on this one sink.
  const std::string own_sink = private_sink_name(audio->driverless->shared->session, 100);
  EXPECT_EQ(sink_of(parent), own_sink);
  EXPECT_EQ(sink_of(child), own_sink);
  EXPECT_FALSE(logged("capture started pid 101"));
  EXPECT_EQ(sink_of(refusing), "speakers");
  EXPECT_TRUE(logged("pid 300 looks like a game; bypassing it (not captured, not attenuated)"));
  EXPECT_TRUE(logged("pid 400 records our own output"));
  for (uint32_t s : {game, looping, ours, paused}) EXPECT_EQ(sink_of(s), "speakers") << s;
  // Two streams were moved, but they belong to one tree and count as one source.
  EXPECT_TRUE(eventually(*sim, [&] { return driverless_status(*audio).sources == 1; }));
  // Every move was journaled first.
  auto journal = read_journal(journal_path().value());
  ASSERT_TRUE(journal.has_value());
  for (uint32_t moved : {parent, child}) {
    // The original sink must be in the journal because the stream itself now reports only the
    // private sink.
    EXPECT_TRUE(std::any_of(journal->streams.begin(), journal->streams.end(),
                            [&](const JournalStream& s) {
                              return s.index == moved && s.original_sink == "speakers";
                            }))
        << moved;
  }

  // A repair or start-up sweep meanwhile leaves the running session alone.
  EXPECT_EQ(restore_app_volumes(*layer, std::nullopt), 0u);
  EXPECT_EQ(sink_of(parent), own_sink);

  // Audio played by the app reaches the engine's capture rings at unity once
  // the drain resampler's first frames (silent while its filter fills) are past.
  std::vector<float> frames(960, 0.25f);
  ASSERT_TRUE(eventually(*sim, [&] {
    // Plays another block on each try, so the rings keep filling until enough has come through.
    sim->play(parent, frames);
    std::lock_guard lock(audio->engine->mutex);
    // More than 480 samples, because index 480 is read below and must exist: a ring holding 480
    // ends at index 479.
    return ring_size(audio->engine->state.capture_l) > 480;
  }));
  {
    std::lock_guard lock(audio->engine->mutex);
    EXPECT_NEAR(ring_at(audio->engine->state.capture_l, 480), 0.25f, 1e-4f);
  }

  // Moved back to the real output by hand, the stream returns at once.
  ASSERT_TRUE(layer->move_stream(child, "speakers").ok());
  EXPECT_TRUE(eventually(*sim, [&] { return sink_of(child) == own_sink; }));

  stop_driverless_capture(*audio);
  // Two, for the streams of parent and child. The refused stream was never moved, so nothing is
  // restored for it.
  EXPECT_TRUE(logged("stop: restored 2 app volume(s)"));
  EXPECT_EQ(sink_of(parent), "speakers");
  EXPECT_EQ(sink_of(child), "speakers");
  EXPECT_FALSE(private_sinks_left());
  // With everything handed back there is nothing left to repair, so the journal must be gone too.
  EXPECT_FALSE(std::filesystem::exists(journal_path().value()));
  EXPECT_EQ(capture_status_json(driverless_status(*audio)),
            R"({"active":false,"feedback":false,"sources":0})");
  EXPECT_EQ(audio->mode(), EngineMode::Idle);
}

TEST_F(Session, NewStreamOfACapturedTreeIsMovedAtOnce) {
  sim->processes = {{100, 1}, {101, 100}};
  const uint32_t parent = sim->add_stream(100, "speakers");
  ASSERT_TRUE(start_driverless_capture(*audio, layer).ok());
  // The tree has to be captured before the child appears, or the child would be taken by the first
  // pass and not by the watch.
  ASSERT_TRUE(eventually(*sim, [] { return logged("capture started pid 100"); }));
  const std::string own_sink = private_sink_name(audio->driverless->shared->session, 100);
  // A DONT_MOVE-free child appearing later: the watch moves it.
  const uint32_t child = sim->add_stream(101, "speakers");
  // Checked without waiting: the move must have happened by the time the stream has been added.
  EXPECT_EQ(sink_of(child), own_sink);
  EXPECT_EQ(sink_of(parent), own_sink);
  // Dropping the session directly must hand back as the stop does, including the child that joined
  // after the start.
  audio->drop_driverless();
  EXPECT_EQ(sink_of(child), "speakers");
}

TEST_F(Session, AppsWhoseStreamsEndedWhileCapturedAreToldWithTheirOwnOutput) {
  sim->add_sink("dock");
  sim->processes = {{100, 1}, {101, 100}, {102, 100}};
  // Three streams of one tree with three different outputs, so each needs its own original sink
  // remembered although they share a private one.
  const uint32_t parent = sim->add_stream(100, "speakers");
  const uint32_t child = sim->add_stream(101, "headset");
  const uint32_t docked = sim->add_stream(102, "dock");
  ASSERT_TRUE(start_driverless_capture(*audio, layer).ok());
  const std::string own_sink = private_sink_name(audio->driverless->shared->session, 100);
  // All three must have moved before any is removed, otherwise a stream would end uncaptured and
  // its application would have nothing to be told.
  ASSERT_TRUE(eventually(*sim, [&] {
    return sink_of(parent) == own_sink && sink_of(child) == own_sink && sink_of(docked) == own_sink;
  }));
  sim->remove_stream(child);
  sim->remove_stream(docked);
  {
    std::lock_guard lock(sim->mutex);
    // The dock is taken out of the server's list directly, under the mutex, after its stream has
    // ended.
    std::erase_if(sim->sinks, [](const auto& s) { return s.name == "dock"; });
  }
  stop_driverless_capture(*audio);
  // The parent, still playing, is moved back instead; the dock is gone, so
  // its application is told the default output.
  EXPECT_EQ(sink_of(parent), "speakers");
  // Only the two applications whose streams ended are told. The parent's stream still exists and
  // is moved, so it must not show up here.
  ASSERT_EQ(sim->told.size(), 2u);
  EXPECT_EQ(sim->told[0].identity.application_name, "app 101");
  EXPECT_EQ(sim->told[0].output, "headset");
  EXPECT_EQ(sim->told[1].identity.application_name, "app 102");
  EXPECT_EQ(sim->told[1].output, "speakers");
}

TEST_F(Session, RepairMovesOnlyStreamsOnPrivateSinks) {
  // Two sessions left sinks behind, but only the one ending in "aa" gets a journal below. The
  // other can be recognised by its sink's name alone.
  const std::string old = private_sink_name("00000000000000aa", 100);
  const std::string gone = private_sink_name("00000000000000bb", 300);
  auto module = layer->load_private_sink(old, 48000).value();
  (void)layer->load_private_sink(gone, 48000).value();
  const uint32_t a = sim->add_stream(100, old);        // came from "headset"
  const uint32_t b = sim->add_stream(200, old);        // index journaled for another app
  const uint32_t c = sim->add_stream(300, gone);       // its session's journal is lost
  const uint32_t d = sim->add_stream(400, "headset");  // journaled, but never moved
  const auto file = journal_path().value();
  // A journal entry counts only if index and pid both match. Stream a matches with pid 100. The
  // entry for b says pid 999 while the stream belongs to 200, so its "headset" must not be used.
  std::ofstream(file) << journal_text({"00000000000000aa",
                                       {{old, module}},
                                       {{a, 100, "a", "headset", 1.0f, "", {}},
                                        {b, 999, "x", "headset", 1.0f, "", {}},
                                        {d, 400, "d", "speakers", 1.0f, "", {}}}});
  // Counts a, b and c. Stream d is on a real sink, so its journal entry is ignored and it stays on
  // "headset".
  EXPECT_EQ(restore_app_volumes(*layer, file), 3u);
  EXPECT_EQ(sink_of(a), "headset");
  EXPECT_EQ(sink_of(b), "speakers");
  EXPECT_EQ(sink_of(c), "speakers");
  EXPECT_EQ(sink_of(d), "headset");
  // Both sinks must be unloaded, including the one no journal lists.
  EXPECT_FALSE(private_sinks_left());
  EXPECT_FALSE(std::filesystem::exists(file));

  // Damaged journal: streams on private sinks still go to the default.
  (void)layer->load_private_sink(old, 48000).value();
  const uint32_t e = sim->add_stream(100, old);
  // Cut off in the middle of a key, as a half-written file would be, so it cannot be parsed.
  std::ofstream(file) << "{\"session\":\"00000000000000aa\",\"sin";
  EXPECT_EQ(restore_app_volumes(*layer, file), 1u);
  EXPECT_EQ(sink_of(e), "speakers");
  // A damaged journal is removed as well once the streams on private sinks have been moved.
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(Session, WithoutAServerTheJournalIsKept) {
  const auto file = journal_path().value();
  // The journal parses and lists nothing, so the server's failure is the only reason for keeping
  // it.
  std::ofstream(file) << journal_text({"00000000000000aa", {}, {}});
  sim->failure = "Connection refused";
  // Zero here means that nothing could be done. The file has to survive so that a later repair can
  // still use it.
  EXPECT_EQ(restore_app_volumes(*layer, file), 0u);
  EXPECT_TRUE(std::filesystem::exists(file));
}

}  // namespace
}  // namespace ondara
