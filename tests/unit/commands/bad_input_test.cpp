// Every built command, sent payloads it cannot use: each call is answered
// once, argument faults get the frame's own text, and a refused call leaves
// the engine as it was.
#include <gtest/gtest.h>

#include "audio/engine/audio_engine.h"
#include "command_harness.h"
#include "platform/audio/simulated_device_layer.h"

namespace ondara {
namespace {

using platform::DeviceDirection;

// The engine settings that a refused call must not touch. They are compared member by member,
// floats exactly, since an untouched value stays identical.
struct Settings {
  float volume, boost, balance_l, balance_r;
  bool bypass, main_eq_on, bass_on;
  EngineMode mode;
  bool operator==(const Settings&) const = default;
};

Settings settings_of(AudioEngine& engine) {
  // Copies everything under one lock. The values are listed in the order of the struct's members,
  // so a new member needs its place here too.
  std::lock_guard lock(engine.engine->mutex);
  const EngineState& s = engine.engine->state;
  return {s.volume, s.boost,      s.user_balance_l, s.user_balance_r,
          s.bypass, s.main_eq_on, s.bass_on,        s.mode};
}

TEST(BadInput, EveryBuiltCommandAnswersOnceAndRefusesWithoutChanges) {
  test::TempFolder folder;
  auto audio = platform::make_simulated_audio();
  platform::add_device(*audio, {"out", DeviceDirection::Output, "Speakers", "out"});
  auto layer =
      std::make_shared<platform::AudioDeviceLayer>(platform::make_simulated_device_layer(audio));
  auto engine = AudioEngine::create(*layer);
  ASSERT_TRUE(engine.ok()) << engine.error_text();
  CommandContext context;
  context.managed.engine = *engine;
  context.app = test::make_test_app(folder.path);
  context.devices = layer;

  // Four valid JSON values of the wrong shape, then bytes that are not JSON and 300 unclosed
  // brackets, which test deep nesting.
  const std::string payloads[] = {"[]",           "null",
                                  "\"text\"",     R"({"unrelated":[1,{"a":null}]})",
                                  "\x01\xff raw", std::string(300, '[')};
  int built = 0;
  int refused = 0;
  for (const CommandEntry& entry : command_table()) {
    if (entry.body == nullptr) continue;
    ++built;
    for (const std::string& payload : payloads) {
      // Taken anew for each payload, because a command that accepts one may rightly change the
      // settings.
      const Settings before = settings_of(**engine);
      const test::Answer answer = test::call_now(context, std::string(entry.name), payload);
      EXPECT_EQ(answer.count, 1) << entry.name;
      // Calls that succeed or fail for another reason only have to answer once. The stricter
      // checks are for argument faults.
      if (!answer.resolved && answer.text.rfind("invalid args `", 0) == 0) {
        ++refused;
        EXPECT_NE(answer.text.find("` for command `" + std::string(entry.name) + "`: "),
                  std::string::npos)
            << answer.text;
        EXPECT_TRUE(settings_of(**engine) == before) << entry.name << " " << payload;
      }
    }
  }
  // These lower bounds keep the loop from passing without testing much. With six payloads, more
  // than 100 refusals need at least 17 commands that check their arguments.
  EXPECT_GT(built, 20);
  EXPECT_GT(refused, 100);
}

}  // namespace
}  // namespace ondara
