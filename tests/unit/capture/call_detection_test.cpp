// Call detection over a simulated server: microphone users, marks up the
// process tree, and the call status text.
#include "capture/call_detection.h"

#include <gtest/gtest.h>

#include "platform/capture/simulated_capture_layer.h"

namespace ondara {
namespace {

struct CallDetection : ::testing::Test {
  std::shared_ptr<platform::SimulatedCapture> sim = std::make_shared<platform::SimulatedCapture>();
  platform::CaptureLayer layer = platform::make_simulated_capture_layer(sim, 1);

  void SetUp() override {
    clear_on_call_pids();
    sim->processes = {{10, 1}, {11, 10}, {12, 11}, {13, 12}, {14, 13}, {15, 14}};
    sim->image_paths = {{10, "/usr/bin/caller"}, {20, "/usr/bin/recorder.exe.exe"}, {1, "/ondara"}};
    sim->recording = {
        {1, 10, "mic", "", false},         // a call app on the microphone
        {2, 20, "speakers.monitor", "speakers", false},  // a monitor is no microphone
        {3, 1, "mic", "", false},          // our own
    };
  }
  void TearDown() override {
    publish_microphone_users({});
    clear_on_call_pids();
  }
};

TEST_F(CallDetection, MarksTheHolderAndFourGenerationsBelowIt) {
  scan_microphone_users_once(layer);
  EXPECT_EQ(microphone_app_names(), std::vector<std::string>{"caller"});
  EXPECT_TRUE(mark_on_start(14, layer));   // four levels below the holder
  EXPECT_FALSE(mark_on_start(15, layer));  // five
  EXPECT_FALSE(is_on_call_pid(99));
  // The microphone released: the marks follow at the next change.
  sim->recording[0].corked = true;
  scan_microphone_users_once(layer);
  EXPECT_FALSE(is_on_call_pid(14));
  EXPECT_TRUE(microphone_app_names().empty());
}

TEST(CallStatus, TextHasElevenKeysInByteOrder) {
  publish_microphone_users({});
  EngineHandle engine = make_engine_state();
  apply_call_mode(*engine, false, false, true, 20.0f);
  EXPECT_EQ(call_status_json(*engine),
            R"({"duck":true,"duckDb":20.0,"ducking":false,"earWorn":false,"enabled":false,)"
            R"("force":false,"live":false,"micApps":[],"native":false,"queueMs":0.0,)"
            R"("talking":false})");
  struct Case {
    float db;
    float gain;
  } cases[] = {{-5.0f, 1.0f}, {75.0f, 0.001f}, {0.0f, 1.0f}};
  for (const Case& c : cases) {
    apply_call_mode(*engine, true, true, true, c.db);
    EXPECT_NEAR(engine->state.call_duck_gain, c.gain, 1e-6f) << c.db;
  }
  // A duck of 0 dB reads as a negative zero.
  EXPECT_NE(call_status_json(*engine).find(R"("duckDb":-0.0)"), std::string::npos);
  ring_push(engine->state.call_l, 1.0f);
  apply_call_mode(*engine, false, false, true, 20.0f);
  EXPECT_TRUE(ring_empty(engine->state.call_l));
  EXPECT_FALSE(call_detection_on().load());
}

}  // namespace
}  // namespace ondara
