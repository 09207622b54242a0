/*
 * Creates, stores and reloads the remote's bearer token. Loading reads the file under strict
 * limits and falls back to generating a token and writing it out, so callers get either a usable
 * token or an error.
 */
#include "remote/remote_token.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "desktop/app_dirs.h"
#include "desktop/atomic_file.h"
#include "util/text.h"
#include "util/utf8.h"

namespace ondara::remote {

namespace {

constexpr size_t kTokenBytes = 32;
constexpr size_t kMinStoredToken = 32;
// A token file larger than this is not a token; it is replaced.
constexpr size_t kTokenFileLimit = 4096;

bool fill_from_urandom(unsigned char* out, size_t n) {
  const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  size_t got = 0;
  while (got < n) {
    const ssize_t r = ::read(fd, out + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    // Zero means end of file and a negative value a real error; both leave `got` short, which the
    // final comparison reports as failure.
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  ::close(fd);
  return got == n;
}

bool fill_from_getrandom(unsigned char* out, size_t n) {
  size_t got = 0;
  while (got < n) {
    // May return fewer bytes than asked or be interrupted by a signal, hence the loop.
    const ssize_t r = ::getrandom(out + got, n - got, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

// The file's bytes when it is a regular file of at most kTokenFileLimit
// bytes; none otherwise (missing, a folder, a FIFO, unreadable, too large).
std::optional<std::string> read_token_file(const std::filesystem::path& path) {
  // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer; the file type is checked
  // only afterwards, on the open descriptor.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> out;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
      static_cast<unsigned long long>(st.st_size) <= kTokenFileLimit) {
    // One byte above the limit, so a file that grew after `fstat` shows itself: reading 4097 bytes
    // fails the check below instead of passing as a truncated token.
    std::string bytes(kTokenFileLimit + 1, '\0');
    size_t got = 0;
    ssize_t r = 0;
    while (got < bytes.size() && ((r = ::read(fd, bytes.data() + got, bytes.size() - got)) > 0 ||
                                  (r < 0 && errno == EINTR)))
      if (r > 0) got += static_cast<size_t>(r);
    // `r` still holds the last read's result, so a read error discards whatever was gathered
    // before it.
    if (r >= 0 && got <= kTokenFileLimit) out = bytes.substr(0, got);
  }
  ::close(fd);
  return out;
}

}  // namespace

Result<std::string> generate_remote_token() {
  unsigned char bytes[kTokenBytes];
  // The fallback fills the buffer again from its start, so a partly successful first attempt does
  // no harm.
  if (!fill_from_getrandom(bytes, sizeof bytes) && !fill_from_urandom(bytes, sizeof bytes))
    return make_error(std::string("cannot read random bytes: ") + std::strerror(errno));
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  token.reserve(2 * kTokenBytes);
  for (unsigned char b : bytes) {
    // High half first: byte 0xa7 becomes "a7", and 32 bytes give 64 digits.
    token += kHex[b >> 4];
    token += kHex[b & 15];
  }
  return token;
}

Result<std::filesystem::path> remote_token_path(const std::filesystem::path& data_dir) {
  if (auto made = ensure_private_dir(data_dir); !made) return made.error();
  return data_dir / kRemoteTokenFileName;
}

Result<void> write_remote_token(const std::filesystem::path& path, const std::string& token) {
  return write_file_atomically(path, token, 0600);
}

Result<std::string> load_or_create_remote_token(const std::filesystem::path& path) {
  if (auto text = read_token_file(path); text && valid_utf8(*text)) {
    const std::string_view trimmed = trim_whitespace(*text);
    // The length is counted after trimming, so a 64-digit token followed by a line end loads as 64
    // bytes, while a 31-byte one is replaced. The result is copied because `trimmed` only views
    // `text`.
    if (trimmed.size() >= kMinStoredToken) return std::string(trimmed);
  }
  auto token = generate_remote_token();
  if (!token) return token;
  // A token that could not be saved is not handed out, as the next start would not find it.
  if (auto written = write_remote_token(path, *token); !written) return written.error();
  return token;
}

}  // namespace ondara::remote
