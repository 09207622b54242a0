// The model built into the program, on real recordings it was never trained
// on (tests/fixtures/tagger, see its README): speech reads as speech and music
// as music, the scores match the training tool's for the same clips (so the
// ONNX graph computes what was trained), and the front end matches the
// tool's log-mel values.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "audio/tagger/content_tagger.h"
#include "audio/tagger/embedded_model.h"
#include "audio/tagger/log_mel.h"
#include "util/json/reader.h"
#include "util/json/value.h"

namespace ondara {
namespace {

// ONNX Runtime is not built with the sanitizers (its own allocations read as
// leaks there): these tests run in the normal build.
#if defined(__SANITIZE_ADDRESS__)
#define SKIP_WITHOUT_PLAIN_BUILD() GTEST_SKIP() << "ONNX Runtime runs in the normal build only"
#else
#define SKIP_WITHOUT_PLAIN_BUILD() (void)0
#endif

const std::string kFixtures = std::string(ONDARA_TEST_FIXTURES) + "/tagger/";

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// 16-bit mono PCM samples of a WAV file's data chunk.
std::vector<float> read_wav(const std::string& path) {
  const std::string bytes = read_file(path);
  std::vector<float> out;
  for (size_t at = 12; at + 8 <= bytes.size();) {
    uint32_t size = 0;
    std::memcpy(&size, bytes.data() + at + 4, 4);
    if (bytes.compare(at, 4, "data") == 0) {
      for (size_t i = 0; i + 1 < size && at + 8 + i + 1 < bytes.size(); i += 2) {
        int16_t v = 0;
        std::memcpy(&v, bytes.data() + at + 8 + i, 2);
        out.push_back(static_cast<float>(v) / 32768.0f);
      }
      break;
    }
    at += 8 + size + (size & 1);
  }
  return out;
}

double number(const JsonValue& clip, const std::string& key) { return clip.find(key)->number; }

TEST(TrainedModel, SeparatesHeldOutSpeechAndMusic) {
  SKIP_WITHOUT_PLAIN_BUILD();
  const std::string text = read_file(kFixtures + "expected.json");
  JsonReader reader = json_text_reader(text);
  JsonValue clips;
  ASSERT_TRUE(json_read(reader, clips)) << reader.error_text();
  ASSERT_EQ(clips.items.size(), 4u);
  auto tagger = ContentTagger::load(embedded_tagger_model());
  ASSERT_TRUE(tagger.ok()) << tagger.error_text();
  for (const JsonValue& clip : clips.items) {
    const std::string file = clip.find("file")->string;
    const std::vector<float> samples = read_wav(kFixtures + file);
    ASSERT_EQ(samples.size(), 40000u) << file;
    auto tags = (*tagger)->infer(samples);
    ASSERT_TRUE(tags.ok()) << tags.error_text();
    EXPECT_NEAR(tags->speech, number(clip, "speech"), 2e-3) << file;
    EXPECT_NEAR(tags->music, number(clip, "music"), 2e-3) << file;
    EXPECT_NEAR(tags->singing, number(clip, "singing"), 2e-3) << file;
    EXPECT_NEAR(tags->rap, number(clip, "rap"), 2e-3) << file;
    if (clip.find("kind")->string == "speech") {
      EXPECT_GT(tags->speech, tags->music) << file;
    } else {
      EXPECT_GT(tags->music, tags->speech) << file;
    }
  }
}

TEST(TrainedModel, FrontEndMatchesTheTrainingTool) {
  SKIP_WITHOUT_PLAIN_BUILD();
  const std::vector<float> samples = read_wav(kFixtures + "speech_0.wav");
  const std::string reference = read_file(kFixtures + "front_end_1s.f32");
  ASSERT_EQ(reference.size(), kMelBands * 101 * sizeof(float));
  std::vector<float> expected(reference.size() / sizeof(float));
  std::memcpy(expected.data(), reference.data(), reference.size());
  LogMelFrontEnd front = LogMelFrontEnd::create();
  std::vector<float> feats;
  front.compute(std::span(samples).first(16000), feats);
  ASSERT_EQ(feats.size(), expected.size());
  for (size_t i = 0; i < feats.size(); ++i) ASSERT_NEAR(feats[i], expected[i], 0.01f) << i;
}

}  // namespace
}  // namespace ondara
