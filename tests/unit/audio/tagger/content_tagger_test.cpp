// The tagger's contract with its model, using small models written by the
// test: frame counts, probabilities or logits, short outputs, quiet or short
// feeds, broken models, and the thread's start and stop.
#include "audio/tagger/content_tagger.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "audio/analysis/content_tags.h"
#include "support/engine_fixture.h"
#include "support/onnx_builder.h"

namespace ondara {
namespace {

// ONNX Runtime is not built with the sanitizers (its own allocations read as
// leaks there): these tests run in the normal build.
#if defined(__SANITIZE_ADDRESS__)
#define SKIP_WITHOUT_PLAIN_BUILD() GTEST_SKIP() << "ONNX Runtime runs in the normal build only"
#else
// A harmless statement, so that the macro takes a semicolon in both builds. The skipping form
// returns from the function it stands in, which is why it comes first, before a model is built or
// loaded.
#define SKIP_WITHOUT_PLAIN_BUILD() (void)0
#endif

using namespace std::chrono_literals;

// Output 0 reads T/1000, every other output 0.
test::ContractModel counting() {
  // Makes the number of frames the model was given readable from the speech score: 201 frames come
  // back as 0.201.
  test::ContractModel m;
  m.frames_weight = 1.0f / 64000.0f;
  return m;
}

// The count sets how many outputs the model has, independently of the length of the vector, so the
// same scores can be tried on a model with too few classes.
test::ContractModel constant(std::vector<float> outputs, size_t count = 527) {
  test::ContractModel m;
  m.bias = std::move(outputs);
  m.outputs = count;
  return m;
}

float sigmoid(float x) { return 1.0f / (1.0f + std::exp(-x)); }

std::unique_ptr<ContentTagger> load(const test::ContractModel& spec) {
  // Growing the outer vector moves the inner ones, which keeps their heap buffers in place, so
  // addresses handed out for earlier models stay valid.
  static std::vector<std::vector<uint8_t>> kept;  // the runtime may keep the bytes' address
  kept.push_back(test::contract_model(spec));
  auto tagger = ContentTagger::load(kept.back());
  EXPECT_TRUE(tagger.ok()) << (tagger.ok() ? "" : tagger.error_text());
  // A failed expectation does not stop the calling test, so callers must check for null before
  // they use the tagger.
  return tagger.ok() ? std::move(*tagger) : nullptr;
}

std::vector<float> tone(size_t n, float amplitude) {
  std::vector<float> x(n);
  for (size_t i = 0; i < n; ++i) x[i] = amplitude * std::sin(0.3f * static_cast<float>(i));
  return x;
}

TEST(ContentTagger, ModelSeesOneFramePerHopPlusOne) {
  SKIP_WITHOUT_PLAIN_BUILD();
  auto tagger = load(counting());
  ASSERT_TRUE(tagger);
  // The hop is 160 samples: 32000/160 + 1 = 201 frames and 64000/160 + 1 = 401.
  for (auto [samples, frames] : {std::pair{32000u, 201.0f}, std::pair{64000u, 401.0f}}) {
    auto tags = tagger->infer(tone(samples, 0.5f));
    ASSERT_TRUE(tags.ok()) << tags.error_text();
    EXPECT_NEAR(tags->speech, frames / 1000.0f, 1e-5f) << samples;
    EXPECT_EQ(tags->music, 0.0f);
    EXPECT_GT(tags->infer_ms, 0.0f);
    EXPECT_FALSE(tags->silent);
  }
}

TEST(ContentTagger, ScoresFromProbabilitiesOrLogits) {
  SKIP_WITHOUT_PLAIN_BUILD();
  struct Case {
    test::ContractModel model;
    float speech, music, singing, rap;
  };
  // The four scores come from fixed classes: 4 is speech, 27 singing, 36 rap and 137 music. The
  // cases list music second, so their order is not that of the indices.
  std::vector<float> probabilities(527, 0.0f);
  probabilities[4] = 0.7f;
  probabilities[27] = 0.3f;
  probabilities[36] = 0.2f;
  probabilities[137] = 0.9f;
  std::vector<float> one_logit = probabilities;
  one_logit[300] = 1.2f;  // a class nobody reads switches all to the logistic
  // A single output above 1 makes the whole set count as logits, so 0.7 then reads as sigmoid(0.7)
  // ≈ 0.668. A class beyond the model's outputs scores 0 rather than failing: with 5 outputs only
  // index 4 remains, and so only speech.
  const Case cases[] = {
      {constant(probabilities), 0.7f, 0.9f, 0.3f, 0.2f},
      {constant(one_logit), sigmoid(0.7f), sigmoid(0.9f), sigmoid(0.3f), sigmoid(0.2f)},
      {constant(probabilities, 100), 0.7f, 0.0f, 0.3f, 0.2f},  // no index 137
      {constant(probabilities, 5), 0.7f, 0.0f, 0.0f, 0.0f},
  };
  for (const Case& c : cases) {
    auto tagger = load(c.model);
    ASSERT_TRUE(tagger);
    auto tags = tagger->infer(tone(32000, 0.5f));
    ASSERT_TRUE(tags.ok()) << tags.error_text();
    EXPECT_FLOAT_EQ(tags->speech, c.speech);
    EXPECT_FLOAT_EQ(tags->music, c.music);
    EXPECT_FLOAT_EQ(tags->singing, c.singing);
    EXPECT_FLOAT_EQ(tags->rap, c.rap);
  }
}

TEST(ContentTagger, BrokenModelsDoNotLoad) {
  SKIP_WITHOUT_PLAIN_BUILD();
  std::vector<uint8_t> good = test::contract_model(test::ContractModel{});
  std::vector<uint8_t> truncated(good.begin(), good.begin() + static_cast<long>(good.size() / 2));
  std::vector<uint8_t> garbage(300, 0xff);
  test::ContractModel flat_spec;
  flat_spec.input_rank = 2;
  std::vector<uint8_t> flat = test::contract_model(flat_spec);
  // The exact text is checked only for the empty model and the wrong input rank; for damaged bytes
  // it is enough that loading fails.
  EXPECT_EQ(ContentTagger::load({}).error_text(), "model is empty");
  EXPECT_FALSE(ContentTagger::load(truncated).ok());
  EXPECT_FALSE(ContentTagger::load(garbage).ok());
  EXPECT_EQ(ContentTagger::load(flat).error_text(),
            "model input 'feats' is not a float tensor of rank 3");
}

// Runs tagger cycles by hand on the test's own thread, so that the amount of audio and the time
// stamp of each cycle are exact. The copy buffer is kept across cycles, as the caller of the cycle
// owns it.
struct TaggerCycle : ::testing::Test {
  EngineHandle engine = test::make_test_engine();
  std::unique_ptr<ContentTagger> tagger;
  std::vector<float> copy;

  void SetUp() override {
    SKIP_WITHOUT_PLAIN_BUILD();
    tagger = load(counting());
  }

  // The ring and its counter must advance together under the engine's mutex: the counter tells a
  // cycle how much audio is new, and the cycle sets it back when it takes the samples.
  void feed(const std::vector<float>& samples) {
    std::lock_guard lock(engine->mutex);
    for (float v : samples) {
      ring_push(engine->state.tagger_feed.ring, v);
      ++engine->state.tagger_feed.pushed;
    }
  }
  // An empty result means that there was nothing to publish. An error also comes back empty, but
  // it fails the expectation first, so the two cannot be confused.
  std::optional<ContentTags> cycle(float at) {
    auto r = tagger_cycle(*engine, *tagger, copy, [at] { return at; });
    EXPECT_TRUE(r.ok());
    return r.ok() ? *r : std::nullopt;
  }
};

TEST_F(TaggerCycle, NeedsTwoSecondsOfNewAudio) {
  SKIP_WITHOUT_PLAIN_BUILD();
  // One sample short of the 32000 needed. The refused cycle must leave these samples pending,
  // since the single sample fed next completes them; the score of 0.201 then shows that the model
  // got all 32000.
  feed(tone(31999, 0.5f));
  EXPECT_FALSE(cycle(1.0f).has_value());
  feed(tone(1, 0.5f));
  auto tags = cycle(2.0f);
  ASSERT_TRUE(tags.has_value());
  EXPECT_NEAR(tags->speech, 0.201f, 1e-5f);
  EXPECT_EQ(tags->at_secs, 2.0f);
  EXPECT_FALSE(cycle(3.0f).has_value());  // nothing new since: nothing published
}

TEST_F(TaggerCycle, TheResultIsStampedOnceTheFeedIsCopied) {
  SKIP_WITHOUT_PLAIN_BUILD();
  std::vector<uint64_t> pending_at_stamp;
  // Records how many samples are still pending at the moment the stamp is asked for, so the vector
  // gives both the number of stamps and their place in the cycle.
  auto stamp = [&] {
    std::lock_guard lock(engine->mutex);
    pending_at_stamp.push_back(engine->state.tagger_feed.pushed);
    return 7.25f;
  };
  feed(tone(1000, 0.5f));
  ASSERT_TRUE(tagger_cycle(*engine, *tagger, copy, stamp).ok());
  EXPECT_TRUE(pending_at_stamp.empty());  // too little audio: no result, no stamp
  // Together with the 1000 samples left over, 33000 are pending; the one recorded value of 0 below
  // shows that all of them were taken before the stamp.
  feed(tone(32000, 0.5f));
  auto tags = tagger_cycle(*engine, *tagger, copy, stamp);
  ASSERT_TRUE(tags.ok() && tags->has_value());
  EXPECT_EQ((*tags)->at_secs, 7.25f);
  // The stamp came after the copy took the feed's new samples.
  EXPECT_EQ(pending_at_stamp, std::vector<uint64_t>{0});
}

TEST_F(TaggerCycle, QuietOrBrokenAudioIsSilentWithoutTheModel) {
  SKIP_WITHOUT_PLAIN_BUILD();
  // The counting model would score these 32000 samples 0.201 for speech, so a speech score and an
  // inference time of 0.0 show that it was not run.
  feed(std::vector<float>(32000, 0.0f));
  auto tags = cycle(2.5f);
  ASSERT_TRUE(tags.has_value());
  EXPECT_EQ(write_content_tags(tags),
            "{\"speech\":0.0,\"music\":0.0,\"singing\":0.0,\"rap\":0.0,\"at_secs\":2.5,"
            "\"infer_ms\":0.0,\"silent\":true}");
  // Audio that is not finite must be reported as silent as well, and not as an error, which the
  // cycle helper would flag.
  std::vector<float> broken(32000, NAN);
  broken[5] = INFINITY;
  feed(broken);
  tags = cycle(3.5f);
  ASSERT_TRUE(tags.has_value());
  EXPECT_TRUE(tags->silent);
}

TEST(TaggerThread, CorruptModelLogsOneLineAndEnds) {
  SKIP_WITHOUT_PLAIN_BUILD();
  test::LogCapture log;
  auto engine = test::make_test_engine();
  auto slot = std::make_shared<TagSlot>();
  static const std::vector<uint8_t> corrupt(64, 0x42);
  // Starting succeeds even with unusable bytes, because the model is loaded after the start; the
  // outcome is only known from waiting for the load.
  auto thread = TaggerThread::start(engine, slot, corrupt, 10ms);
  ASSERT_TRUE(thread);
  EXPECT_FALSE(thread->wait_loaded());
  // Releasing the thread joins it, so the log is complete before its lines are counted.
  thread.reset();
  int unavailable = 0;
  for (const auto& line : log.lines()) {
    if (line.rfind("[ondara] content tagger unavailable: ", 0) == 0) ++unavailable;
  }
  EXPECT_EQ(unavailable, 1);
  EXPECT_FALSE(slot->read().has_value());
}

TEST(TaggerThread, PublishesAndStopsWhenReleased) {
  SKIP_WITHOUT_PLAIN_BUILD();
  auto engine = test::make_test_engine();
  auto slot = std::make_shared<TagSlot>();
  static const std::vector<uint8_t> model = test::contract_model(counting());
  {
    // The audio is in place before the thread starts, so its first result covers all 40000
    // samples. The thread is not running yet, but the feed keeps to the locking rule.
    std::lock_guard lock(engine->mutex);
    for (float v : tone(40000, 0.5f)) {
      ring_push(engine->state.tagger_feed.ring, v);
      ++engine->state.tagger_feed.pushed;
    }
  }
  auto thread = TaggerThread::start(engine, slot, model, 10ms);
  ASSERT_TRUE(thread && thread->wait_loaded());
  // The 20 seconds are an upper limit for slow machines; the wait ends as soon as a result is
  // stored.
  ASSERT_TRUE(slot->wait_for_stores(0, 20s));
  EXPECT_NEAR(slot->read()->speech, 0.251f, 1e-5f);  // 40000 samples: 251 frames
  EXPECT_GE(slot->read()->at_secs, 0.0f);
  thread.reset();  // joins
  // The thread held a handle to the engine of its own. A count of 1 shows that it was let go and
  // that only the test still owns the engine.
  EXPECT_EQ(engine.use_count(), 1);
}

// A model whose scores are not finite (weights that are not) is unusable: it
// is said once, what the tagger published before is taken back, and the
// thread ends.
TEST(TaggerThread, AModelWithScoresThatAreNotFiniteIsUnavailable) {
  SKIP_WITHOUT_PLAIN_BUILD();
  std::vector<float> nan_bias(527, 0.2f);
  // Class 300 is not one of the four that are read, and the other scores are ordinary, yet this
  // one value must make the whole model unusable.
  nan_bias[300] = NAN;
  test::ContractModel infinite_weight;
  infinite_weight.frames_weight = INFINITY;
  static std::vector<std::vector<uint8_t>> models;
  for (const test::ContractModel& spec : {constant(nan_bias), infinite_weight}) {
    models.push_back(test::contract_model(spec));
    test::LogCapture log;
    auto engine = test::make_test_engine();
    auto slot = std::make_shared<TagSlot>();
    const auto feed = [&](const std::vector<float>& samples) {
      std::lock_guard lock(engine->mutex);
      for (float v : samples) {
        ring_push(engine->state.tagger_feed.ring, v);
        ++engine->state.tagger_feed.pushed;
      }
    };
    feed(std::vector<float>(40000, 0.0f));  // silent: published without the model
    auto thread = TaggerThread::start(engine, slot, models.back(), 10ms);
    ASSERT_TRUE(thread && thread->wait_loaded());
    // The silent result has to be stored before the tone is fed. Otherwise the model could fail
    // first, and the test would not see a published result being taken back.
    ASSERT_TRUE(slot->wait_for_stores(0, 20s));
    ASSERT_TRUE(slot->read().has_value());
    feed(tone(40000, 0.5f));
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    // The slot becoming empty is found by polling, and the deadline turns a result that is never
    // withdrawn into a failed expectation instead of a hang.
    while (slot->read().has_value() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
    }
    EXPECT_FALSE(slot->read().has_value());
    feed(tone(40000, 0.5f));  // an ended thread tags nothing more
    thread.reset();
    int unavailable = 0, failed = 0;
    for (const auto& line : log.lines()) {
      // The first counter needs the whole line to match, the second any line with the prefix of a
      // tagger message other than "unavailable". One and zero together mean that the failure is
      // reported once, and in that form only, even after the second tone.
      unavailable += line == "[ondara] content tagger unavailable: the model's scores are not finite";
      failed += line.rfind("[ondara] content tagger: ", 0) == 0;
    }
    EXPECT_EQ(unavailable, 1);
    EXPECT_EQ(failed, 0);
    EXPECT_FALSE(slot->read().has_value());
  }
}

}  // namespace
}  // namespace ondara
