#pragma once
// The music-layer command bodies' work: each takes the engine mutex itself
// for its whole update.
#include <string>
#include <string_view>

#include "audio/engine/engine_state.h"
#include "util/result.h"

namespace ondara {

// Makes the layers equal to the JSON list: vanished keys lose their layer and
// mixer source, present keys only take the new gain, new keys get a layer and
// a source. Answers {"key":source id,…} with the keys in byte order. Fails,
// changing nothing, with "invalid music layers JSON: …" or, when the new keys
// would pass the mixer's capacity, "at most 32 mixer sources".
Result<std::string> apply_music_layers(EngineShared& engine, std::string_view layers_json);

// Removes every layer and its mixer source; layer ids keep counting.
void clear_music_layers(EngineShared& engine);

}  // namespace ondara
