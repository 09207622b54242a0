#pragma once
// The command and event bridge between the page and the backend. The page
// sees `window.__ONDARA__`:
//   invoke(name, args) -> Promise: resolves with the parsed JSON answer,
//                         rejects with the rejection text (a string);
//   listen(event, handler) -> unlisten(): handler(payload) for each event.
// Calls travel through a WebKit script message handler (one per window, so
// the calling window is known) and are answered through the message's reply;
// events are delivered by evaluating a call in each page.
#include <string>

#include "shell/shell_state.h"

namespace ondara::shell {

// Makes the content manager of a window: the bridge script (top frame of our
// own origin only), the link-click script and the message handler.
WebKitUserContentManager* make_bridge_content_manager(Shell& shell, const std::string& label);

// Delivers an event to every page of our origin. Event-loop thread only.
void deliver_event(Shell& shell, const std::string& event, const std::string& payload_json);

// A JavaScript string literal holding `text` (JSON string rules; invalid
// UTF-8 replaced).
std::string js_string_literal(const std::string& text);

}  // namespace ondara::shell
