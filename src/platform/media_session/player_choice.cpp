/*
 * Picks the current player by comparing statuses with those remembered from the previous call,
 * under one lock.
 */
#include "platform/media_session/player_choice.h"

namespace ondara::platform {

std::optional<size_t> PlayerChooser::choose(const std::vector<PlayerStatus>& players) {
  std::lock_guard lock(mutex_);
  std::map<std::string, Seen> now;
  for (const PlayerStatus& p : players) {
    Seen seen{p.status, 0};
    // A change takes the next tick, so the first one gets 1 and 0 stays free for "unchanged".
    if (auto it = seen_.find(p.name); it != seen_.end())
      seen.changed = it->second.status == p.status ? it->second.changed : ++clock_;
    now.insert_or_assign(p.name, std::move(seen));
  }
  seen_ = std::move(now);
  if (players.empty()) return std::nullopt;
  for (size_t i = 0; i < players.size(); ++i)
    if (players[i].status == "Playing") return i;
  size_t latest = 0;
  uint64_t latest_change = 0;
  for (size_t i = 0; i < players.size(); ++i) {
    const uint64_t changed = seen_[players[i].name].changed;
    // With no changes at all, nothing exceeds 0 and index 0 stands.
    if (changed > latest_change) {
      latest = i;
      latest_change = changed;
    }
  }
  return latest;
}

}  // namespace ondara::platform
