/*
 * Turns a finished analysis record into text in two steps. write_summary compares the measures
 * with fixed thresholds and stores a sentence in the record itself; write_track_analysis then
 * serialises the record, that sentence included. The summary must therefore be written after the
 * measures change and before the JSON is made, or the two will disagree.
 */
#include "audio/analysis/track_analysis.h"

#include <charconv>
#include <string_view>

#include "util/json/writer.h"

namespace ondara {
namespace {

// Exactly `decimals` decimals, rounded from the exact stored value; the minus
// sign of a negative value that rounds to zero is kept. No allocation while
// `out` has room.
void append_fixed(std::string& out, float value, int decimals, bool sign = false) {
  // Holds the longest float in fixed notation, 39 digits before the point, with a sign and the few
  // decimals used here. A request that does not fit yields a question mark.
  char digits[64];
  const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, static_cast<double>(value),
                                       std::chars_format::fixed, decimals);
  if (ec != std::errc()) {
    out += "?";
    return;
  }
  // With sign set, 3.04 at one decimal becomes +3.0, while -0.04 stays -0.0 and gets no plus.
  if (sign && digits[0] != '-') out += '+';
  out.append(digits, end);
}

// The flag puts the comma before every word but the first, and later tells the caller whether a
// word was added.
void add_descriptor(std::string& out, bool& any, std::string_view word) {
  if (any) out += ", ";
  out += word;
  any = true;
}

float band(const TrackAnalysis& r, size_t i) { return r.band_db[i]; }

}  // namespace

void write_summary(TrackAnalysis& r) {
  std::string& s = r.summary;
  // The old text goes first because everything below appends.
  s.clear();
  // Band levels are relative to the loudest band, so the comparisons below ignore overall
  // loudness. With sub -2, bass 0, mid -10 and presence -12, bass averages -1 and mid -11, a gap
  // of 10 dB that reads as bass-heavy. Values between two thresholds add no word.
  const float mid = (band(r, 3) + band(r, 4)) / 2.0f;
  const float bass = (band(r, 0) + band(r, 1)) / 2.0f;
  const float treble = (band(r, 5) + band(r, 6)) / 2.0f;

  s += "Measured over ";
  append_fixed(s, r.seconds, 0);
  s += "s: ";
  bool any = false;
  if (bass > mid + 6.0f) {
    add_descriptor(s, any, "bass-heavy");
  } else if (bass < mid - 10.0f) {
    add_descriptor(s, any, "light on bass");
  }
  if (treble > mid + 3.0f) {
    add_descriptor(s, any, "bright");
  } else if (treble < mid - 14.0f) {
    add_descriptor(s, any, "dark");
  }
  if (band(r, 2) > mid + 4.0f) add_descriptor(s, any, "thick in the low mids");
  if (r.crest_db < 8.0f) {
    add_descriptor(s, any, "heavily compressed");
  } else if (r.crest_db > 15.0f) {
    add_descriptor(s, any, "dynamic");
  }
  // Near-identical channels are settled first, so a width word never joins the mono one.
  if (r.stereo_correlation > 0.95f) {
    add_descriptor(s, any, "essentially mono");
  } else if (r.stereo_width > 0.55f) {
    add_descriptor(s, any, "very wide");
  } else if (r.stereo_width < 0.15f) {
    add_descriptor(s, any, "narrow");
  }
  // Tested apart from the chain above, so it can follow a width word.
  if (r.stereo_correlation < -0.2f) add_descriptor(s, any, "out of phase");
  if (!any) s += "fairly balanced";
  s += ", ";
  // A tempo of 0 means that none was found, and the phrase is left out.
  if (r.tempo_bpm > 0.0f) {
    append_fixed(s, r.tempo_bpm, 0);
    s += " BPM, ";
  }
  if (r.energy > 0.72f) {
    s += "high energy";
  } else if (r.energy < 0.3f) {
    s += "calm, low energy";
  } else {
    s += "moderate energy";
  }
  s += ". Spectral centre ";
  append_fixed(s, r.centroid_hz, 0);
  s += " Hz, tilt ";
  append_fixed(s, r.tilt_db_per_decade, 1, true);
  s += " dB/decade, crest ";
  append_fixed(s, r.crest_db, 1);
  s += " dB, range ";
  append_fixed(s, r.dynamic_range_db, 1);
  s += " dB, stereo correlation ";
  append_fixed(s, r.stereo_correlation, 2);
  s += ", vocal energy centred near ";
  append_fixed(s, r.vocal_center_hz, 0);
  s += " Hz.";
}

std::string write_track_analysis(const std::optional<TrackAnalysis>& record) {
  if (!record) return "null";
  const TrackAnalysis& r = *record;
  JsonOut out;
  // Room for the numbers and the summary up front spares repeated growth while writing.
  out.text.reserve(1024 + r.summary.size());
  const auto number = [&out](const char* key, float v) {
    out.key(key);
    out.f32(v);
  };
  const auto numbers = [&out](const char* key, const auto& values) {
    out.key(key);
    out.begin_array();
    for (float v : values) out.f32(v);
    out.end_array();
  };
  out.begin_object();
  number("seconds", r.seconds);
  numbers("band_db", r.band_db);
  out.key("band_names");
  out.begin_array();
  for (const char* name : kNamedBandNames) out.string(name);
  out.end_array();
  numbers("spectrum_db", r.spectrum_db);
  // The centres go out beside the levels, so a reader can pair spectrum_db with its frequencies by
  // index.
  numbers("spectrum_hz", kThirdOctaveCentres);
  number("tilt_db_per_decade", r.tilt_db_per_decade);
  number("centroid_hz", r.centroid_hz);
  number("crest_db", r.crest_db);
  number("dynamic_range_db", r.dynamic_range_db);
  number("level_dbfs", r.level_dbfs);
  number("stereo_correlation", r.stereo_correlation);
  number("stereo_width", r.stereo_width);
  number("vocal_center_hz", r.vocal_center_hz);
  number("tempo_bpm", r.tempo_bpm);
  number("tempo_confidence", r.tempo_confidence);
  number("onset_rate", r.onset_rate);
  number("energy", r.energy);
  number("vocal_presence_db", r.vocal_presence_db);
  out.key("content");
  out.string(r.content);
  number("content_confidence", r.content_confidence);
  number("voice_confidence", r.voice_confidence);
  number("recent_level_dbfs", r.recent_level_dbfs);
  number("low_energy_ratio", r.low_energy_ratio);
  number("syllabic_modulation", r.syllabic_modulation);
  number("syllabic_share", r.syllabic_share);
  number("beat_steadiness", r.beat_steadiness);
  number("spectral_flux", r.spectral_flux);
  number("centroid_variation", r.centroid_variation);
  out.key("summary");
  out.string(r.summary);
  out.end_object();
  // A member of a local is not moved implicitly on return, so without std::move the whole text
  // would be copied.
  return std::move(out.text);
}

}  // namespace ondara
