#pragma once
// The output to make default again when the program exits: armed by the
// interface when it routes the system through the virtual cable, read once
// by the exit path. The lock is held only to copy or replace the id, never
// across a call to the sound server. With a journal, the armed id is kept in
// the undo journal too, so a crash still hands the default back.
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/routing/routing_layer.h"
#include "undo/undo_journal.h"

namespace ondara {

struct RoutingRestore {
  std::mutex mutex;
  std::optional<std::string> id;  // endpoint id; none = leave the default alone
  std::shared_ptr<UndoJournal> journal;  // none: nothing survives a crash
};

// Replaces the armed id; none disarms. The journal follows (a failed write is
// logged).
void arm_routing_restore(RoutingRestore& restore, std::optional<std::string> id);
std::optional<std::string> armed_routing_restore(RoutingRestore& restore);

// For the exit path: makes the armed endpoint the default output again when
// one is armed, and clears the journal once it is done. Answers what set_default_output_endpoint answered (success
// when nothing was armed); the caller may ignore it.
Result<void> restore_default_output(RoutingRestore& restore, const platform::RoutingLayer& routing);

}  // namespace ondara
