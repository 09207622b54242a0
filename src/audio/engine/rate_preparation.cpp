#include "audio/engine/rate_preparation.h"

#include <mutex>

#include "audio/eq/eq_operations.h"

namespace ondara {

void prepare_for_output(EngineShared& engine, float rate, uint64_t channels) {
  const auto bass = bass_coefficients(rate);
  std::lock_guard lock(engine.mutex);
  EngineState& s = engine.state;
  s.sample_rate = rate;
  s.output_channels = channels;
  s.bass_coefs = bass;
  s.bass_state = {};
  // Filters designed for the old rate would sit at the wrong frequencies.
  redesign_eq_layers(s);
}

}  // namespace ondara
