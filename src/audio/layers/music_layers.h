#pragma once
// The music layers as the engine keeps them: the separator and the list that
// ties each layer key to its separator layer and its mixer source.
#include <cstdint>
#include <string>
#include <vector>

#include "audio/layers/layer_separator.h"

namespace ondara {

struct MusicLayerEntry {
  std::string key;
  uint32_t layer_id = 0;
  uint32_t source_id = 0;
};

struct MusicLayers {
  LayerSeparator separator{44100.0f};
  std::vector<MusicLayerEntry> entries;  // creation order
};

}  // namespace ondara
