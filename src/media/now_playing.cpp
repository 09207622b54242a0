/*
 * Builds a NowPlaying record from the layer's current session and writes such a record as JSON.
 * One static cache holds the last track's title, artist and album together with its encoded art,
 * so asking again about the same track costs no second read. Its mutex stays locked while the art
 * is read, so a concurrent caller waits for that read to end.
 */
#include "media/now_playing.h"

#include <sodium.h>

#include <cmath>
#include <mutex>
#include <tuple>

#include "util/json/writer.h"

namespace ondara {

namespace {

constexpr int kArtTries = 8;

struct TrackCache {
  std::mutex mutex;
  std::optional<std::tuple<std::string, std::string, std::string>> key;
  std::optional<std::string> art;
  int tries = 0;
};
TrackCache& cache() {
  static TrackCache c;
  return c;
}

std::optional<std::string> art_data_url(const platform::MediaSessionLayer& layer,
                                        const std::string& url) {
  if (url.empty()) return std::nullopt;
  auto art = layer.read_art(url);
  if (!art) return std::nullopt;
  // The length includes the zero that libsodium writes at the end: 3 bytes encode to 4 characters
  // plus 1, so 5 are reserved and 4 remain after the resize.
  std::string encoded(sodium_base64_encoded_len(art->bytes.size(), sodium_base64_VARIANT_ORIGINAL),
                      '\0');
  sodium_bin2base64(encoded.data(), encoded.size(),
                    reinterpret_cast<const unsigned char*>(art->bytes.data()), art->bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  encoded.resize(encoded.size() - 1);  // the terminating zero
  return "data:" + art->content_type + ";base64," + encoded;
}

float usable_duration(const std::optional<double>& length) {
  if (!length) return 0.0f;
  const float secs = static_cast<float>(*length);
  // Both bounds are exclusive, so 1.0 and 7200.0 give 0, as does NaN.
  return std::isfinite(secs) && secs > 1.0f && secs < 7200.0f ? secs : 0.0f;
}

}  // namespace

std::optional<NowPlaying> get_now_playing_info(const platform::MediaSessionLayer& layer) {
  auto session = layer.current_session();
  if (!session) return std::nullopt;
  if (session->title.empty() && session->artist.empty()) return std::nullopt;
  NowPlaying now{session->title, session->artist, usable_duration(session->length_secs),
                 session->album, session->app,    session->playing, std::nullopt};
  std::lock_guard lock(cache().mutex);
  auto key = std::make_tuple(now.title, now.artist, now.album);
  if (cache().key == key) {
    if (!cache().art && cache().tries < kArtTries) {
      // The count is already 1 from the track change, so up to seven later calls retry. An empty
      // art_url uses up a try too.
      ++cache().tries;
      cache().art = art_data_url(layer, session->art_url);
    }
  } else {
    cache().key = std::move(key);
    cache().tries = 1;
    // Assigned even when the read fails, so a new track never shows the previous cover.
    cache().art = art_data_url(layer, session->art_url);
  }
  now.thumb = cache().art;
  return now;
}

std::string now_playing_json(const NowPlaying& now) {
  JsonOut out;
  out.begin_object();
  out.key("title");
  out.string(now.title);
  out.key("artist");
  out.string(now.artist);
  out.key("duration_secs");
  out.f32(now.duration_secs);
  out.key("album");
  out.string(now.album);
  out.key("app");
  out.string(now.app);
  out.key("playing");
  out.boolean(now.playing);
  out.key("thumb");
  if (now.thumb) {
    out.string(*now.thumb);
  } else {
    out.null();
  }
  out.key("art_unchanged");
  out.boolean(false);
  out.end_object();
  return std::move(out.text);
}

void reset_now_playing_cache() {
  std::lock_guard lock(cache().mutex);
  cache().key.reset();
  cache().art.reset();
  cache().tries = 0;
}

}  // namespace ondara
