#pragma once
// The 3D mixer's and the listener's command bodies' work on the engine
// state. Each takes the engine mutex itself for its whole update or read.
#include <array>
#include <string>
#include <string_view>

#include "audio/engine/engine_state.h"
#include "util/result.h"

namespace ondara {

Result<uint32_t> create_audio_source(EngineShared& engine, std::string name,
                                     std::string_view source_type, std::string_view role);
void delete_audio_source(EngineShared& engine, uint32_t id);
std::string all_sources_json(EngineShared& engine);

// Setters that name a source do nothing when there is none.
void set_source_gain(EngineShared& engine, uint32_t id, float gain);
void set_source_mute(EngineShared& engine, uint32_t id, bool muted);
void set_source_solo(EngineShared& engine, uint32_t id, bool soloed);
void set_source_directivity(EngineShared& engine, uint32_t id, std::string_view kind, float facing);
void set_source_world_position(EngineShared& engine, uint32_t id, float x, float y, float z);
void set_source_3d_position(EngineShared& engine, uint32_t id, float azimuth, float elevation,
                            float distance);

// These fail with "Source {id} not found".
Result<void> set_source_eq(EngineShared& engine, uint32_t id, const std::array<float, 4>& gains);
Result<std::array<float, 4>> get_source_eq(EngineShared& engine, uint32_t id);
Result<void> set_source_reverb_send(EngineShared& engine, uint32_t id, float amount);
Result<float> get_source_reverb_send(EngineShared& engine, uint32_t id);

float layout_scale_of_room(EngineShared& engine);
void set_object_spread(EngineShared& engine, float spread);
void set_spatial_cues(EngineShared& engine, float front_back, float elevation);
void set_spatial_emphasis(EngineShared& engine, float lateral, float distance);
void set_channel_balance(EngineShared& engine, float balance);

void set_listener_position(EngineShared& engine, ListenerPose pose);
void set_listener_target_position(EngineShared& engine, ListenerPose pose);
void set_movement_smoothing(EngineShared& engine, float rate);
std::string current_listener_json(EngineShared& engine);

}  // namespace ondara
