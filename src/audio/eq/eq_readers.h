#pragma once
// Reading the EQ records from the interface's JSON text. The readers only
// build records: nothing is clamped or checked beyond the JSON shape.
#include <string_view>
#include <vector>

#include "audio/eq/eq_records.h"
#include "util/json/reader.h"
#include "util/result.h"

namespace ondara {

// "peak", "lowshelf" or "highshelf" (or a one-key object {"peak": null}).
bool read_eq_filter_type(JsonReader& r, EqFilterType& out);
// An object {freq, gain_db, q, filter_type?} or an array [freq, gain_db, q, filter_type?].
bool json_read(JsonReader& r, EqBand& out);
// The list reader both parsers share.
bool read_eq_bands(JsonReader& r, std::vector<EqBand>& out);
// An object {profile_name, bands, explanation} or an array of the three.
bool json_read(JsonReader& r, EqProfile& out);
// An array of exactly two numbers [freq, max_db].
bool json_read(JsonReader& r, ToleranceLimit& out);

// Whole texts; the error is the reader's message with its position.
Result<EqProfile> parse_eq_profile(std::string_view text);
Result<std::vector<EqBand>> parse_eq_bands(std::string_view text);

}  // namespace ondara
