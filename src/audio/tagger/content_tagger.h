#pragma once
// The content tagger: log-mel features of the last 2–4 s of captured audio
// (16 kHz mono, from the engine's TaggerFeed) through an audio-tagging model
// (input [1, 64, T] log-mel values, output 527 AudioSet class scores), read as
// speech, music, singing and rap. Its thread "ondara-tagger" publishes one
// result a second into the engine's tag slot.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "audio/analysis/content_tags.h"
#include "audio/engine/engine_state.h"
#include "audio/tagger/log_mel.h"
#include "audio/tagger/onnx_model.h"
#include "util/result.h"

namespace ondara {

// Fewer samples than this (2 s) are not tagged; below -60 dBFS is silent.
inline constexpr size_t kTaggerMinSamples = 32000;
inline constexpr float kTaggerSilenceDb = -60.0f;

// Class scores from a model's output: all turned into probabilities by the
// logistic function when any lies outside 0…1; speech = max of Speech (0),
// Conversation (4) and Narration (5); singing 27, rap 36, music 137; a class
// beyond the output reads 0.
ContentTags tags_from_scores(std::vector<float>& scores);

class ContentTagger {
 public:
  static Result<std::unique_ptr<ContentTagger>> load(std::span<const uint8_t> model);
  // Scores of `samples` (at least one); at_secs 0, silent false, infer_ms the
  // time the features and the model took. Fails with ONNX Runtime's text, or
  // when a score is not finite: the features always are, so such a model
  // (weights that are not finite) is unusable from then on.
  Result<ContentTags> infer(std::span<const float> samples);
  bool unusable() const { return unusable_; }

 private:
  bool unusable_ = false;
  std::unique_ptr<OnnxModel> model_;
  LogMelFrontEnd front_end_ = LogMelFrontEnd::create();
  std::vector<float> feats_, scores_;
};

// One cycle of the tagger: takes the feed's new-sample count (zeroing it) and
// a copy of its ring into `copy` (capacity reserved once) under the engine
// mutex, then tags it. None when nothing new arrived or fewer than 2 s are
// held; a silent result without running the model when the copy is quiet.
// `seconds_now` stamps the result's `at_secs` once the copy is taken, before
// any inference.
Result<std::optional<ContentTags>> tagger_cycle(EngineShared& engine, ContentTagger& tagger,
                                                std::vector<float>& copy,
                                                const std::function<float()>& seconds_now);

// The thread: loads the model (on failure one "[ondara] content tagger
// unavailable: …" line and the thread ends), then every `period` runs a
// cycle and stores its result; a failed cycle logs "[ondara] content tagger:
// …" and keeps the previous result. A model found unusable is said once as
// unavailable, the slot is emptied and the thread ends. Stopped and joined by
// the destructor.
class TaggerThread {
 public:
  static std::unique_ptr<TaggerThread> start(EngineHandle engine, std::shared_ptr<TagSlot> slot,
                                             std::span<const uint8_t> model,
                                             std::chrono::milliseconds period);
  ~TaggerThread();
  // Waits until the model is loaded or has failed; true when it loaded.
  bool wait_loaded();

 private:
  TaggerThread() = default;
  void run(EngineHandle engine, std::shared_ptr<TagSlot> slot, std::span<const uint8_t> model,
           std::chrono::milliseconds period);

  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::optional<bool> loaded_;
  std::thread thread_;
};

}  // namespace ondara
