#pragma once
// Reading the hearing records from JSON: each as an object with its keys or
// as an array of its values in declared order.
#include "audio/hearing/dialogue_stage.h"
#include "audio/hearing/stage_fit.h"
#include "util/json/reader.h"

namespace ondara {

// spl_offset, gains_l, gains_r, mpo_l, mpo_r, attack_ms, release_ms; all
// required, lists of any length (`StageFit::validate` checks the shape).
bool json_read(JsonReader& r, StageFit& fit);

// mid_db, side_db, makeup_db, bands; all required; each band exactly three
// numbers [freq, gain_db, q].
bool json_read(JsonReader& r, ClarityShape& shape);

}  // namespace ondara
