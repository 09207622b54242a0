// Captured samples as large as a float holds (any finite float is a legal
// sample): a 1 kHz square from full scale up to 3e38 through the whole chain
// leaves every number the source and track analysers publish finite and in
// its range, and the tagger's features and scores finite.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "audio/analysis/track_analysis.h"
#include "audio/tagger/content_tagger.h"
#include "audio/tagger/embedded_model.h"
#include "audio/tagger/log_mel.h"
#include "support/engine_fixture.h"
#include "util/json/reader.h"
#include "util/json/value.h"

namespace ondara {
namespace {

const float kAmplitudes[] = {1.0f, 1e15f, 1e18f, 1e30f, 3e38f};

std::vector<float> square(size_t frames, float amplitude) {
  std::vector<float> x(frames);
  for (size_t i = 0; i < frames; ++i) x[i] = (i / 24) % 2 ? -amplitude : amplitude;  // 1 kHz
  return x;
}

// 2.5 s of the square in both channels through capture, processing and
// output: the source analyser, the track analyser and the tagger feed have
// all taken it.
EngineHandle played(float amplitude) {
  EngineHandle engine = test::make_test_engine();
  engine->state.mode = EngineMode::Processing;
  const std::vector<float> x = square(120000, amplitude);
  test::play_through(engine, x, x, 480);
  return engine;
}

struct Range {
  double lo, hi;
};

// The published ranges; fields not named here need only be finite.
const std::map<std::string, Range> kRanges = {
    {"seconds", {2.0, 3.0}},
    {"band_db", {-60.0, 0.0}},
    {"spectrum_db", {-80.0, 0.0}},
    {"centroid_hz", {50.0, 11000.0}},
    {"crest_db", {-1e-3, 400.0}},  // a square's peak is its RMS, give or take rounding
    {"dynamic_range_db", {0.0, 500.0}},
    {"level_dbfs", {-200.0, 240.0}},
    {"stereo_correlation", {-1.0, 1.0}},
    {"stereo_width", {0.0, 1e6}},
    {"vocal_center_hz", {0.0, 4500.0}},
    {"tempo_bpm", {0.0, 200.0}},
    {"tempo_confidence", {0.0, 1.0}},
    {"onset_rate", {0.0, 30.0}},
    {"energy", {0.0, 1.0}},
    {"content_confidence", {0.0, 1.0}},
    {"voice_confidence", {0.0, 1.0}},
    {"low_energy_ratio", {0.0, 1.0}},
    {"syllabic_share", {0.0, 1.0}},
    {"beat_steadiness", {0.0, 1.0}},
};

bool is_number(const JsonValue& v) {
  using K = JsonValue::Kind;
  return v.kind == K::float32 || v.kind == K::float64 || v.kind == K::unsigned_integer ||
         v.kind == K::signed_integer;
}

double number_of(const JsonValue& v) {
  using K = JsonValue::Kind;
  if (v.kind == K::unsigned_integer) return static_cast<double>(v.unsigned_integer);
  if (v.kind == K::signed_integer) return static_cast<double>(v.signed_integer);
  return v.number;
}

void expect_published_in_range(const std::optional<TrackAnalysis>& record) {
  ASSERT_TRUE(record.has_value());
  const std::string text = write_track_analysis(record);
  JsonReader reader = json_text_reader(text);
  JsonValue r;
  ASSERT_TRUE(json_read(reader, r) && json_read_end(reader)) << text;
  size_t numbers = 0;
  for (const auto& [key, value] : r.members) {
    std::vector<const JsonValue*> values;
    if (value.kind == JsonValue::Kind::array) {
      for (const JsonValue& item : value.items) values.push_back(&item);
    } else {
      values.push_back(&value);
    }
    for (const JsonValue* v : values) {
      if (v->kind == JsonValue::Kind::string) continue;  // band names, content, summary
      ASSERT_TRUE(is_number(*v)) << key << " in " << text;
      ++numbers;
      const auto range = kRanges.find(key);
      if (range == kRanges.end()) continue;
      EXPECT_GE(number_of(*v), range->second.lo) << key;
      EXPECT_LE(number_of(*v), range->second.hi) << key;
    }
  }
  // 29 fields: 2 of text, 1 list of names, 3 lists of numbers (7, 31, 31).
  EXPECT_EQ(numbers, 23u + 7u + 31u + 31u);
}

TEST(HugeSamples, BothAnalysersPublishFiniteNumbersInRange) {
  for (const float amplitude : kAmplitudes) {
    SCOPED_TRACE("amplitude " + std::to_string(amplitude));
    EngineHandle engine = played(amplitude);
    std::lock_guard lock(engine->mutex);
    expect_published_in_range(engine->state.source_analyzer.result());
    expect_published_in_range(engine->state.track_analyzer.result());
    // A square is as loud as its peak: the level tracks the amplitude up to
    // the analysers' bound.
    const float level = engine->state.source_analyzer.result()->level_dbfs;
    EXPECT_NEAR(level, 20.0f * std::log10(std::min(amplitude, kLoudestAnalysedSample)), 0.1f);
  }
}

// ONNX Runtime is not built with the sanitizers (its own allocations read as
// leaks there): this test runs in the normal build.
#if defined(__SANITIZE_ADDRESS__)
#define SKIP_WITHOUT_PLAIN_BUILD() GTEST_SKIP() << "ONNX Runtime runs in the normal build only"
#else
#define SKIP_WITHOUT_PLAIN_BUILD() (void)0
#endif

TEST(HugeSamples, TheTaggerGivesFiniteFeaturesAndScores) {
  SKIP_WITHOUT_PLAIN_BUILD();
  auto tagger = ContentTagger::load(embedded_tagger_model());
  ASSERT_TRUE(tagger.ok()) << tagger.error_text();
  LogMelFrontEnd front_end = LogMelFrontEnd::create();
  std::vector<float> copy, feats;
  copy.reserve(kTaggerRingCapacity);
  for (const float amplitude : kAmplitudes) {
    SCOPED_TRACE("amplitude " + std::to_string(amplitude));
    EngineHandle engine = played(amplitude);
    // Straight into the front end as well: no feed in between.
    front_end.compute(square(40000, amplitude), feats);
    for (float v : feats) ASSERT_TRUE(std::isfinite(v));
    auto tags = tagger_cycle(*engine, **tagger, copy, [] { return 1.0f; });
    ASSERT_TRUE(tags.ok()) << tags.error_text();
    ASSERT_TRUE(tags->has_value());
    EXPECT_FALSE((*tags)->silent);
    for (float score : {(*tags)->speech, (*tags)->music, (*tags)->singing, (*tags)->rap}) {
      EXPECT_GE(score, 0.0f);
      EXPECT_LE(score, 1.0f);
    }
    EXPECT_TRUE(std::isfinite((*tags)->infer_ms));
  }
}

}  // namespace
}  // namespace ondara
