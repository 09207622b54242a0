/*
 * Keeps the armed output id and its journal entry in step under one lock, then on exit copies the
 * id out, releases the lock and makes the switch, which may sleep between read-backs.
 */
#include "routing/routing_restore.h"

#include "routing/default_output_journal.h"
#include "routing/render_endpoints.h"
#include "util/log.h"

namespace ondara {

void arm_routing_restore(RoutingRestore& restore, std::optional<std::string> id) {
  std::lock_guard lock(restore.mutex);
  if (restore.journal) {
    // Under the lock, so the journal always ends on the last id armed.
    const Result<void> kept = id ? restore.journal->write(kDefaultOutputJournalFile,
                                                           default_output_journal(*id))
                                 : restore.journal->clear(kDefaultOutputJournalFile);
    if (!kept) log_line("[ondara] armed output not journaled: " + kept.error_text());
  }
  // Reached even when the journal write failed, so a normal exit can still restore the output.
  restore.id = std::move(id);
}

std::optional<std::string> armed_routing_restore(RoutingRestore& restore) {
  std::lock_guard lock(restore.mutex);
  return restore.id;
}

Result<void> restore_default_output(RoutingRestore& restore,
                                    const platform::RoutingLayer& routing) {
  const std::optional<std::string> id = armed_routing_restore(restore);
  if (!id) return {};
  Result<void> set = set_default_output_endpoint(routing, *id);
  // Cleared only after the read-back confirmed the switch; after a failure the entry stays in the
  // journal.
  if (set && restore.journal) (void)restore.journal->clear(kDefaultOutputJournalFile);
  return set;
}

}  // namespace ondara
