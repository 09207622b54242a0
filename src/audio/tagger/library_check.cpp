/*
 * Examines a shared library file before it is loaded and explains in words what is wrong with it.
 * check_shared_library() opens the file once and passes the descriptor on, so every check sees the
 * same file, and the helpers read at explicit offsets without sharing a file position. Cheap
 * checks come first: file type and size, then the ELF headers, then the hash if a record lies
 * beside the library. A success also covers cases left undecided, such as a bare name or a file
 * that cannot be opened.
 */
#include "audio/tagger/library_check.h"

#include <elf.h>
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <vector>

namespace ondara {
namespace {

#if defined(__x86_64__)
constexpr uint16_t kThisMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr uint16_t kThisMachine = EM_AARCH64;
#else
#error "no ELF machine number for this architecture"
#endif

// Closes the descriptor on every return path. It must not be copied, since both copies would close
// the same descriptor.
struct LibraryFile {
  int fd = -1;
  ~LibraryFile() {
    if (fd >= 0) ::close(fd);
  }
};

bool read_library_at(int fd, void* out, size_t size, uint64_t offset) {
  auto* bytes = static_cast<char*>(out);
  while (size > 0) {
    const ssize_t n = ::pread(fd, bytes, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    // End of file counts as failure too, so true means all `size` bytes arrived; on false `out`
    // may be partly filled.
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  return true;
}

// Whether [offset, offset + count * entry) lies inside `size` bytes.
bool within_file(uint64_t offset, uint64_t count, uint64_t entry, uint64_t size) {
  // Dividing avoids an overflow in count * entry: with size 1000 and count 10, an entry of 101
  // exceeds 100 and is refused. The product and the subtraction below then stay in range.
  if (count != 0 && entry > (size / count)) return false;
  return offset <= size && count * entry <= size - offset;
}

Result<void> check_elf_layout(int fd, uint64_t size, const std::string& path) {
  Elf64_Ehdr head{};
  if (size < sizeof head || !read_library_at(fd, &head, sizeof head, 0) ||
      std::memcmp(head.e_ident, ELFMAG, SELFMAG) != 0)
    return make_error(path + " is not a shared library");
  // The entry size must equal the struct's because the program headers are read straight into an
  // array of it.
  if (head.e_ident[EI_CLASS] != ELFCLASS64 || head.e_ident[EI_DATA] != ELFDATA2LSB ||
      head.e_type != ET_DYN || head.e_machine != kThisMachine ||
      head.e_phentsize != sizeof(Elf64_Phdr))
    return make_error(path + " is not a shared library for this machine");
  const auto cut_short = [&](uint64_t reach) {
    return make_error(path + " is cut short: " + std::to_string(size) + " bytes, its contents reach " +
                      std::to_string(reach));
  };
  if (!within_file(head.e_phoff, head.e_phnum, sizeof(Elf64_Phdr), size))
    return cut_short(head.e_phoff + uint64_t{head.e_phnum} * sizeof(Elf64_Phdr));
  // A library may have no section table. Where there is one it usually sits near the end of the
  // file, so this notices a lost tail even when the loadable segments are whole.
  if (head.e_shnum != 0 && !within_file(head.e_shoff, head.e_shnum, head.e_shentsize, size))
    return cut_short(head.e_shoff + uint64_t{head.e_shnum} * head.e_shentsize);
  std::vector<Elf64_Phdr> segments(head.e_phnum);
  if (!read_library_at(fd, segments.data(), segments.size() * sizeof(Elf64_Phdr), head.e_phoff))
    return make_error(path + " cannot be read");
  for (const Elf64_Phdr& s : segments) {
    // Only PT_LOAD segments are mapped from the file. p_filesz is the right measure, as p_memsz
    // also counts zero-filled memory that has no bytes in the file.
    if (s.p_type == PT_LOAD && !within_file(s.p_offset, 1, s.p_filesz, size))
      return cut_short(s.p_offset + s.p_filesz);
  }
  return {};
}

// High half first, so 0x3f gives "3f". The comparison with the record is exact, so a record in
// upper case does not match.
std::string lower_hex(const unsigned char* bytes, size_t n) {
  static const char* const digits = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out.push_back(digits[bytes[i] >> 4]);
    out.push_back(digits[bytes[i] & 15]);
  }
  return out;
}

Result<std::string> library_sha256(int fd) {
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  // Hashing in 64 KiB pieces keeps a large library out of memory. A short read is hashed as it is;
  // only a read of zero bytes ends the loop.
  std::vector<unsigned char> buffer(1 << 16);
  for (uint64_t offset = 0;;) {
    const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return make_error(std::strerror(errno));
    if (n == 0) break;
    crypto_hash_sha256_update(&state, buffer.data(), static_cast<unsigned long long>(n));
    offset += static_cast<uint64_t>(n);
  }
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&state, digest);
  return lower_hex(digest, sizeof digest);
}

// Compares with the record beside the library, when there is one.
Result<void> check_library_record(int fd, uint64_t size, const std::string& path) {
  const std::string record_path = shared_library_record_path(path);
  std::ifstream record(record_path);
  // A record that cannot be opened counts as absent, and the library passes without a hash check.
  if (!record) return {};
  std::string hash;
  uint64_t expected_size = 0;
  // Expects 64 characters and a byte count separated by white space; text after them is ignored.
  // Characters that are not hex digits simply fail the comparison later.
  if (!(record >> hash >> expected_size) || hash.size() != 2 * crypto_hash_sha256_BYTES)
    return make_error(record_path + " does not hold a SHA-256 and a size");
  // Comparing sizes first spares reading the whole file when it is plainly a different one.
  if (size != expected_size)
    return make_error(path + " is " + std::to_string(size) + " bytes, " +
                      std::to_string(expected_size) + " expected");
  Result<std::string> actual = library_sha256(fd);
  if (!actual) return make_error(path + " cannot be read: " + actual.error_text());
  if (*actual != hash) return make_error(path + " does not match the SHA-256 in " + record_path);
  return {};
}

}  // namespace

std::string shared_library_record_path(const std::string& path) { return path + ".sha256"; }

Result<void> check_shared_library(const std::string& path) {
  // A name without a folder is looked up by the loader; a file that cannot be
  // opened is left to the loader too, which says why.
  if (path.find('/') == std::string::npos) return {};
  LibraryFile file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) return {};
  struct stat info {};
  // Asking the descriptor rather than the path describes the file that was actually opened.
  if (::fstat(file.fd, &info) != 0) return make_error("cannot load " + path + ": " + std::strerror(errno));
  // A directory can be opened read-only, so it gets this far and is refused here.
  if (!S_ISREG(info.st_mode)) return make_error(path + " is not a file");
  const auto size = static_cast<uint64_t>(info.st_size);
  if (size == 0) return make_error(path + " is empty");
  // Layout goes before the record, so a truncated library is reported with the length it should
  // reach rather than as a mismatch.
  if (auto elf = check_elf_layout(file.fd, size, path); !elf) return elf;
  return check_library_record(file.fd, size, path);
}

}  // namespace ondara
