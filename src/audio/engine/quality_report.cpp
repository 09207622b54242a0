/*
 * Turns the engine's meters and settings into log lines, one per condition past its threshold, and
 * lowers the EQ input trim when the limiter has been cutting hard. Short lines share one stack
 * buffer, cleared before each reuse, while the longer scene line is built in a buffer kept in the
 * spatial state. The order matters: the trim step runs before the closing limiter line, so that
 * line prints the new trim. The caller holds the engine mutex, since meters and trim are changed
 * here.
 */
#include "audio/engine/quality_report.h"

#include <algorithm>
#include <cmath>

#include "audio/engine/rt_text.h"
#include "audio/spatial/scene_report.h"
#include "util/log.h"

namespace ondara {
namespace {

void emit(const RtText& line) { log_line_rt(rt_view(line)); }

const char* flag(bool on) { return on ? "true" : "false"; }

// Written only when it differs from the last one.
void write_scene_line(EngineState& s) {
  SpatialState& sp = s.spatial;
  RtLongText& line = sp.scene_line;
  // The swap below leaves an older line in this buffer, so it has to be emptied first.
  rt_clear(line);
  rt_append(line, "[ondara/quality] scene: upmix ");
  rt_append(line, upmix_mode_name(sp.upmixer.mode));
  rt_append(line, " | room ");
  rt_append_fixed(line, sp.room.room.width, 1);
  rt_append(line, "x");
  rt_append_fixed(line, sp.room.room.length, 1);
  rt_append(line, "x");
  rt_append_fixed(line, sp.room.room.height, 1);
  rt_append(line, " reverb ");
  rt_append_fixed(line, sp.room.reverb_amount, 2);
  rt_append(line, " | hearing ");
  rt_append(line, flag(s.hearing_assist.enabled));
  rt_append(line, " dialogue ");
  rt_append(line, flag(s.dialogue_stage.active));
  rt_append(line, " bass ");
  rt_append(line, flag(s.bass_on));
  rt_append(line, " eq ");
  rt_append(line, flag(s.main_eq_on));
  rt_append(line, " linear ");
  rt_append(line, flag(s.eq.linear_phase_on));
  rt_append(line, " | objects: ");
  append_objects_report(line, sp.objects);
  if (rt_view(line) == rt_view(sp.last_scene)) return;
  log_long_line_rt(rt_view(line));
  // Swapping makes the line just logged the next reference without copying its text.
  std::swap(sp.scene_line, sp.last_scene);
}

}  // namespace

void write_quality_reports(EngineState& s, const ReportWindow& window) {
  RtText line;

  if (s.guard_peak_db > 1.0f) {
    // The energy sums both channels' squares, so the half gives mean power per channel; the floor
    // of one frame avoids dividing by zero.
    const float out_power = static_cast<float>(
        window.processed_energy / static_cast<double>(std::max<uint64_t>(window.frames, 1)) * 0.5);
    rt_append(line, "[ondara/guard] ");
    rt_append(line, s.loud_guard.enabled ? "on," : "off,");
    rt_append(line, " turned down ");
    rt_append_fixed(line, s.guard_peak_db, 1);
    rt_append(line, " dB in the last 3 s (program ");
    rt_append_fixed(line, 10.0f * std::log10(std::max(s.loud_guard.program_level, 1e-10f)), 0);
    rt_append(line, " dBFS, headroom ");
    rt_append_fixed(line, 10.0f * std::log10(std::max(s.loud_guard.headroom, 1e-10f)), 0);
    rt_append(line, " dB, out ");
    rt_append_fixed(line, 10.0f * std::log10(std::max(out_power, 1e-12f)), 0);
    rt_append(line, " dBFS)");
    emit(line);
  }
  // Cleared even when no line was due, so each report covers only its own period.
  s.guard_peak_db = 0.0f;

  // Each report lowers the trim by about 0.5 dB (×0.944) down to 0.5, about −6 dB: from 1.0,
  // twelve steps give 0.501 and the thirteenth stops at 0.5. The next chain block picks it up in
  // its pre-gain.
  if (s.limiter_gr_db > 1.5f && s.main_eq_on && s.eq_input_trim > 0.5f) {
    s.eq_input_trim = std::max(s.eq_input_trim * 0.944f, 0.5f);
    rt_clear(line);
    rt_append(line, "[ondara/quality] limiter working hard; trimming EQ input to ");
    rt_append_fixed(line, 20.0f * std::log10(s.eq_input_trim * s.eq_headroom_gain), 1);
    rt_append(line, " dB");
    emit(line);
  }

  if (s.proc_load > 0.5f) {
    rt_clear(line);
    rt_append(line, "[ondara/quality] audio thread load ");
    rt_append_fixed(line, s.proc_load * 100.0f, 0);
    rt_append(line, "% of real time (over 100% drops audio)");
    emit(line);
  }

  // Frames waiting on both sides of the chain count: at 48000 Hz, 2400 of them make 50 ms.
  const float queued = static_cast<float>(ring_size(s.out_l) + ring_size(s.capture_l));
  const float queue_ms = queued / std::max(s.sample_rate, 1.0f) * 1000.0f;
  if (queue_ms > 40.0f) {
    rt_clear(line);
    rt_append(line, "[ondara/quality] engine queue ");
    rt_append_fixed(line, queue_ms, 0);
    rt_append(line, " ms ahead of the device (head tracking leads by this)");
    emit(line);
  }

  // Cuts and boosts both count; 0.5 dB is a gain of about 1.06.
  const float trim_db = 20.0f * std::log10(s.level_trim);
  if (std::fabs(trim_db) > 0.5f) {
    rt_clear(line);
    rt_append(line, "[ondara/quality] level match ");
    rt_append_fixed(line, trim_db, 1, true);
    rt_append(line, " dB (processed path held at bypass loudness)");
    emit(line);
  }

  write_scene_line(s);

  if (s.limiter_gr_db > 0.5f) {
    rt_clear(line);
    rt_append(line, "[ondara/quality] limiter has been reducing peaks by up to ");
    rt_append_fixed(line, s.limiter_gr_db, 1);
    rt_append(line, " dB (eq headroom ");
    rt_append_fixed(line, 20.0f * std::log10(s.eq_headroom_gain * s.eq_input_trim), 1);
    rt_append(line, " dB, makeup ");
    rt_append_fixed(line, 1.0f, 2);
    rt_append(line, ", volume ");
    rt_append_fixed(line, s.volume * s.boost, 2);
    rt_append(line, ")");
    emit(line);
  }
}

}  // namespace ondara
