#pragma once
// The tone operations: each writes the whole ToneSpec and then switches the
// mode to Tone in one hold of the engine mutex, so the render thread never
// sees a half-written setting or a tone on the wrong ear. Out-of-range
// numbers are clamped; nothing fails. Durations of 0 ms mean a tone that runs
// until stop_tone; a timed tone ends by itself and leaves the engine Idle.
#include <cstdint>

#include "audio/engine/engine_state.h"

namespace ondara {

enum class ToneEar : uint8_t { Both = 0, Left = 1, Right = 2 };

// Frames in `ms` at `rate`, computed in 32-bit float and truncated, saturated
// to 32 bits.
uint32_t tone_frames(float ms, float rate);

// A steady sine at `volume` (linear peak, 0…1) on both ears.
void play_calibration_tone(EngineShared& engine, float freq, uint32_t duration_ms, float volume);

// A pulsed warble (170 ms on, 90 ms off, ±6 % at 6 Hz) at `db_level` dBFS
// (−110…0) on one or both ears.
void play_tone_at_db(EngineShared& engine, float freq, float db_level, uint32_t duration_ms,
                     ToneEar ear);

// A warbled sine (±4 % at 5 Hz) with the left ear raised and the right ear
// lowered by half of `balance_db` (−24…24) each.
void play_balance_tone(EngineShared& engine, float freq, float balance_db, uint32_t duration_ms,
                       float volume);

// Eleven partials spaced evenly in log frequency over `bandwidth_oct`
// (0.05…6) octaves around `center_hz`, together as loud as one sine at
// `level_db` (−90…−8).
void play_band_complex(EngineShared& engine, float center_hz, float bandwidth_oct, float level_db,
                       uint32_t duration_ms);

// A steady masker sine under a pulsed (230 ms on, 160 ms off) warbled
// (±5 % at 5.5 Hz) probe; a probe at −90 dB or below is silent.
void play_masker_probe(EngineShared& engine, float masker_freq, float masker_db, float probe_freq,
                       float probe_db, uint32_t duration_ms);

// Ends a tone or a test playback (mode Idle, playback queues emptied); in
// Idle or Processing nothing changes.
void stop_tone(EngineShared& engine);

// The ear gains of play_balance_tone, whatever the mode; heard from the next
// frame.
void set_tone_balance(EngineShared& engine, float balance_db);

}  // namespace ondara
