#pragma once
// TrackAnalysis: what an analyser last measured of the audio it was fed, its
// plain-language summary sentence and its JSON form.
#include <array>
#include <optional>
#include <string>

namespace ondara {

inline constexpr size_t kNamedBands = 7;
inline constexpr size_t kThirdOctaveBands = 31;

inline constexpr std::array<const char*, kNamedBands> kNamedBandNames = {
    "sub", "bass", "low_mid", "mid", "presence", "treble", "air"};
inline constexpr std::array<float, kNamedBands> kNamedBandCentres = {
    50.0f, 110.0f, 250.0f, 700.0f, 2600.0f, 6000.0f, 11000.0f};
inline constexpr std::array<float, kThirdOctaveBands> kThirdOctaveCentres = {
    20.0f,   25.0f,   31.5f,   40.0f,    50.0f,    63.0f,    80.0f,   100.0f,
    125.0f,  160.0f,  200.0f,  250.0f,   315.0f,   400.0f,   500.0f,  630.0f,
    800.0f,  1000.0f, 1250.0f, 1600.0f,  2000.0f,  2500.0f,  3150.0f, 4000.0f,
    5000.0f, 6300.0f, 8000.0f, 10000.0f, 12500.0f, 16000.0f, 20000.0f};

struct TrackAnalysis {
  float seconds = 0.0f;
  std::array<float, kNamedBands> band_db{};
  std::array<float, kThirdOctaveBands> spectrum_db{};
  float tilt_db_per_decade = 0.0f;
  float centroid_hz = 0.0f;
  float crest_db = 0.0f;
  float dynamic_range_db = 0.0f;
  float level_dbfs = 0.0f;
  float stereo_correlation = 0.0f;
  float stereo_width = 0.0f;
  float vocal_center_hz = 0.0f;
  float tempo_bpm = 0.0f;
  float tempo_confidence = 0.0f;
  float onset_rate = 0.0f;
  float energy = 0.0f;
  float vocal_presence_db = 0.0f;
  const char* content = "silence";  // "speech", "speech_over_music", "music" or "silence"
  float content_confidence = 0.0f;
  float voice_confidence = 0.0f;
  float recent_level_dbfs = 0.0f;
  float low_energy_ratio = 0.0f;
  float syllabic_modulation = 0.0f;
  float syllabic_share = 0.0f;
  float beat_steadiness = 0.0f;
  float spectral_flux = 0.0f;
  float centroid_variation = 0.0f;
  std::string summary;
};

// Rewrites `r.summary` from the record's measures. Appends only: once the
// summary's capacity is reserved (kSummaryReserve) it does not allocate.
inline constexpr size_t kSummaryReserve = 1024;
void write_summary(TrackAnalysis& r);

// The record as one compact JSON object (29 keys in declared order), or
// "null" for none.
std::string write_track_analysis(const std::optional<TrackAnalysis>& record);

}  // namespace ondara
