#pragma once
// ContentTags: the content tagger's latest opinion of the captured audio, and
// the slot (its own small mutex, never the engine mutex) that the tagger
// thread writes and get_content_tags reads.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace ondara {

struct ContentTags {
  float speech = 0.0f;
  float music = 0.0f;
  float singing = 0.0f;
  float rap = 0.0f;
  float at_secs = 0.0f;   // seconds from the tagger's start to when the audio was taken
  float infer_ms = 0.0f;  // front end and model run; 0 for a silent result
  bool silent = false;    // too quiet to tag: no model run, scores 0
};

struct TagSlot {
  std::mutex mutex;
  std::condition_variable stored;
  std::optional<ContentTags> tags;  // empty until the first result
  uint64_t stores = 0;

  std::optional<ContentTags> read() {
    std::lock_guard lock(mutex);
    return tags;
  }
  void store(const ContentTags& t) {
    {
      std::lock_guard lock(mutex);
      tags = t;
      ++stores;
    }
    stored.notify_all();
  }
  // A tagger found unusable takes back what it published.
  void clear() {
    std::lock_guard lock(mutex);
    tags.reset();
  }
  // Waits until more than `seen` results have been stored; false on timeout.
  template <typename Duration>
  bool wait_for_stores(uint64_t seen, Duration timeout) {
    std::unique_lock lock(mutex);
    return stored.wait_for(lock, timeout, [&] { return stores > seen; });
  }
};

// Compact JSON object in field order, or "null" for none.
std::string write_content_tags(const std::optional<ContentTags>& tags);

}  // namespace ondara
