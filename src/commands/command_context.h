#pragma once
// What command bodies can reach besides their arguments: the managed objects
// that start-up registers (the engine first, then RoutingRestore, RemoteState,
// TrayPause and HeadTracker), the application handle and the audio device
// and render-endpoint layers. The desktop shell and ondara-console each fill
// one and hand it to the dispatcher; an object left empty is "not managed" and
// every command that declares it is refused with the frame's text.
#include <memory>

#include "commands/app_handle.h"
#include "platform/audio/device_layer.h"
#include "platform/capture/capture_layer.h"
#include "platform/media_session/media_session_layer.h"
#include "platform/routing/routing_layer.h"

namespace ondara {

struct AudioEngine;
struct RoutingRestore;
struct RemoteState;
struct TrayPause;
namespace head {
struct HeadTracker;
}

struct ManagedState {
  std::shared_ptr<AudioEngine> engine;
  std::shared_ptr<RoutingRestore> routing_restore;
  std::shared_ptr<RemoteState> remote_state;
  std::shared_ptr<TrayPause> tray_pause;
  std::shared_ptr<head::HeadTracker> head_tracker;
};

struct CommandContext {
  ManagedState managed;
  std::shared_ptr<const AppHandle> app;
  // The device layer the device lists enumerate (the same one the engine
  // plays through).
  std::shared_ptr<const platform::AudioDeviceLayer> devices;
  // The sound server's render endpoints: default output and endpoint volume.
  std::shared_ptr<const platform::RoutingLayer> routing;
  // The sound server as per-application capture sees it.
  std::shared_ptr<const platform::CaptureLayer> capture;
  // The system media session: the current player and its transport.
  std::shared_ptr<const platform::MediaSessionLayer> media_session;
};

}  // namespace ondara
