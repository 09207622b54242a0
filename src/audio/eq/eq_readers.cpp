/*
 * Builds EQ records from JSON by giving the record reader a table of fields whose lambdas write
 * straight into the caller's record. A profile reads its bands through read_eq_bands, which reads
 * each element with the EqBand reader. Because values are stored as they are read, a failed read
 * can leave a record partly filled.
 */
#include "audio/eq/eq_readers.h"

namespace ondara {

bool read_eq_filter_type(JsonReader& r, EqFilterType& out) {
  size_t index = 0;
  if (!json_read_variant(r, {"peak", "lowshelf", "highshelf"}, index)) return false;
  // The names above must stay in the order of the enum values: "highshelf" is index 2 and
  // EqFilterType::highshelf is 2.
  out = static_cast<EqFilterType>(index);
  return true;
}

bool json_read(JsonReader& r, EqBand& out) {
  // filter_type is optional, so a reused record would otherwise keep its former type when the
  // field is absent.
  out.filter_type = EqFilterType::peak;
  return json_read_record(
      r, "EqBand",
      {
          {"freq", [&](JsonReader& fr) { return json_read(fr, out.freq); }},
          {"gain_db", [&](JsonReader& fr) { return json_read(fr, out.gain_db); }},
          {"q", [&](JsonReader& fr) { return json_read(fr, out.q); }},
          {"filter_type", [&](JsonReader& fr) { return read_eq_filter_type(fr, out.filter_type); },
           JsonField::kOptional},
      });
}

bool read_eq_bands(JsonReader& r, std::vector<EqBand>& out) { return json_read<EqBand>(r, out); }

bool json_read(JsonReader& r, EqProfile& out) {
  return json_read_record(
      r, "EqProfile",
      {
          {"profile_name", [&](JsonReader& fr) { return json_read(fr, out.profile_name); }},
          {"bands", [&](JsonReader& fr) { return read_eq_bands(fr, out.bands); }},
          {"explanation", [&](JsonReader& fr) { return json_read(fr, out.explanation); }},
      });
}

bool json_read(JsonReader& r, ToleranceLimit& out) {
  size_t count = 0;
  bool ok = json_read_list(r, [&](JsonReader& er) {
    switch (count++) {
      case 0:
        return json_read(er, out.freq);
      case 1:
        return json_read(er, out.max_db);
      default:
        return json_fail(er, "invalid length 3, expected an array [freq, max_db]");
    }
  });
  // Catches lists that are too short: [1000] ends with a count of 1. A third element has already
  // failed inside the callback, and testing `ok` first keeps that message.
  if (ok && count != 2)
    return json_fail(
        r, "invalid length " + std::to_string(count) + ", expected an array [freq, max_db]");
  return ok;
}

Result<EqProfile> parse_eq_profile(std::string_view text) { return json_parse<EqProfile>(text); }

Result<std::vector<EqBand>> parse_eq_bands(std::string_view text) {
  return json_parse<std::vector<EqBand>>(text);
}

}  // namespace ondara
