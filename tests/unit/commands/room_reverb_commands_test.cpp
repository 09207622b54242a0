// The room commands driving the room worker, and the traced rays.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "audio/engine/audio_engine.h"
#include "audio/engine/rate_preparation.h"
#include "command_harness.h"
#include "support/engine_fixture.h"

namespace ondara {
namespace {

using test::call_now;
using namespace std::chrono_literals;

// Drives the real room worker through commands and checks when it traces a room, when it merely
// re-synthesises a response, and what the ray query answers. The worker runs on its own, so the
// tests wait on the link's count of posted responses and then take the newest one. Trace lines in
// the log tell a traced room from a re-synthesised one. Opening the output replaces the reverb and
// its link, so a link fetched before an opening must be fetched again after it.
struct RoomReverbCommands : ::testing::Test {
  std::shared_ptr<AudioEngine> audio = std::make_shared<AudioEngine>();
  CommandContext context;

  void SetUp() override {
    audio->engine = test::make_test_engine();
    context.managed.engine = audio;
  }
  test::Answer call(const std::string& name, const std::string& args) {
    return call_now(context, name, args);
  }
};

// Trace reports of responses `partitions` long (a dropped worker of another
// engine may report its room at any time).
size_t traced_lines(test::LogCapture& log, size_t partitions) {
  const std::vector<std::string> lines = log.lines();
  // The leading comma and space keep the number whole: a search for 12 partitions does not match a
  // line that ends in 112.
  const std::string end = ", " + std::to_string(partitions) + " partitions";
  return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
    return l.starts_with("[ondara/room] traced: ") && l.ends_with(end);
  }));
}

// The newest response after `seen` responses; none when none comes.
std::unique_ptr<RoomImpulseResponse> next_response(RoomLink& link, size_t& seen) {
  // The 60 seconds are an upper bound for slow machines, as the wait ends once the count is
  // reached. A timeout gives a null pointer, which the caller's assertion reports.
  if (!link.wait_posted(seen + 1, 60s)) return nullptr;
  // The count may have moved by more than one, so it is read again rather than raised by one;
  // otherwise the next wait could end on a response already passed over.
  seen = link.posted();
  return link.responses.take();
}

TEST_F(RoomReverbCommands, RoomChangesReachTheWorker) {
  // The capture must start before the room is sent, or the worker's trace line could be written
  // before anyone keeps it.
  test::LogCapture log{test::LogCapture::RoomTraces::Kept};
  const std::shared_ptr<RoomLink> link = audio->engine->state.spatial.reverb.room->link();
  size_t seen = 0;
  const std::string absorbing =
      R"({"roomJson":"{\"width\":4,\"length\":5,\"height\":3,\"absorption\":{\"walls\":\"fabric\",)"
      R"(\"floor\":\"fabric\",\"ceiling\":\"fabric\"},\"listener\":{\"x\":2,\"y\":2.5,\"z\":1.7,)"
      R"(\"azimuth\":0},\"sources\":[{\"id\":0,\"x\":1,\"y\":1,\"z\":1.2,\"gain\":1}]}"})";
  ASSERT_TRUE(call("set_virtual_room", absorbing).resolved);
  const std::unique_ptr<RoomImpulseResponse> traced = next_response(*link, seen);
  ASSERT_TRUE(traced);
  const size_t lines = traced_lines(log, traced->partitions);
  EXPECT_EQ(lines, 1u) << ::testing::PrintToString(log.lines());

  // A new amount re-synthesises the same room without tracing it.
  ASSERT_TRUE(call("set_reverb_amount", R"({"amount":0.3})").resolved);
  const auto resynthesised = next_response(*link, seen);
  ASSERT_TRUE(resynthesised);
  // The same length with different spectra shows that the new amount was applied to the room
  // already traced; the unchanged line count below confirms there was no second trace.
  EXPECT_EQ(resynthesised->partitions, traced->partitions);
  EXPECT_NE(resynthesised->spectra, traced->spectra);
  EXPECT_EQ(traced_lines(log, traced->partitions), lines) << ::testing::PrintToString(log.lines());
}

TEST_F(RoomReverbCommands, AnOpeningWithTheStageOffSendsTheRoomWhenTheStageComesOn) {
  SpatialState& s = audio->engine->state.spatial;
  // SetUp's opening came with the stage off: its worker was sent nothing.
  EXPECT_TRUE(s.room.room_unsent);
  std::shared_ptr<RoomLink> link = s.reverb.room->link();
  EXPECT_EQ(link->posted(), 0u);
  ASSERT_TRUE(call("set_upmix_mode", R"({"mode":"natural"})").resolved);
  EXPECT_FALSE(s.room.room_unsent);
  EXPECT_TRUE(link->wait_posted(1, 60s));

  // With the stage on, an opening sends its worker the room at once.
  prepare_for_output(*audio->engine, 44100.0f, 2);
  // The old pointer would still be valid but belongs to the previous reverb, whose count is
  // already past 0, so waiting on it would prove nothing.
  link = s.reverb.room->link();
  EXPECT_FALSE(s.room.room_unsent);
  EXPECT_TRUE(link->wait_posted(1, 60s));
}

TEST_F(RoomReverbCommands, TracedRaysOfTheCurrentRoom) {
  const test::Answer rays = call("get_traced_rays", R"({"speakers":[{"id":3,"x":1,"y":2,"z":1.2}]})");
  // The speaker's id comes back as the source, and its position is the first point of the ray,
  // printed with two decimals.
  ASSERT_TRUE(rays.resolved) << rays.text;
  EXPECT_EQ(rays.text.rfind(R"("[{\"source\":3,\"objects\":0,\"pts\":[[1.00,2.00,1.20],)", 0), 0u)
      << rays.text.substr(0, 120);
  // The same speakers in an unchanged room must give the same text, so the tracing may not depend
  // on chance or on earlier calls.
  EXPECT_EQ(call("get_traced_rays", R"({"speakers":[{"id":3,"x":1,"y":2,"z":1.2}]})").text, rays.text);
  EXPECT_EQ(call("get_traced_rays", R"({"speakers":[]})").text, R"("[]")");

  std::string many = R"({"speakers":[)";
  // Speakers may be given as arrays in the order id, x, y, z. Ids 0 to 64 make 65 entries, one
  // past the cap.
  for (int i = 0; i < 65; ++i) many += std::string(i ? "," : "") + "[" + std::to_string(i) + ",1,1,1]";
  many += "]}";
  const std::string prefix = "invalid args `speakers` for command `get_traced_rays`: ";
  struct Case {
    std::string args, error;
  };
  // The cap is refused in the command's own words, while malformed entries get the argument
  // prefix. The id must be a whole number that fits 32 unsigned bits, so 4294967296, which is 2 to
  // the power 32, is the first value too large.
  const Case cases[] = {
      {many, "get_traced_rays: at most 64 speakers"},
      {R"({"speakers":[[1,2,3]]})", prefix + "invalid length 3, expected struct SpeakerAt with 4 elements"},
      {R"({"speakers":[[-1,2,3,4]]})", prefix + "invalid value: integer `-1`, expected u32"},
      {R"({"speakers":[[1.5,2,3,4]]})", prefix + "invalid type: floating point `1.5`, expected u32"},
      {R"({"speakers":[[4294967296,2,3,4]]})", prefix + "invalid value: integer `4294967296`, expected u32"},
  };
  for (const Case& c : cases) {
    const test::Answer a = call("get_traced_rays", c.args);
    EXPECT_FALSE(a.resolved);
    EXPECT_EQ(a.text, c.error);
  }
}

}  // namespace
}  // namespace ondara
