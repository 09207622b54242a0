#pragma once
// The render-endpoint layer over PulseAudio (or PipeWire's pulse server).
// Each call opens a short-lived connection on the caller's thread, with every
// wait bounded by the options' timeout, and leaves no thread behind.
#include "platform/audio/pulse_device_layer.h"
#include "platform/routing/routing_layer.h"

namespace ondara::platform {

RoutingLayer make_pulse_routing_layer(PulseLayerOptions options = {});

}  // namespace ondara::platform
