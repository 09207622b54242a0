#pragma once
// The armed default output as a section of the undo journal: while the
// program routes the system through the virtual cable, "default-output.json"
// in the state folder names the output to make default again. After a crash
// the guardian (or the next start) replays it, but only while the default is
// still a virtual device: a default the listener chose since is left alone.
#include <memory>
#include <string>

#include "platform/routing/routing_layer.h"
#include "undo/undo_journal.h"

namespace ondara {

inline constexpr const char* kDefaultOutputJournalFile = "default-output.json";

// {"restore":ID}
std::string default_output_journal(const std::string& id);

UndoSection default_output_undo_section(std::shared_ptr<const platform::RoutingLayer> routing);

}  // namespace ondara
