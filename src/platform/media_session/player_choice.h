#pragma once
// Which of several players is the current one: one that is playing, else the
// one whose playback status changed last while we watched, else the first.
// The chooser remembers each player's status between calls; a player seen
// for the first time has not changed.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ondara::platform {

struct PlayerStatus {
  std::string name;    // the player's bus name
  std::string status;  // "Playing", "Paused", "Stopped" or whatever it says
};

class PlayerChooser {
 public:
  // The index of the current player in `players` (in the order given);
  // none when the list is empty. Safe from any thread.
  std::optional<size_t> choose(const std::vector<PlayerStatus>& players);

 private:
  struct Seen {
    std::string status;
    uint64_t changed = 0;  // 0: not changed since first seen
  };
  std::mutex mutex_;
  std::map<std::string, Seen> seen_;  // only players present at the last call
  uint64_t clock_ = 0;
};

}  // namespace ondara::platform
