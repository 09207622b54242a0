/*
 * Follows a RoomScene through tracing and synthesis to a response: first with RoomResponseMaker
 * called directly, then on the worker thread, and last through RoomReverb's audio output. Scenes
 * go in through the link's mailbox, and the thread tests wait on the link's posted or ended state,
 * with a 20 s limit, before they check counts, logs or sound. Which rooms were traced is read from
 * the log, since a response alone does not tell a new trace from a reused one.
 */
#include "audio/reverb/room_worker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "audio/reverb/ray_tracer.h"
#include "audio/reverb/room_response_maker.h"
#include "unit/audio/reverb/room_fixtures.h"
#include "util/format.h"
#include "util/log.h"

namespace ondara {
namespace {

using namespace std::chrono_literals;

constexpr float kWorkerRate = 48000.0f;

// A quick room to trace: absorbing, one source.
RoomGeometry quick_room() { return test::uniform_room(4, 5, 3, RoomMaterial::Fabric); }

// An empty `room` asks for a new response from the room traced last, with this `yaw` and `wet`; if
// nothing has been traced yet, no response comes of it.
RoomScene work(std::optional<RoomGeometry> room, float wet = 0.25f, float yaw = 0.0f) {
  return RoomScene{std::move(room), test::impulse_hrtf(10), kWorkerRate, yaw, wet};
}

std::shared_ptr<RoomLink> new_link() {
  return std::make_shared<RoomLink>(std::make_shared<RoomSceneMailbox>());
}

// Captures log lines while alive.
struct LogCapture {
  std::mutex mutex;
  std::vector<std::string> lines;
  LogCapture() {
    // The lambda holds `this`, so the destructor must unset the sink before `lines` and `mutex` go
    // away. The lock is needed because the worker logs from its own thread.
    log_set_sink([this](std::string_view line) {
      std::lock_guard lock(mutex);
      lines.emplace_back(line);
    });
  }
  ~LogCapture() { log_set_sink(nullptr); }
  std::vector<std::string> flushed() {
    // Flush before locking: the sink takes the same mutex, so a flush that waits for pending lines
    // while this thread held it would deadlock.
    log_flush();
    std::lock_guard lock(mutex);
    return lines;
  }
};

TEST(RoomWorker, TracedLineIsWordedExactly) {
  // The inputs pin the rounding: 0.984 s becomes 0.98, 46.6 ms becomes 47, and 48064 samples at 48
  // kHz (1.0013 s) become 1.00.
  EXPECT_EQ(traced_line(1.58f, 0.984f, 104.4f, 46.6f, (48000 + 64) / 48000.0f, 305),
            "[ondara/room] traced: rt60 1.58 s at 500 Hz, 0.98 s at 2 kHz, trace 104 ms, synth 47 "
            "ms, ir 1.00 s, 305 partitions");
}

TEST(RoomWorker, MakerTracesOnceAndReusesTheRoom) {
  RoomResponseMaker maker;
  EXPECT_FALSE(maker.make(work(std::nullopt)));  // nothing traced yet

  const auto first = maker.make(work(test::initial_room()));
  ASSERT_TRUE(first && first->traced_line);
  const std::regex pattern(
      R"(\[ondara/room\] traced: rt60 (\d+\.\d\d) s at 500 Hz, (\d+\.\d\d) s at 2 kHz, trace \d+ ms, synth \d+ ms, ir (\d+\.\d\d) s, (\d+) partitions)");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(*first->traced_line, m, pattern)) << *first->traced_line;
  EXPECT_NEAR(std::stof(m[1]), 1.58f, 0.03f);
  EXPECT_NEAR(std::stof(m[2]), 0.98f, 0.03f);
  EXPECT_NEAR(std::stof(m[3]), 1.63f, 0.03f);
  EXPECT_EQ(std::stoul(m[4]), first->response->partitions);

  // Turning the listener by 90 degrees without geometry gives new spectra but no trace line, and
  // the partition count stays that of the first response.
  const auto turned = maker.make(work(std::nullopt, 0.25f, 90.0f));
  ASSERT_TRUE(turned);
  EXPECT_FALSE(turned->traced_line);
  EXPECT_EQ(turned->response->partitions, first->response->partitions);
  EXPECT_NE(turned->response->spectra, first->response->spectra);
}

// The trace lines among `lines` that report `room`. Other tests' engines in
// this process may still report traces of their own rooms, so tests count
// the lines of their own rooms only.
long trace_lines_of(const std::vector<std::string>& lines, const RoomGeometry& room) {
  // Traces the room again here and searches for its rt60 to two decimals, so this relies on a
  // trace being repeatable. Rooms whose rt60 round to the same value would be counted together.
  const std::string rt60 =
      "traced: rt60 " + format_fixed(estimate_rt60(trace_room(room).histogram, 2), 2) + " s";
  return std::count_if(lines.begin(), lines.end(),
                       [&](const std::string& line) { return line.find(rt60) != std::string::npos; });
}

TEST(RoomWorker, ThreadTracesOnlyTheLastOfAQueuedBurst) {
  LogCapture log;
  auto link = new_link();
  for (float width : {3.0f, 4.0f, 5.0f, 6.0f})
    link->scenes()->send(work(test::uniform_room(width, 8, 3, RoomMaterial::Brick)));
  link->scenes()->send(work(quick_room()));
  // The thread starts only after all five scenes are queued, so it cannot pick up an early brick
  // room before the last one arrives.
  ASSERT_TRUE(start_room_worker(link));
  ASSERT_TRUE(link->wait_posted(1, 20s));
  link->scenes()->send(work(std::nullopt, 0.1f));  // re-synthesis only: a response, no line
  ASSERT_TRUE(link->wait_posted(2, 20s));
  link->close();
  ASSERT_TRUE(link->wait_ended(20s));
  // The last room is traced once, none of the brick rooms before it.
  const auto lines = log.flushed();
  EXPECT_EQ(trace_lines_of(lines, quick_room()), 1) << ::testing::PrintToString(lines);
  for (float width : {3.0f, 4.0f, 5.0f, 6.0f})
    EXPECT_EQ(trace_lines_of(lines, test::uniform_room(width, 8, 3, RoomMaterial::Brick)), 0) << width;
  // One response for the five queued scenes and one for the re-synthesis.
  EXPECT_EQ(link->posted(), 2u);
  EXPECT_TRUE(link->responses.take());
}

TEST(RoomWorker, DroppingTheReverbEndsTheWorker) {
  {  // while it waits
    auto reverb = RoomReverb::spawn(kWorkerRate);
    ASSERT_TRUE(reverb);
    // This copy keeps the link alive after the reverb is gone, so the test can still wait for the
    // worker's end.
    const std::shared_ptr<RoomLink> link = (*reverb)->link();
    (*reverb)->scenes()->send(work(std::nullopt));  // nothing traced yet: no response
    reverb = make_error("dropped");
    EXPECT_TRUE(link->wait_ended(20s));
    EXPECT_EQ(link->posted(), 0u);
  }
  {  // during a trace: it finishes, logs and ends without sending
    LogCapture log;
    auto link = new_link();
    link->scenes()->send(work(quick_room()));
    // Closing the link from this callback puts the close inside the worker's run without depending
    // on sleeps or timing.
    ASSERT_TRUE(start_room_worker(link, [link] { link->close(); }));
    ASSERT_TRUE(link->wait_ended(20s));
    EXPECT_EQ(link->posted(), 0u);
    const auto lines = log.flushed();
    EXPECT_EQ(trace_lines_of(lines, quick_room()), 1) << ::testing::PrintToString(lines);
  }
}

TEST(RoomWorker, ReverbPlaysTheWorkersResponse) {
  auto reverb = RoomReverb::spawn(kWorkerRate);
  ASSERT_TRUE(reverb);
  (*reverb)->scenes()->send(work(quick_room()));
  // Without this wait the single block below could run before a response exists and come out
  // silent.
  ASSERT_TRUE((*reverb)->link()->wait_posted(1, 20s));
  std::vector<float> input(1024, 0.0f), left(1024), right(1024);
  input[0] = 1.0f;
  (*reverb)->process_block(input.data(), input.size(), 0.5f, left.data(), right.data());
  EXPECT_TRUE((*reverb)->convolver().has_response());
  float energy = 0.0f;
  for (float v : left) energy += v * v;
  EXPECT_GT(energy, 0.0f);
}

}  // namespace
}  // namespace ondara
