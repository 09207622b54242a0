#pragma once
// The mixer's part of the periodic scene report, written into a fixed
// buffer on the audio thread: the settings, then every source.
#include "audio/engine/rt_text.h"
#include "audio/spatial/object_mixer.h"

namespace ondara {

// "spread 1.00 layout 1.00 room_scale 1.47 head_r 0.0875 cue 0.55 pinna 1.00
// fb 0.00 el 0.00 | [A Auto az 0 el 0 d 2.00 gain 1.00 send 1.00 eq [0.0,
// 0.0, 0.0, 0.0]]". Names are cut at 64 bytes and their control characters
// escaped as in JSON. Never allocates.
void append_objects_report(RtLongText& t, const ObjectMixer& m);

}  // namespace ondara
