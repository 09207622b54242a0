/*
 * Scores recently captured audio on a background thread and publishes the tags.
 * TaggerThread::run() loads the model once, announces the outcome through loaded_, then calls
 * tagger_cycle() after each period until stopped. The cycle holds the engine mutex only while
 * copying the ring; loudness and inference work on the copy, so the audio side does not wait for
 * the model. The thread's own mutex_ guards just stop_ and loaded_, and wake_ signals both.
 */
#include "audio/tagger/content_tagger.h"

#include <algorithm>
#include <cmath>

#include "util/log.h"
#include "util/threads.h"

namespace ondara {
namespace {

float score_at(const std::vector<float>& p, size_t i) { return i < p.size() ? p[i] : 0.0f; }

using Clock = std::chrono::steady_clock;

}  // namespace

ContentTags tags_from_scores(std::vector<float>& p) {
  // One value outside the range converts the whole set, in place: {0.2, 3.0} becomes about {0.55,
  // 0.95}.
  const bool logits = std::any_of(p.begin(), p.end(), [](float v) { return v < 0.0f || v > 1.0f; });
  if (logits) {
    for (float& v : p) v = 1.0f / (1.0f + std::exp(-v));
  }
  ContentTags t;
  t.speech = std::max({score_at(p, 0), score_at(p, 4), score_at(p, 5)});
  t.singing = score_at(p, 27);
  t.rap = score_at(p, 36);
  t.music = score_at(p, 137);
  return t;
}

Result<std::unique_ptr<ContentTagger>> ContentTagger::load(std::span<const uint8_t> model) {
  auto loaded = OnnxModel::load(model);
  if (!loaded) return loaded.error();
  auto tagger = std::unique_ptr<ContentTagger>(new ContentTagger());
  tagger->model_ = std::move(*loaded);
  return tagger;
}

// The feature and score buffers are members reused between calls, so one tagger must not infer on
// two threads at once.
Result<ContentTags> ContentTagger::infer(std::span<const float> samples) {
  const auto started = Clock::now();
  front_end_.compute(samples, feats_);
  const int64_t shape[3] = {1, static_cast<int64_t>(kMelBands),
                            static_cast<int64_t>(LogMelFrontEnd::frames_for(samples.size()))};
  if (auto ran = model_->run(feats_, shape, scores_); !ran) return ran.error();
  // Must precede tags_from_scores(): NaN fails both range comparisons there and would pass as a
  // probability. A failed run above does not set unusable_, so run() tries again after that but
  // gives up after this.
  if (!std::all_of(scores_.begin(), scores_.end(), [](float v) { return std::isfinite(v); })) {
    unusable_ = true;
    return make_error("the model's scores are not finite");
  }
  ContentTags t = tags_from_scores(scores_);
  t.infer_ms = std::chrono::duration<float, std::milli>(Clock::now() - started).count();
  return t;
}

Result<std::optional<ContentTags>> tagger_cycle(EngineShared& engine, ContentTagger& tagger,
                                                std::vector<float>& copy,
                                                const std::function<float()>& seconds_now) {
  uint64_t fresh = 0;
  {
    std::lock_guard lock(engine.mutex);
    TaggerFeed& feed = engine.state.tagger_feed;
    fresh = feed.pushed;
    feed.pushed = 0;
    copy_tagger_ring(feed, copy);  // within the capacity reserved: no allocation
  }
  // The minimum applies to what the ring holds, not to what is new: once 2 s are held, a single
  // fresh sample is enough.
  if (fresh == 0 || copy.size() < kTaggerMinSamples) return std::optional<ContentTags>();
  const float at_secs = seconds_now();
  double sum = 0.0;
  for (float& v : copy) {
    if (!std::isfinite(v)) v = 0.0f;  // a broken captured sample is not a sound
    sum += static_cast<double>(v) * v;
  }
  const auto rms = static_cast<float>(std::sqrt(sum / static_cast<double>(copy.size())));
  // The floor of 1e-9 keeps log10 away from zero and puts digital silence at -180 dB. An RMS of
  // 0.0005 is about -66 dB and counts as silent.
  const float level = 20.0f * std::log10(std::max(rms, 1e-9f));
  if (level < kTaggerSilenceDb) {
    ContentTags silent;
    silent.silent = true;
    silent.at_secs = at_secs;
    return std::optional<ContentTags>(silent);
  }
  auto tags = tagger.infer(copy);
  if (!tags) return tags.error();
  tags->at_secs = at_secs;
  return std::optional<ContentTags>(*tags);
}

std::unique_ptr<TaggerThread> TaggerThread::start(EngineHandle engine,
                                                  std::shared_ptr<TagSlot> slot,
                                                  std::span<const uint8_t> model,
                                                  std::chrono::milliseconds period) {
  auto t = std::unique_ptr<TaggerThread>(new TaggerThread());
  try {
    // The thread keeps a raw pointer to the object, which the joining destructor keeps valid. Only
    // the span is passed on, so the model bytes must outlive the load.
    t->thread_ =
        std::thread(&TaggerThread::run, t.get(), std::move(engine), std::move(slot), model, period);
  } catch (const std::system_error&) {
    return nullptr;  // the engine runs without tagging
  }
  return t;
}

TaggerThread::~TaggerThread() {
  {
    // Setting the flag under the mutex means the thread cannot test it, miss the notify and then
    // sleep a full period. A load or cycle in progress is finished before join() returns.
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool TaggerThread::wait_loaded() {
  std::unique_lock lock(mutex_);
  // wake_ also signals stopping, hence the predicate. loaded_ is never cleared, so later calls
  // return at once.
  wake_.wait(lock, [this] { return loaded_.has_value(); });
  return *loaded_;
}

void TaggerThread::run(EngineHandle engine, std::shared_ptr<TagSlot> slot,
                       std::span<const uint8_t> model, std::chrono::milliseconds period) {
  set_thread_name("ondara-tagger");
  auto tagger = ContentTagger::load(model);
  {
    std::lock_guard lock(mutex_);
    loaded_ = tagger.ok();
  }
  wake_.notify_all();
  if (!tagger) {
    log_line("[ondara] content tagger unavailable: " + tagger.error_text());
    return;
  }
  // Started after the load, so at_secs counts from when the model was ready.
  const auto started = Clock::now();
  std::vector<float> copy;
  copy.reserve(kTaggerRingCapacity);
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      // Waiting comes first, so the first cycle runs one period after loading, and the time a
      // cycle takes adds to the spacing.
      if (wake_.wait_for(lock, period, [this] { return stop_; })) return;
    }
    auto result = tagger_cycle(*engine, **tagger, copy, [started] {
      return std::chrono::duration<float>(Clock::now() - started).count();
    });
    if (!result && (*tagger)->unusable()) {
      log_line("[ondara] content tagger unavailable: " + result.error_text());
      // Without this the last tags would stay published although nothing will replace them.
      slot->clear();
      return;
    }
    if (!result) {
      log_line("[ondara] content tagger: " + result.error_text());
    } else if (*result) {
      slot->store(**result);
    }
  }
}

}  // namespace ondara
