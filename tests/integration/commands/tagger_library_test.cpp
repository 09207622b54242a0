// A damaged ONNX Runtime library (cut short, empty, another file, changed
// bytes) never reaches dlopen: the console says once that the content tagger
// is unavailable, answers null tags and keeps answering.
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "audio/tagger/library_check.h"
#include "audio/tagger/onnx_model.h"
#include "integration/commands/console_process.h"
#include "unit/desktop/temp_dir.h"

namespace ondara {
namespace {

namespace fs = std::filesystem;

// Makes copies of the installed ONNX Runtime in a temporary directory, whole or damaged, and
// checks what becomes of them. The first test calls check_shared_library directly on an intact
// copy with no record, with a right one and with a malformed one. The second starts one console
// process per damaged copy, points it there through ONDARA_ONNXRUNTIME, talks to it over its pipes
// and reads the verdict from its stderr log. Both tests skip when the machine has no such library.
std::string bytes_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_bytes(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// The lines of `path` that mention the content tagger.
std::vector<std::string> tagger_lines(const fs::path& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);)
    if (line.find("content tagger") != std::string::npos) lines.push_back(line);
  return lines;
}

// The record of a library as scripts/setup writes it: "SHA256 SIZE".
std::string record_of(const std::string& library) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(library.data()), library.size());
  static const char* const hex = "0123456789abcdef";
  std::string record;
  for (unsigned char b : digest) {
    // High four bits first: the byte 0x5a gives 5 and then 10, which index '5' and 'a', so two
    // characters per byte.
    record += hex[b >> 4];
    record += hex[b & 15];
  }
  return record + " " + std::to_string(library.size()) + "\n";
}

TEST(DamagedOnnxRuntime, AnIntactCopyWithItsRecordPasses) {
  const fs::path real = onnxruntime_library_path();
  if (!fs::exists(real)) GTEST_SKIP() << "no ONNX Runtime at " << real;
  testing_support::TempDir dir;
  const fs::path copy = dir.path / "libonnxruntime.so.1.20.1";
  const std::string library = bytes_of(real);
  write_bytes(copy, library);
  // No record lies beside the copy yet, and the check still passes: a record is optional.
  EXPECT_TRUE(check_shared_library(copy.string()).ok());
  write_bytes(shared_library_record_path(copy.string()), record_of(library));
  const Result<void> checked = check_shared_library(copy.string());
  EXPECT_TRUE(checked.ok()) << checked.error_text();
  // A record that cannot be parsed is an error of its own. It is not treated like a missing one,
  // even though the library is intact.
  write_bytes(shared_library_record_path(copy.string()), "not a record\n");
  EXPECT_EQ(check_shared_library(copy.string()).error_text(),
            shared_library_record_path(copy.string()) + " does not hold a SHA-256 and a size");
}

TEST(DamagedOnnxRuntime, EachGivesOneLineAndNullTagsWhileTheConsoleAnswers) {
  const fs::path real = onnxruntime_library_path();
  if (!fs::exists(real)) GTEST_SKIP() << "no ONNX Runtime at " << real;
  const std::string library = bytes_of(real);
  std::string changed = library;
  // XOR with a nonzero value always changes the byte. The size stays as recorded, so the
  // difference has to show in the hash.
  changed[changed.size() / 2] ^= 0x5a;
  const std::string record = record_of(library);

  struct Case {
    const char* what;
    std::string bytes;
    bool with_record;
    const char* says;  // what the line says about the file
  } cases[] = {
      {"first half", library.substr(0, library.size() / 2), false, "is cut short"},
      {"first 99 %", library.substr(0, library.size() * 99 / 100), false, "is cut short"},
      {"all but the last byte", library.substr(0, library.size() - 1), false, "is cut short"},
      {"zero length", "", false, "is empty"},
      {"a text file", "not a library\n", false, "is not a shared library"},
      {"one byte changed, record beside it", changed, true, "does not match the SHA-256"},
  };
  testing_support::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path path = dir.path / "libonnxruntime.so.1.20.1";
    write_bytes(path, c.bytes);
    // The cases share one directory and one file name, so a record left by an earlier case would
    // be held against these bytes. Removing a file that does not exist is no error.
    fs::remove(shared_library_record_path(path.string()));
    if (c.with_record) write_bytes(shared_library_record_path(path.string()), record);
    const fs::path log = dir.path / "stderr.txt";
    auto console = test::start_console({"ONDARA_ONNXRUNTIME=" + path.string()}, true, log.string());
    ASSERT_NE(console, nullptr);
    // The tagger thread loads at start; wait for its one line.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (tagger_lines(log).empty() && std::chrono::steady_clock::now() < deadline)
      ::usleep(20'000);
    // An unavailable tagger is a normal answer with a null value, not a failed command.
    EXPECT_EQ(console->call(R"({"cmd":"get_content_tags"})"), R"({"cmd":"get_content_tags","ok":null})");
    EXPECT_EQ(console->call(R"({"cmd":"set_volume","args":{"volume":0.5}})"),
              R"({"cmd":"set_volume","ok":null})");
    EXPECT_EQ(console->call(R"({"cmd":"get_content_tags"})"), R"({"cmd":"get_content_tags","ok":null})");

    ::close(console->to_console);  // end of input: the console exits
    // The system may give the closed descriptor's number to another file, so the console object
    // must not keep it. The pid below is cleared for the same reason once waitpid has reaped the
    // process.
    console->to_console = -1;
    int status = 0;
    ASSERT_EQ(::waitpid(console->pid, &status, 0), console->pid);
    console->pid = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    // Read only after the console has exited, so a second line printed late would be counted too.
    const std::vector<std::string> lines = tagger_lines(log);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("[ondara] content tagger unavailable: " + path.string() + " " +
                                     c.says))
        << lines[0];
  }
}

}  // namespace
}  // namespace ondara
