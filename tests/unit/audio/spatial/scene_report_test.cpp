// The scene line of the quality report: its exact text, once per change,
// names that cannot break the line, and no allocation on the audio thread.
#include <gtest/gtest.h>

#include <string>

#include "audio/engine/quality_report.h"
#include "audio/spatial/mixer_operations.h"
#include "audio/spatial/spatial_operations.h"
#include "support/alloc_counter.h"
#include "support/engine_fixture.h"

namespace ondara {
namespace {

// Keeps the scene lines alone, in the order they were logged, since other report lines may be
// captured too.
std::vector<std::string> scene_lines(test::LogCapture& log) {
  std::vector<std::string> out;
  for (const std::string& line : log.lines())
    if (line.starts_with("[ondara/quality] scene: ")) out.push_back(line);
  return out;
}

TEST(SceneReport, WrittenOncePerChangeWithEverySource) {
  auto engine = test::make_test_engine();
  EngineState& s = engine->state;
  set_upmix_mode(*engine, "natural");
  step_listener(s.spatial);  // the room scale of the initial room
  const std::string head =
      "[ondara/quality] scene: upmix natural | room 6.0x8.0x3.0 reverb 0.50 | hearing false "
      "dialogue false bass false eq false linear false | objects: spread 1.00 layout 1.00 "
      "room_scale 1.47 head_r 0.0875 cue 0.55 pinna 1.00 fb 0.00 el 0.00 |";
  test::LogCapture log;
  write_quality_reports(s, ReportWindow{});
  // Nothing has changed since the call before, so this one must add no line.
  write_quality_reports(s, ReportWindow{});
  ASSERT_TRUE(create_audio_source(*engine, "A", "mono", "auto"));
  {
    test::AllocationScope scope;
    // The new source makes this call write a line, so the counts cover a real write and not just
    // the comparison that finds no change.
    write_quality_reports(s, ReportWindow{});
    EXPECT_EQ(scope.count(), 0u);
    EXPECT_EQ(scope.frees(), 0u);
  }
  ASSERT_TRUE(set_source_eq(*engine, 0, {1.5f, -2.0f, 0.0f, 0.25f}));
  set_source_mute(*engine, 0, true);
  write_quality_reports(s, ReportWindow{});
  // Five reports give three lines: the two repeats without a change are silent, and the equaliser
  // and mute changes share the last one.
  EXPECT_EQ(scene_lines(log),
            (std::vector<std::string>{
                head, head + " [A Auto az 0 el 0 d 2.00 gain 1.00 send 1.00 eq [0.0, 0.0, 0.0, 0.0]]",
                head + " [A Auto az 0 el 0 d 2.00 gain 1.00 send 1.00 eq [1.5, -2.0, 0.0, 0.25] muted]"}));
}

TEST(SceneReport, NamesAreCutEscapedAndEveryOneOfThirtyTwoSourcesIsWritten) {
  auto engine = test::make_test_engine();
  const std::string odd = "q\"b\\n\nt\x01" + std::string(1 << 20, 'x');
  for (int i = 0; i < 32; ++i) ASSERT_TRUE(create_audio_source(*engine, odd, "mono", "auto"));
  test::LogCapture log;
  write_quality_reports(engine->state, ReportWindow{});
  const auto lines = scene_lines(log);
  ASSERT_EQ(lines.size(), 1u);
  const std::string cut = "q\"b\\n\\nt\\u0001" + std::string(56, 'x') + " Auto";
  size_t count = 0;
  for (size_t at = lines[0].find(" [" + cut); at != std::string::npos; at = lines[0].find(" [" + cut, at + 1))
    ++count;
  EXPECT_EQ(count, 32u);
  // The closing brackets of the last source show that the line was not cut off, even with 32 long
  // names.
  EXPECT_TRUE(lines[0].ends_with("0.0]]"));
  EXPECT_EQ(lines[0].find('\n'), std::string::npos);
}

}  // namespace
}  // namespace ondara
