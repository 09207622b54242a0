/*
 * Keeps undo data as one file per section, reports changes to the guardian as messages, and
 * replays files that a dead run left. UndoMessageReader turns the message stream back into the
 * latest content per file, and replay_undo_versions replays only files that still hold exactly
 * that. The journal's mutex keeps files and messages in step between threads, while a lock file
 * keeps replaying processes apart.
 */
#include "undo/undo_journal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>

#include "desktop/atomic_file.h"

namespace ondara {

namespace {

// Section files are small; anything larger is not ours.
constexpr size_t kMaxSectionBytes = 4 << 20;

// Slashes and dot names would lead out of the folder; spaces and newlines would break the message
// header, which uses them as separators.
bool plain_file_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of("/\n ") == std::string_view::npos && name.size() <= 255;
}

// Holds an exclusive lock on the folder's lock file while it lives, so the
// guardian of a dead run and a new start never replay at once.
class FolderLock {
 public:
  explicit FolderLock(const std::filesystem::path& folder) {
    fd_ = ::open((folder / ".undo.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) return;
    while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  ~FolderLock() {
    // Closing the descriptor releases the lock; the lock file itself stays in the folder.
    if (fd_ >= 0) ::close(fd_);
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

 private:
  int fd_ = -1;
};

// Replays `section` from its file when the file exists and, if `expected` is
// given, holds exactly that; then removes the file unless it changed meanwhile.
bool replay_file(const std::filesystem::path& folder, const UndoSection& section,
                 const std::string* expected) {
  if (!plain_file_name(section.file)) return false;
  const std::filesystem::path path = folder / section.file;
  Result<std::string> content = read_whole_file(path, kMaxSectionBytes);
  if (!content) return false;  // nothing left, or not ours to read
  // Different content means that someone has written the file since, so it is not this caller's to
  // undo.
  if (expected && *content != *expected) return false;
  // The file is removed only after the replay, so a crash in between makes the next start replay
  // it again. A section's replay must therefore bear running twice.
  if (section.replay) section.replay(*content);
  Result<std::string> after = read_whole_file(path, kMaxSectionBytes);
  if (after && *after == *content) ::unlink(path.c_str());
  return true;
}

}  // namespace

UndoJournal::UndoJournal(std::filesystem::path folder, GuardianLink link)
    : folder_(std::move(folder)), link_(std::move(link)) {}

Result<void> UndoJournal::write(const std::string& file, std::string_view content,
                                bool durable) {
  if (!plain_file_name(file)) return make_error("not a journal file name: " + file);
  std::lock_guard lock(mutex_);
  // Sent before the file is written, so the guardian is started before the first file exists. If
  // the program dies between the two steps, file and version differ and the guardian leaves the
  // file alone.
  if (link_.send && !finished_) link_.send(undo_put_message(file, content));
  return write_file_atomically(folder_ / file, content, 0600, durable);
}

Result<void> UndoJournal::clear(const std::string& file) {
  if (!plain_file_name(file)) return make_error("not a journal file name: " + file);
  std::lock_guard lock(mutex_);
  // A file that is already gone counts as cleared. Any other failure returns before the message is
  // sent, so the guardian keeps its version and can still replay it.
  if (::unlink((folder_ / file).c_str()) != 0 && errno != ENOENT)
    return make_error("cannot remove " + (folder_ / file).string() + ": " + std::strerror(errno));
  if (link_.send && !finished_) link_.send(undo_clear_message(file));
  return {};
}

void UndoJournal::finish() {
  std::lock_guard lock(mutex_);
  if (link_.send && !finished_) link_.send(kUndoDoneMessage);
  // Later writes and clears still change the files but are no longer sent, and a second finish()
  // sends nothing.
  finished_ = true;
}

bool replay_undo_section(const std::filesystem::path& folder, const UndoSection& section) {
  FolderLock lock(folder);
  return replay_file(folder, section, nullptr);
}

size_t replay_left_undo_journal(const std::filesystem::path& folder,
                                const UndoSections& sections) {
  // Held while the sections replay. A replay that called one of these functions would wait for
  // itself, since flock treats a second open of the lock file as another holder.
  FolderLock lock(folder);
  size_t replayed = 0;
  for (const UndoSection& section : sections)
    if (replay_file(folder, section, nullptr)) ++replayed;
  return replayed;
}

size_t replay_undo_versions(const std::filesystem::path& folder, const UndoSections& sections,
                            const std::map<std::string, std::string>& expected) {
  FolderLock lock(folder);
  size_t replayed = 0;
  for (const UndoSection& section : sections) {
    // A section with no version was never sent or was cleared, so its file is not touched.
    auto it = expected.find(section.file);
    if (it != expected.end() && replay_file(folder, section, &it->second)) ++replayed;
  }
  return replayed;
}

// For the file "a.json" and the content "{}" this gives "put a.json 2", a newline and "{}". The
// length counts bytes, so the content may itself contain newlines.
std::string undo_put_message(std::string_view file, std::string_view content) {
  std::string message = "put ";
  message.append(file);
  message += ' ';
  message += std::to_string(content.size());
  message += '\n';
  message.append(content);
  return message;
}

std::string undo_clear_message(std::string_view file) {
  return "clear " + std::string(file) + "\n";
}

// The stream may be cut anywhere, so unfinished bytes stay in pending_ and are parsed again on the
// next call. One call can also complete several messages.
void UndoMessageReader::feed(std::string_view bytes) {
  pending_.append(bytes);
  while (!done && !broken) {
    const size_t end = pending_.find('\n');
    if (end == std::string::npos) {
      // The longest valid header is "put ", a name of 255 bytes, a space and a length of 7 digits:
      // 267 bytes.
      broken = pending_.size() > 512;  // no header is that long
      return;
    }
    const std::string_view header(pending_.data(), end);
    if (header == "done") {
      done = true;
      pending_.clear();
      return;
    }
    if (header.starts_with("clear ")) {
      const std::string_view file = header.substr(6);
      if (!plain_file_name(file)) {
        broken = true;
        return;
      }
      // The name is copied before the erase below, because `header` points into pending_.
      versions.erase(std::string(file));
      pending_.erase(0, end + 1);
      continue;
    }
    // In "put a.json 2" the last space is at 10, so the name is the 6 characters from 4 on. "put
    // 5" has its last space at 3 and is refused for lack of a name.
    const size_t space = header.rfind(' ');
    size_t length = 0;
    const char* number_end = header.data() + header.size();
    if (!header.starts_with("put ") || space < 4 ||
        std::from_chars(header.data() + space + 1, number_end, length).ptr != number_end ||
        space + 1 == header.size() || length > kMaxSectionBytes ||
        !plain_file_name(header.substr(4, space - 4))) {
      // With a bad header the start of the next message is unknown, so reading stops for good;
      // versions stored earlier remain.
      broken = true;
      return;
    }
    if (pending_.size() < end + 1 + length) return;  // the content is still coming
    versions[std::string(header.substr(4, space - 4))] = pending_.substr(end + 1, length);
    pending_.erase(0, end + 1 + length);
  }
}

}  // namespace ondara
