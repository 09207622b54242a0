/*
 * Turns an art URL into checked image bytes, and cuts player text to size. read_art_file drives
 * the rest: file_url_path yields a local path, the file is opened and tested through its
 * descriptor, its bytes are read whole, and sniff_image_type names the type from them. A failure
 * at one of these steps yields no art and no reason. tidy_media_text stands apart and touches no
 * file.
 */
#include "platform/media_session/media_art.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "util/utf8.h"

namespace ondara::platform {

namespace {

// `prefix` must be given in lower case, since only the letters of `s` are folded.
bool starts_with_nocase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

std::optional<std::string> file_url_path(std::string_view url) {
  constexpr std::string_view kScheme = "file://";
  if (!starts_with_nocase(url, kScheme)) return std::nullopt;
  std::string_view rest = url.substr(kScheme.size());
  // Nine characters go, not ten, so the slash after the host stays as the start of the path.
  if (starts_with_nocase(rest, "localhost/")) rest.remove_prefix(9);
  if (rest.empty() || rest.front() != '/') return std::nullopt;
  // The cut comes before decoding, so an escaped %3F or %23 stays part of the file name.
  rest = rest.substr(0, rest.find_first_of("?#"));
  std::string path;
  path.reserve(rest.size());
  for (size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] != '%') {
      path += rest[i];
      continue;
    }
    if (i + 2 >= rest.size()) return std::nullopt;
    const int hi = hex_digit(rest[i + 1]);
    const int lo = hex_digit(rest[i + 2]);
    // A zero byte would end the path early in c_str(). For "%20", hi is 2 and lo is 0, giving 32,
    // a space.
    if (hi < 0 || lo < 0 || (hi == 0 && lo == 0)) return std::nullopt;
    path += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return path;
}

std::optional<std::string> sniff_image_type(std::string_view b) {
  if (b.starts_with("\x89PNG\r\n\x1a\n")) return "image/png";
  if (b.starts_with("\xff\xd8\xff")) return "image/jpeg";
  if (b.starts_with("GIF87a") || b.starts_with("GIF89a")) return "image/gif";
  if (b.size() >= 12 && b.starts_with("RIFF") && b.substr(8, 4) == "WEBP") return "image/webp";
  return std::nullopt;
}

std::optional<MediaArt> read_art_file(std::string_view url) {
  const auto path = file_url_path(url);
  if (!path) return std::nullopt;
  // O_NONBLOCK: opening a FIFO with no writer must not wait.
  Fd fd(::open(path->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) return std::nullopt;
  struct stat st {};
  // Testing the open descriptor rather than the path means the file tested is the file read, even
  // if the name is replaced meanwhile.
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  if (st.st_size < 1 || static_cast<unsigned long long>(st.st_size) > kMediaArtLimit)
    return std::nullopt;
  std::string bytes(static_cast<size_t>(st.st_size), '\0');
  size_t got = 0;
  // A read may return less than asked, so `got` advances until the size from fstat is filled.
  while (got < bytes.size()) {
    const ssize_t n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;  // shrank while read, or a read error
    got += static_cast<size_t>(n);
  }
  auto type = sniff_image_type(bytes);
  if (!type) return std::nullopt;
  return MediaArt{std::move(*type), std::move(bytes)};
}

std::string tidy_media_text(std::string_view text) {
  // Cut first so a huge text is not copied whole (a cut sequence at the end
  // becomes one replacement character, and the cut again keeps the limit).
  const std::string valid = to_valid_utf8(text.substr(0, kMediaTextLimit));
  return std::string(utf8_prefix(valid, kMediaTextLimit));
}

}  // namespace ondara::platform
