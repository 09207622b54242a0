#pragma once
// The undo journal: what the program has changed in the system and must put
// back (the default output before routing through the cable, applications'
// streams moved for capture, …), kept so that it is put back even when the
// program dies without cleaning up.
//
// Each kind of change is a section: one file in the state folder, written
// atomically with mode 0600 whenever the change is made or altered, removed
// when it has been undone. A guardian process (guardian.h) receives every
// version and replays what is left when the program dies; a start that finds
// files left by a dead run replays them before anything routes.
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace ondara {

// One kind of change. `file` is a plain file name in the state folder
// ("default-output.json"); `replay` puts back what `content` (the file's last
// version) records. Replay runs in the guardian or at start-up, never on an
// audio thread, and must be safe to run when the change is already undone.
struct UndoSection {
  std::string file;
  std::function<void(const std::string& content)> replay;
};
using UndoSections = std::vector<UndoSection>;

// A sender of journal versions to the guardian; the guardian starts on the
// first send. Made by start_guardian_link (guardian.h); tests may give others.
struct GuardianLink {
  std::function<void(std::string_view message)> send;
};

class UndoJournal {
 public:
  // `folder` holds the section files (the state folder); `link` may be empty
  // (no guardian: only a later start replays).
  UndoJournal(std::filesystem::path folder, GuardianLink link);

  const std::filesystem::path& folder() const { return folder_; }

  // Records the section's current version (file and guardian). A failed write
  // is answered; the guardian still gets the version. Not `durable`: the file
  // is not synced to the disk, for sections whose changes a power loss undoes
  // anyway (a sound server's state) and whose writes must not wait on a busy
  // disk; a crash of the program still leaves the file whole.
  Result<void> write(const std::string& file, std::string_view content, bool durable = true);
  // The change is undone (or was never made): removes the file, tells the
  // guardian. Missing files are fine.
  Result<void> clear(const std::string& file);
  // A clean exit after every section was undone or handed on: the guardian
  // ends without replaying. Later writes and clears still touch the files.
  void finish();

 private:
  std::mutex mutex_;
  std::filesystem::path folder_;
  GuardianLink link_;
  bool finished_ = false;
};

// Files one journal section leaves in `folder`: replays the section when its
// file exists and, after replaying, removes the file when it still holds what
// was replayed. Serialised across processes by a lock file in the folder.
// Answers whether a replay ran.
bool replay_undo_section(const std::filesystem::path& folder, const UndoSection& section);
// Every section, in order; answers how many replayed.
size_t replay_left_undo_journal(const std::filesystem::path& folder, const UndoSections& sections);

// The guardian's side: replays the sections whose last version `expected`
// holds, each only when its file still holds exactly that version (a start
// that already replayed it, or a newer run, has removed or replaced it).
size_t replay_undo_versions(const std::filesystem::path& folder, const UndoSections& sections,
                            const std::map<std::string, std::string>& expected);

// The wire format between program and guardian, one message per version:
// "put FILE LENGTH\n" then LENGTH bytes, "clear FILE\n", or "done\n".
std::string undo_put_message(std::string_view file, std::string_view content);
std::string undo_clear_message(std::string_view file);
inline constexpr std::string_view kUndoDoneMessage = "done\n";

// Reads messages from a byte stream and keeps each section's last version.
struct UndoMessageReader {
  std::map<std::string, std::string> versions;  // file → content
  bool done = false;
  bool broken = false;  // a message that cannot be read: stop reading
  // Feeds more bytes; complete messages are applied at once.
  void feed(std::string_view bytes);

 private:
  std::string pending_;
};

}  // namespace ondara
