/*
 * Reads the hearing records through tables that pair each key with a reader for its field. The
 * order of a table also gives the order of the array form, so entries must not be rearranged.
 * Values go straight into the caller's object, which a failed read can leave partly filled.
 */
#include "audio/hearing/hearing_json.h"

#include <string>

namespace ondara {
namespace {

bool read_band(JsonReader& r, std::array<float, 3>& band) {
  size_t count = 0;
  const bool ok = json_read_list(r, [&](JsonReader& er) {
    // Tested before the index advances, so a fourth number fails as "invalid length 4" and is
    // never written past the array.
    if (count == band.size())
      return json_fail(
          er, "invalid length " + std::to_string(count + 1) + ", expected fewer elements in array");
    return json_read(er, band[count++]);
  });
  if (!ok) return false;
  // A short list such as two numbers parses well as a list, so its length needs its own check.
  if (count < band.size())
    return json_fail(r,
                     "invalid length " + std::to_string(count) + ", expected an array of length 3");
  return true;
}

}  // namespace

bool json_read(JsonReader& r, StageFit& fit) {
  return json_read_record(
      r, "StageFit",
      {
          {"spl_offset", [&](JsonReader& fr) { return json_read(fr, fit.spl_offset); }},
          {"gains_l", [&](JsonReader& fr) { return json_read(fr, fit.gains_l); }},
          {"gains_r", [&](JsonReader& fr) { return json_read(fr, fit.gains_r); }},
          {"mpo_l", [&](JsonReader& fr) { return json_read(fr, fit.mpo_l); }},
          {"mpo_r", [&](JsonReader& fr) { return json_read(fr, fit.mpo_r); }},
          {"attack_ms", [&](JsonReader& fr) { return json_read(fr, fit.attack_ms); }},
          {"release_ms", [&](JsonReader& fr) { return json_read(fr, fit.release_ms); }},
      });
}

bool json_read(JsonReader& r, ClarityShape& shape) {
  return json_read_record(
      r, "ClarityShape",
      {
          {"mid_db", [&](JsonReader& fr) { return json_read(fr, shape.mid_db); }},
          {"side_db", [&](JsonReader& fr) { return json_read(fr, shape.side_db); }},
          {"makeup_db", [&](JsonReader& fr) { return json_read(fr, shape.makeup_db); }},
          {"bands",
           [&](JsonReader& fr) {
             // Drops bands the object already held, which would otherwise stay ahead of the new
             // ones.
             shape.bands.clear();
             return json_read_list(fr, [&](JsonReader& er) {
               std::array<float, 3> band{};
               // The band is filled in a local first, so an incomplete one never reaches the
               // shape.
               if (!read_band(er, band)) return false;
               shape.bands.push_back(band);
               return true;
             });
           }},
      });
}

}  // namespace ondara
