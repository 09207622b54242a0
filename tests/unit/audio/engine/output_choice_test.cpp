// The output opener never plays into what the capture records: the cable,
// a sink whose monitor is captured, or a remap over such a sink. A refused
// or missing output is stood in for by the default, the output armed for
// the hand-back, then the first real output; with none, nothing plays.
#include "audio/engine/output_choice.h"

#include <gtest/gtest.h>

#include "audio/engine/audio_engine.h"
#include "platform/audio/simulated_device_layer.h"
#include "support/engine_fixture.h"

namespace ondara {
namespace {

using platform::DeviceDirection;
using platform::SimulatedDevice;

// For an output, `behind` is the id of the sink it plays into, as with the equaliser over the
// speakers; a plain output leaves it empty.
SimulatedDevice out(std::string id, std::string name, bool is_virtual = false,
                    std::optional<std::string> behind = std::nullopt) {
  return {std::move(id), DeviceDirection::Output, std::move(name), std::nullopt, {},
          std::move(behind), is_virtual};
}
// For an input, `behind` is the id of the output whose sound it records. A microphone has none, so
// no output can feed it.
SimulatedDevice in(std::string id, std::string name, std::optional<std::string> behind) {
  return {std::move(id), DeviceDirection::Input, std::move(name), std::nullopt, {},
          std::move(behind), false};
}

// A desk: two real outputs, an equaliser remapped over the speakers, the
// program's cable (both sides "Ondara Audio"), a null sink, a monitor and a
// microphone.
std::shared_ptr<platform::SimulatedAudio> desk(const std::string& default_output) {
  auto audio = platform::make_simulated_audio();
  // The order matters: the speakers come before the headphones and are therefore the "first real
  // output" when nothing better is available.
  add_device(*audio, out("speakers", "Speakers"));
  add_device(*audio, out("phones", "Headphones"));
  add_device(*audio, out("speakers_eq", "Speakers EQ", true, "speakers"));
  add_device(*audio, out("ondara_cable", "Ondara Audio", true));
  add_device(*audio, out("chat", "Chat", true));
  add_device(*audio, in("ondara_cable_capture", "Ondara Audio", "ondara_cable"));
  add_device(*audio, in("speakers.monitor", "Monitor of Speakers", "speakers"));
  add_device(*audio, in("mic", "Microphone", std::nullopt));
  set_default_device(*audio, DeviceDirection::Output, default_output);
  return audio;
}

// Looks the input up through the layer, so the returned device carries what enumeration reports
// about it. An unknown id fails the test but returns an empty device, since a function with a
// return value cannot use a fatal assertion.
platform::AudioDevice input_named(const platform::AudioDeviceLayer& layer, const std::string& id) {
  const auto listed = layer.list_devices();
  for (const auto& d : *listed) {
    if (d.id == id && d.direction == DeviceDirection::Input) return d;
  }
  ADD_FAILURE() << "no input " << id;
  return {};
}

TEST(OutputChoice, RefusesEveryOutputThatFeedsTheCapture) {
  struct Case {
    const char* name;
    std::string default_output;
    // The pin is a display name such as "Speakers", while restore and capture hold ids such as
    // "phones".
    std::optional<std::string> pin, restore, capture;
    std::string chosen;  // empty: nothing plays
    bool preferred;
    std::string note;
  };
  // The order of fallbacks shows in the cases: a usable default beats the armed output, and the
  // armed output beats the first real one. For the remap, "Speakers EQ" plays into the speakers,
  // whose monitor is captured, so the refusal has to follow that link. In the last case the armed
  // speakers are captured too, so the search moves on to the headphones.
  const Case cases[] = {
      {"pin that feeds nothing", "ondara_cable", "Speakers", {}, "ondara_cable_capture", "speakers",
       true, ""},
      {"no pin, real default", "phones", {}, {}, "mic", "phones", true, ""},
      {"no pin, default is the cable even before capture starts", "ondara_cable", {}, {}, {},
       "speakers", false, "[ondara] default output 'Ondara Audio' feeds the capture, playing on 'Speakers'"},
      {"missing pin, the cable is default: the armed output first", "ondara_cable", "Gone",
       "phones", "ondara_cable_capture", "phones", false,
       "[ondara] pinned output 'Gone' not found and the default output feeds the capture, playing "
       "on 'Headphones'"},
      {"missing pin, nothing armed: the first real output", "ondara_cable", "Gone", {},
       "ondara_cable_capture", "speakers", false,
       "[ondara] pinned output 'Gone' not found and the default output feeds the capture, playing "
       "on 'Speakers'"},
      {"missing pin, safe default", "phones", "Gone", "speakers", "ondara_cable_capture", "phones",
       false, "[ondara] pinned output 'Gone' not found, using system default"},
      {"pinned sink whose monitor is captured", "speakers", "Speakers", {}, "speakers.monitor",
       "phones", false,
       "[ondara] pinned output 'Speakers' feeds the capture and so does the default output, "
       "playing on 'Headphones'"},
      {"a remap over the captured sink", "phones", "Speakers EQ", {}, "speakers.monitor", "phones",
       false, "[ondara] pinned output 'Speakers EQ' feeds the capture, using system default"},
      {"an armed output that feeds the capture is passed over", "ondara_cable", {}, "speakers",
       "speakers.monitor", "phones", false,
       "[ondara] default output 'Ondara Audio' feeds the capture, playing on 'Headphones'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto audio = desk(c.default_output);
    const auto layer = platform::make_simulated_device_layer(audio);
    OutputRequest request{c.pin, c.restore, std::nullopt};
    // Left empty when the case captures nothing; the cable must be refused as a default even then.
    if (c.capture) request.capture = input_named(layer, *c.capture);
    auto choice = choose_output(layer, request);
    ASSERT_TRUE(choice.ok()) << choice.error_text();
    // Success alone does not promise a device, so it is checked separately before it is
    // dereferenced.
    ASSERT_TRUE(choice->device);
    EXPECT_EQ(choice->device->id, c.chosen);
    EXPECT_EQ(choice->preferred, c.preferred);
    EXPECT_EQ(choice->note, c.note);
  }
}

TEST(OutputChoice, WithOnlyOutputsThatFeedTheCaptureNothingPlays) {
  auto audio = platform::make_simulated_audio();
  add_device(*audio, out("ondara_cable", "Ondara Audio", true));
  add_device(*audio, out("chat", "Chat", true));  // virtual: never a stand-in
  add_device(*audio, in("ondara_cable_capture", "Ondara Audio", "ondara_cable"));
  const auto layer = platform::make_simulated_device_layer(audio);
  // The cable is also the armed output here, and being armed does not exempt it from the refusal.
  auto choice = choose_output(layer, {std::nullopt, "ondara_cable", std::nullopt});
  ASSERT_TRUE(choice.ok()) << choice.error_text();
  // Finding no output is a successful choice with an empty device and a note, not an error. The
  // engine turns it into a failed start, as the next test shows.
  EXPECT_FALSE(choice->device);
  EXPECT_EQ(choice->note,
            "[ondara] default output 'Ondara Audio' feeds the capture and no other output is safe: "
            "playing nothing");
}

// Start, refuse, stand in and come back, on the engine itself.
TEST(OutputChoice, EngineStandsInAndNoticesThePinnedOutputReturn) {
  // The cable is the default, so once the pinned output is missing the default cannot stand in and
  // the armed headphones must.
  auto audio = desk("ondara_cable");
  auto created = AudioEngine::create(platform::make_simulated_device_layer(audio));
  ASSERT_TRUE(created.ok()) << created.error_text();
  auto engine = *created;
  // The engine asks this callback for the armed output, which is given by id, while the pinned
  // output and the input below are set by name.
  engine->armed_restore_output = [] { return std::optional<std::string>("phones"); };
  engine->set_output_device("Speakers");
  engine->set_input_device("Ondara Audio");
  ASSERT_TRUE(engine->start_passthrough().ok());
  EXPECT_FALSE(engine->preferred_output_back()) << "the pinned output plays";

  // Removing the device does not itself move the playback in this test; the next start makes a new
  // choice.
  remove_device(*audio, "speakers");
  {
    test::LogCapture log;
    ASSERT_TRUE(engine->start_passthrough().ok());
    ASSERT_TRUE(engine->start_passthrough().ok());
    EXPECT_EQ(log.lines(), std::vector<std::string>{
                               "[ondara] pinned output 'Speakers' not found and the default "
                               "output feeds the capture, playing on 'Headphones'"})
        << "a stand-in is logged once";
  }
  auto outputs = platform::open_streams(*audio);
  ASSERT_EQ(outputs.front().direction, DeviceDirection::Output);
  EXPECT_EQ(outputs.front().device_id, "phones");
  EXPECT_FALSE(engine->preferred_output_back());

  add_device(*audio, out("speakers", "Speakers"));
  // Tells only that the pinned output is available again. The start that follows opens the stream
  // on it, after which the answer returns to false.
  EXPECT_TRUE(engine->preferred_output_back());
  ASSERT_TRUE(engine->start_passthrough().ok());
  EXPECT_EQ(platform::open_streams(*audio).front().device_id, "speakers");
  EXPECT_FALSE(engine->preferred_output_back());

  // Without a safe output the start fails and no output stream is left.
  remove_device(*audio, "speakers");
  // With both real outputs gone, what remains is virtual: the equaliser, the chat sink and the
  // cable. None of them may stand in.
  remove_device(*audio, "phones");
  const auto started = engine->start_passthrough();
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error_text(), kNoSafeOutputText);
  // Looks at outputs alone, so an input stream may remain open after the failed start.
  for (const auto& s : platform::open_streams(*audio)) {
    EXPECT_NE(s.direction, DeviceDirection::Output) << s.device_id;
  }
  add_device(*audio, out("speakers", "Speakers"));
  // The failed start must not forget the pinned output, otherwise its return would go unnoticed
  // and playback could not resume.
  EXPECT_TRUE(engine->preferred_output_back());
}

}  // namespace
}  // namespace ondara
