// The summary sentence and the record's JSON, byte for byte.
#include "audio/analysis/track_analysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace ondara {
namespace {

// A record with equal bands and middling values, from which each case changes a few fields. Fields
// not set here keep their defaults, such as a tempo of 0, which leaves the BPM out of the
// sentence.
TrackAnalysis balanced() {
  TrackAnalysis r;
  r.seconds = 12.5f;
  r.band_db = {-3.0f, -3.0f, -3.0f, -3.0f, -3.0f, -3.0f, -3.0f};
  r.crest_db = 10.0f;
  r.stereo_correlation = 0.5f;
  r.stereo_width = 0.3f;
  r.energy = 0.5f;
  r.centroid_hz = 1234.4f;
  r.tilt_db_per_decade = 2.0f;
  // 6.25 is exact in binary, so printing one decimal meets a true tie, which goes to the even
  // digit: "6.2". For the same reason 12.5 seconds prints as 12 and 1800.5 Hz as 1800.
  r.dynamic_range_db = 6.25f;
  r.vocal_center_hz = 1800.5f;
  return r;
}

TEST(TrackSummary, Sentences) {
  struct Case {
    // The lambdas capture nothing, so they convert to plain function pointers.
    void (*change)(TrackAnalysis&);
    const char* sentence;
  };
  const Case cases[] = {
      {[](TrackAnalysis&) {},
       "Measured over 12s: fairly balanced, moderate energy. Spectral centre 1234 Hz, tilt +2.0 "
       "dB/decade, crest 10.0 dB, range 6.2 dB, stereo correlation 0.50, vocal energy centred near "
       "1800 Hz."},
      {[](TrackAnalysis& r) {
         // A correlation this close to 1 is worded as "essentially mono", and the width of 0.7
         // adds no word of its own.
         r.stereo_correlation = 0.99f;
         r.stereo_width = 0.7f;
         // Rounding to one decimal gives zero but keeps the sign, so the sentence shows "-0.0".
         r.tilt_db_per_decade = -0.04f;
         r.tempo_bpm = 120.0f;
         r.energy = 0.8f;
       },
       "Measured over 12s: essentially mono, 120 BPM, high energy. Spectral centre 1234 Hz, tilt "
       "-0.0 dB/decade, crest 10.0 dB, range 6.2 dB, stereo correlation 0.99, vocal energy centred "
       "near 1800 Hz."},
      {[](TrackAnalysis& r) {
         r.stereo_correlation = -0.5f;
         r.stereo_width = 1.7f;
         r.energy = 0.1f;
       },
       "Measured over 12s: very wide, out of phase, calm, low energy. Spectral centre 1234 Hz, "
       "tilt +2.0 dB/decade, crest 10.0 dB, range 6.2 dB, stereo correlation -0.50, vocal energy "
       "centred near 1800 Hz."},
      {[](TrackAnalysis& r) {
         // One set of bands can earn several words: here the low bands stand 10 dB over the mids
         // and the top two 6 dB over them, giving "bass-heavy", "bright" and "thick in the low
         // mids" together.
         r.band_db = {0.0f, 0.0f, 0.0f, -10.0f, -10.0f, -4.0f, -4.0f};
         r.crest_db = 7.9f;
       },
       "Measured over 12s: bass-heavy, bright, thick in the low mids, heavily compressed, moderate "
       "energy. Spectral centre 1234 Hz, tilt +2.0 dB/decade, crest 7.9 dB, range 6.2 dB, stereo "
       "correlation 0.50, vocal energy centred near 1800 Hz."},
      {[](TrackAnalysis& r) {
         r.band_db = {-20.0f, -20.0f, -5.0f, 0.0f, 0.0f, -20.0f, -20.0f};
         r.crest_db = 15.5f;
         r.stereo_width = 0.1f;
         // This tie rounds up to the even 14, whereas 12.5 in the other cases rounds down to 12.
         r.seconds = 13.5f;
       },
       "Measured over 14s: light on bass, dark, dynamic, narrow, moderate energy. Spectral centre "
       "1234 Hz, tilt +2.0 dB/decade, crest 15.5 dB, range 6.2 dB, stereo correlation 0.50, vocal "
       "energy centred near 1800 Hz."},
  };
  for (const Case& c : cases) {
    TrackAnalysis r = balanced();
    c.change(r);
    write_summary(r);
    EXPECT_EQ(r.summary, c.sentence);
  }
}

TEST(TrackSummary, RewritingInReservedTextKeepsItsStorage) {
  TrackAnalysis r = balanced();
  r.summary.reserve(kSummaryReserve);
  // The address is taken after reserve(), so it changes if write_summary outgrows the reserve or
  // swaps in another string. The second call also has to replace existing text in place.
  const char* storage = r.summary.data();
  write_summary(r);
  write_summary(r);
  EXPECT_EQ(r.summary.data(), storage);
}

TEST(TrackAnalysisJson, WholeRecordByteForByte) {
  EXPECT_EQ(write_track_analysis(std::nullopt), "null");
  TrackAnalysis r = balanced();
  r.spectrum_db.fill(-80.0f);
  // Index 17 is the 1000 Hz entry of spectrum_hz; a single differing value shows that the array is
  // written in order.
  r.spectrum_db[17] = 0.0f;
  // JSON has no infinity, so this field must come out as null.
  r.vocal_presence_db = -INFINITY;
  r.content = "speech_over_music";
  r.recent_level_dbfs = -23.5f;
  // A small value checks the exponent form, "1e-7" without padding, while whole numbers keep their
  // ".0".
  r.onset_rate = 1e-7f;
  // The quotes and the line break must be escaped for the string to stay valid JSON.
  r.summary = "a \"quoted\"\nline";
  std::string spectrum = "[";
  // The comma operator joins two appends into one loop body: first the separator, empty before
  // entry 0, then the value.
  for (int i = 0; i < 31; ++i) spectrum += i == 0 ? "" : ",", spectrum += i == 17 ? "0.0" : "-80.0";
  spectrum += "]";
  const std::string expected =
      "{\"seconds\":12.5,\"band_db\":[-3.0,-3.0,-3.0,-3.0,-3.0,-3.0,-3.0],"
      "\"band_names\":[\"sub\",\"bass\",\"low_mid\",\"mid\",\"presence\",\"treble\",\"air\"],"
      "\"spectrum_db\":" +
      spectrum +
      ",\"spectrum_hz\":[20.0,25.0,31.5,40.0,50.0,63.0,80.0,100.0,125.0,160.0,200.0,250.0,315.0,"
      "400.0,500.0,630.0,800.0,1000.0,1250.0,1600.0,2000.0,2500.0,3150.0,4000.0,5000.0,6300.0,"
      "8000.0,10000.0,12500.0,16000.0,20000.0],"
      "\"tilt_db_per_decade\":2.0,\"centroid_hz\":1234.4,\"crest_db\":10.0,"
      "\"dynamic_range_db\":6.25,\"level_dbfs\":0.0,\"stereo_correlation\":0.5,"
      "\"stereo_width\":0.3,\"vocal_center_hz\":1800.5,\"tempo_bpm\":0.0,"
      "\"tempo_confidence\":0.0,\"onset_rate\":1e-7,\"energy\":0.5,\"vocal_presence_db\":null,"
      "\"content\":\"speech_over_music\",\"content_confidence\":0.0,\"voice_confidence\":0.0,"
      "\"recent_level_dbfs\":-23.5,\"low_energy_ratio\":0.0,\"syllabic_modulation\":0.0,"
      "\"syllabic_share\":0.0,\"beat_steadiness\":0.0,\"spectral_flux\":0.0,"
      "\"centroid_variation\":0.0,\"summary\":\"a \\\"quoted\\\"\\nline\"}";
  // Key order and number format are part of the comparison. Fields left untouched, such as
  // level_dbfs, appear with their default of 0.0.
  EXPECT_EQ(write_track_analysis(r), expected);
}

}  // namespace
}  // namespace ondara
