/*
 * Folds requests for room work and turns one into a partitioned response: trace, synthesise,
 * partition. The traced histogram outlives the request, so a later one without geometry goes
 * straight to synthesis.
 */
#include "audio/reverb/room_response_maker.h"

#include <chrono>

#include "audio/reverb/ray_tracer.h"
#include "util/format.h"

namespace ondara {
namespace {

float elapsed_ms(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<float, std::milli>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

void merge_room_work(std::optional<RoomWork>& pending, RoomWork newer) {
  // Absent geometry means "unchanged", so replacing a pending room with such a request would lose
  // a room that was never traced. In that one case the merge keeps the room and updates the rest.
  if (!pending || newer.geometry || !pending->geometry) {
    pending = std::move(newer);
    return;
  }
  pending->hrtf = std::move(newer.hrtf);
  pending->params = newer.params;
}

std::string traced_line(float rt60_500, float rt60_2000, float trace_ms, float synth_ms,
                        float ir_seconds, size_t partitions) {
  return "[ondara/room] traced: rt60 " + format_fixed(rt60_500, 2) + " s at 500 Hz, " +
         format_fixed(rt60_2000, 2) + " s at 2 kHz, trace " + format_fixed(trace_ms, 0) +
         " ms, synth " + format_fixed(synth_ms, 0) + " ms, ir " + format_fixed(ir_seconds, 2) +
         " s, " + std::to_string(partitions) + " partitions";
}

std::optional<MadeResponse> RoomResponseMaker::make(const RoomWork& work) {
  float trace_ms = 0.0f;
  if (work.geometry) {
    if (before_trace) before_trace();
    const auto start = std::chrono::steady_clock::now();
    TraceResult traced = trace_room(*work.geometry);
    // Histogram and earliest bin come from the same trace and are replaced together, since
    // synthesis reads both.
    histogram_ = std::move(traced.histogram);
    earliest_bin_ = traced.earliest_bin;
    trace_ms = elapsed_ms(start);
  } else if (!histogram_) {
    return std::nullopt;
  }

  // This second clock covers synthesis and partitioning, without the trace.
  const auto start = std::chrono::steady_clock::now();
  const std::span<const HrtfDirection> hrtf =
      work.hrtf ? std::span<const HrtfDirection>(work.hrtf->directions) : std::span<const HrtfDirection>();
  const SynthesizedResponse ir = synthesize_room_ir(*histogram_, earliest_bin_, hrtf, work.params);
  MadeResponse made{std::make_unique<RoomImpulseResponse>(partition_response(ir.left, ir.right)), {}};
  const float synth_ms = elapsed_ms(start);
  // trace_ms stays 0 when no trace ran, so it doubles as the flag for wording the log line.
  if (trace_ms > 0.0f)
    made.traced_line = traced_line(estimate_rt60(*histogram_, 2), estimate_rt60(*histogram_, 4),
                                   trace_ms, synth_ms,
                                   float(ir.n + 64) / work.params.sample_rate,
                                   made.response->partitions);
  return made;
}

}  // namespace ondara
