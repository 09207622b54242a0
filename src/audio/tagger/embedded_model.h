#pragma once
// The content tagger's model (content_tagger.onnx beside this file, made by
// tools/tagger_model), built into the program.
#include <cstdint>
#include <span>

namespace ondara {

std::span<const uint8_t> embedded_tagger_model();

}  // namespace ondara
