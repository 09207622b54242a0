// Numbers at the edges of what a float holds, given to every numeric argument
// of the commands that shape the sound: whatever is accepted leaves a 1 kHz
// tone finite and audible (volume-type arguments may mute, never blow up);
// lists beyond their cap are refused before anything changes.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "audio/engine/audio_engine.h"
#include "command_harness.h"
#include "support/engine_fixture.h"
#include "support/signal.h"

namespace ondara {
namespace {

using test::call_now;

// Puts extreme numbers into the sound-shaping commands and measures a tone played through the
// engine afterwards. settings() lists argument templates, with_number fills in the number, and
// each combination starts from a fresh engine so that nothing carries over. The tone is checked
// whether the command accepted the number or refused it, since the state left behind is what
// counts. The second test covers the length caps of lists and keeps one engine throughout.
struct Setting {
  const char* command;
  std::string args;  // X stands for the number under test
  // Skips only the loudness check; the output must still be finite and within full scale.
  bool may_mute = false;
};

// Replaces every X, so `[X,X,X]` becomes three equal numbers. The search resumes at the replaced
// spot, which ends only if the number itself contains no X. A template must not use a capital X
// for anything else.
std::string with_number(std::string args, const std::string& number) {
  for (size_t at = args.find('X'); at != std::string::npos; at = args.find('X', at))
    args.replace(at, 1, number);
  return args;
}

// A band list inside a JSON string: X in the gain, frequency or Q.
std::string band_json(const char* which) {
  // One side is made a std::string because comparing two char pointers would compare addresses and
  // not text.
  const std::string freq = which == std::string("freq") ? "X" : "1000";
  const std::string gain = which == std::string("gain") ? "X" : "6";
  const std::string q = which == std::string("q") ? "X" : "1";
  // The backslashes before the quotes stay in the result, as it is pasted into a JSON string. For
  // "gain" it reads `[[1000,X,1,\"peak\"]]`.
  return "[[" + freq + "," + gain + "," + q + ",\\\"peak\\\"]]";
}

std::vector<Setting> settings() {
  std::vector<Setting> out = {
      {"set_volume", R"({"volume":X})", true},
      {"set_volume_boost", R"({"gain":X})", true},
      {"set_user_balance", R"({"balance":X})", true},
      {"set_loud_guard", R"({"enabled":true,"strength":X})"},
      {"set_tinnitus_notch", R"({"freq":X,"depthDb":30,"q":4,"enabled":true})"},
      {"set_tinnitus_notch", R"({"freq":4000,"depthDb":X,"q":4,"enabled":true})"},
      {"set_tinnitus_notch", R"({"freq":4000,"depthDb":30,"q":X,"enabled":true})"},
      {"set_bass_enhance", R"({"amount":X,"enabled":true})"},
      {"set_hearing_assist", R"({"gainsDb":[X,X,X],"enabled":true})"},
      {"set_hearing_assist", R"({"gainsDb":[10,10,10],"enabled":true,"preGainDb":X})"},
      {"set_hearing_assist", R"({"gainsDb":[10,10,10],"enabled":true,"kneeDb":X})"},
      {"set_hearing_assist", R"({"gainsDb":[10,10,10],"enabled":true,"mpoDb":[X,X,X]})"},
      {"set_hearing_assist", R"({"gainsDb":[10,10,10],"enabled":true,"slopes":[X,X,X]})"},
      {"set_hearing_assist_release", R"({"ms":X})"},
      {"set_dialogue_boost", R"({"amount":X,"enabled":true})"},
      {"set_speech_clarity_amount", R"({"amount":X})"},
      {"set_speech_clarity_shape",
       R"({"shape":{"mid_db":X,"side_db":X,"makeup_db":X,"bands":[[1000,X,1]]}})"},
      {"set_tolerance_limits", R"({"limits":[[1000,X]]})"},
  };
  // Four band commands with X in three different fields add 12 rows, each with a single extreme
  // value per band.
  for (const char* which : {"freq", "gain", "q"}) {
    const std::string bands = band_json(which);
    out.push_back({"set_tone_layer", R"({"bandsJson":")" + bands + R"("})"});
    out.push_back({"set_ear_eq", R"({"leftJson":")" + bands + R"(","rightJson":")" + bands +
                                     R"("})"});
    out.push_back({"set_ear_balance", R"({"profileJson":"[\"B\",)" + bands + R"(,\"\"]"})"});
    out.push_back({"apply_eq", R"({"profileJson":"[\"P\",)" + bands + R"(,\"\"]"})"});
  }
  return out;
}

struct ExtremeValues : ::testing::Test {
  test::TempFolder folder;
  CommandContext context;
  std::shared_ptr<AudioEngine> engine = std::make_shared<AudioEngine>();

  // Swapping the inner engine drops all state of the previous case. The mode is set by hand
  // because no stream is started here.
  void fresh_engine() {
    engine->engine = test::make_test_engine();
    engine->engine->state.mode = EngineMode::Processing;
    context.managed.engine = engine;
    context.app = test::make_test_app(folder.path);
  }

  // The last 50 ms of 300 ms of a −20 dBFS 1 kHz tone through the chain.
  test::StereoFrames tone_out() {
    // 14400 samples at 48 kHz are 300 ms, and an amplitude of 0.1 is -20 dBFS.
    const std::vector<float> tone = test::sine(1000.0, 48000.0, 14400, 0.1);
    test::StereoFrames out = test::play_through(engine->engine, tone, tone, 480);
    // Keeps the last 2400 samples, which are 50 ms, so filters and level control have had 250 ms
    // to settle. The output must hold at least that many frames for the iterator to be valid.
    out.left.erase(out.left.begin(), out.left.end() - 2400);
    out.right.erase(out.right.begin(), out.right.end() - 2400);
    return out;
  }
};

TEST_F(ExtremeValues, EveryAcceptedNumberLeavesTheToneFiniteAndAudible) {
  // 3e38 lies just under the largest float, so almost any gain or square of it overflows. 1e-45
  // rounds to the smallest subnormal, and -0.0 equals zero but carries a sign.
  const char* numbers[] = {"1e30", "-1e30", "3e38", "-3e38", "1e-45", "-0.0"};
  for (const Setting& s : settings()) {
    for (const char* number : numbers) {
      const std::string args = with_number(s.args, number);
      SCOPED_TRACE(std::string(s.command) + " " + args);
      fresh_engine();
      const test::Answer answer = call_now(context, s.command, args);
      const test::StereoFrames out = tone_out();
      bool finite = true;
      // Collects the result in one flag, so a bad block gives one failure instead of thousands.
      // The bound of 1 also catches output that is finite but beyond full scale.
      for (const auto* side : {&out.left, &out.right})
        for (float v : *side) finite = finite && std::isfinite(v) && std::fabs(v) <= 1.0f;
      EXPECT_TRUE(finite) << answer.text;
      if (!s.may_mute) {
        // The input has an RMS of about 0.07, so this bound allows a loss of roughly 37 dB and
        // fails only on near silence.
        EXPECT_GT(test::rms(out.left), 0.001) << answer.text;
        EXPECT_GT(test::rms(out.right), 0.001) << answer.text;
      }
    }
  }
}

TEST_F(ExtremeValues, ListsBeyondTheirCapAreRefusedAndChangeNothing) {
  fresh_engine();
  // band_list(2) gives `[[100,1,1],[101,1,1]]`, for arguments that take a list directly as JSON.
  auto band_list = [](size_t n) {
    std::string list = "[";
    for (size_t i = 0; i < n; ++i) list += (i ? ",[" : "[") + std::to_string(100 + i) + ",1,1]";
    return list + "]";
  };
  // The same bands with a type name whose quotes are escaped, for lists that are pasted into a
  // JSON string.
  auto escaped_bands = [](size_t n) {
    std::string list = "[";
    for (size_t i = 0; i < n; ++i)
      list += (i ? ",[" : "[") + std::to_string(100 + i) + R"(,1,1,\"peak\"])";
    return list + "]";
  };
  struct Case {
    const char* command;
    std::string args;
    const char* rejection;
  } cases[] = {
      {"apply_eq", R"({"profileJson":"[\"P\",)" + escaped_bands(129) + R"(,\"\"]"})",
       "too many bands: 129 (at most 128)"},
      {"set_tolerance_limits", R"({"limits":)" + band_list(129).replace(0, 0, "") + "}",
       nullptr},
      {"set_tone_layer", R"({"bandsJson":")" + escaped_bands(200) + R"("})",
       "too many bands: 200 (at most 128)"},
      {"set_ear_eq", R"({"leftJson":"[]","rightJson":")" + escaped_bands(129) + R"("})",
       "too many ear bands: 129 (at most 128)"},
      {"set_speech_clarity_shape",
       R"({"shape":{"mid_db":0,"side_db":0,"makeup_db":0,"bands":)" + band_list(129) + "}}",
       "too many clarity bands: 129 (at most 128)"},
  };
  for (const Case& c : cases) {
    if (!c.rejection) continue;
    SCOPED_TRACE(c.command);
    // Read again for each row. An unchanged generation afterwards shows that the refusal came
    // before any layer was touched.
    const uint64_t generation = engine->engine->state.eq.layers_generation;
    const test::Answer answer = call_now(context, c.command, c.args);
    EXPECT_FALSE(answer.resolved);
    EXPECT_EQ(answer.text, c.rejection);
    EXPECT_EQ(engine->engine->state.eq.layers_generation, generation);
  }
  // Limits are [freq, max_db] pairs; 128 are accepted, 129 refused.
  std::string limits = "[";
  // 129 pairs, one above the cap, with rising frequencies from 100 to 1380.
  for (size_t i = 0; i < 129; ++i) limits += (i ? ",[" : "[") + std::to_string(100 + 10 * i) + ",3]";
  limits += "]";
  EXPECT_EQ(call_now(context, "set_tolerance_limits", R"({"limits":)" + limits + "}").text,
            "too many limits: 129 (at most 128)");
  EXPECT_TRUE(engine->engine->state.eq.tolerance_limits.empty());
  // Exactly at the cap, which is therefore inclusive. This call comes last because it is the one
  // that changes the engine.
  const std::string accepted = escaped_bands(128);
  EXPECT_EQ(call_now(context, "apply_eq", R"({"profileJson":"[\"P\",)" + accepted + R"(,\"\"]"})")
                .text,
            "null");
}

}  // namespace
}  // namespace ondara
