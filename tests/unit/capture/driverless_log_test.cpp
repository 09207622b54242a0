// The driverless log: its line format, the ring of 400, the file with its run
// headers and rotation, and the command that reads the ring.
#include "capture/driverless_log.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>

#include "../commands/command_harness.h"

namespace ondara {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
// comparison. Binary mode keeps the bytes as written.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Replaces whatever the file held with exactly size bytes, and closes it before returning.
void write_bytes(const fs::path& path, size_t size, char fill) {
  std::ofstream(path, std::ios::binary) << std::string(size, fill);
}

// Eight is a minimum width: 0.000 gets three spaces in front, 1234.500 fills the field, and
// 12345.678 widens it to nine characters without losing a digit.
TEST(DriverlessLogLine, SecondsFillAnEightCharacterFieldWithThreeDecimals) {
  const struct {
    float seconds;
    const char* line;
  } cases[] = {
      {0.0f, "[   0.000] started"},        {2.047f, "[   2.047] started"},
      {75.5f, "[  75.500] started"},       {1234.5f, "[1234.500] started"},
      {12345.678f, "[12345.678] started"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_driverless_line(c.seconds, "started"), c.line);
}

// 2047 ms is 2 s plus 47,000,000 ns, so both parts must be added to print 2.047. A time before the
// origin gives 0 instead of -5.
TEST(DriverlessLogLine, ElapsedTimeIsSecondsPlusNanosAndNeverNegative) {
  const MonotonicTime origin{std::chrono::seconds(100)};
  EXPECT_EQ(format_driverless_line(driverless_elapsed_seconds(origin, origin + 2047ms), "x"),
            "[   2.047] x");
  EXPECT_EQ(driverless_elapsed_seconds(origin, origin - 5s), 0.0f);
}

// One log with a clock the test moves, its own folder and its own standard
// error.
struct DriverlessLogFile : ::testing::Test {
  test::TempFolder folder;
  MonotonicTime now{std::chrono::seconds(1000)};
  // Cleared by a test to make the file sink return no path.
  bool with_file = true;
  std::vector<std::string> echoed;
  DriverlessLog log;

  fs::path file() const { return folder.path / kDriverlessLogFile; }
  fs::path old_file() const { return folder.path / kDriverlessLogOldFile; }

  void SetUp() override {
    // The sinks capture the fixture and read its members at each call, so moving the clock or
    // clearing with_file takes effect on the next line logged.
    log.sinks.monotonic_now = [this] { return now; };
    log.sinks.unix_seconds = [] { return uint64_t{1700000000}; };
    log.sinks.file = [this]() -> std::optional<fs::path> {
      if (!with_file) return std::nullopt;
      return file();
    };
    log.sinks.echo = [this](const std::string& line) { echoed.push_back(line); };
  }
};

// The number is the one the fixture's unix_seconds sink returns; the two must change together.
constexpr const char* kHeader = "\n===== new capture run at unix 1700000000 =====\n";

// Ring and file hold the same text; only the echoed copy carries the prefix. The file ends each
// line with a newline.
TEST_F(DriverlessLogFile, ALineReachesTheRingStandardErrorAndTheFile) {
  append_driverless_line(log, "first");  // sets the origin
  now += 2047ms;
  append_driverless_line(log, "second");
  EXPECT_EQ(driverless_log_lines(log),
            (std::vector<std::string>{"[   0.000] first", "[   2.047] second"}));
  EXPECT_EQ(echoed, (std::vector<std::string>{"[ondara/driverless] [   0.000] first",
                                              "[ondara/driverless] [   2.047] second"}));
  EXPECT_EQ(read_file(file()), "[   0.000] first\n[   2.047] second\n");
}

// The clock stands still, so every line reads 0.000 and only the text tells them apart. After 401
// lines the ring holds 2 to 401.
TEST_F(DriverlessLogFile, The401stLineDropsTheFirst) {
  for (int i = 1; i <= 401; ++i) append_driverless_line(log, "line " + std::to_string(i));
  const std::vector<std::string> lines = driverless_log_lines(log);
  ASSERT_EQ(lines.size(), 400u);
  EXPECT_EQ(lines.front(), "[   0.000] line 2");
  EXPECT_EQ(lines.back(), "[   0.000] line 401");
}

TEST_F(DriverlessLogFile, ARunStartEmptiesTheRingRestartsTheClockAndWritesTheHeader) {
  append_driverless_line(log, "old run");
  now += 30s;
  start_driverless_log_run(log);
  EXPECT_TRUE(driverless_log_lines(log).empty());
  now += 1500ms;
  append_driverless_line(log, "new run");
  EXPECT_EQ(driverless_log_lines(log), std::vector<std::string>{"[   1.500] new run"});
  EXPECT_EQ(read_file(file()),
            std::string("[   0.000] old run\n") + kHeader + "[   1.500] new run\n");
}

TEST_F(DriverlessLogFile, AFreshFileStartsWithAnEmptyLineBeforeTheHeader) {
  start_driverless_log_run(log);
  EXPECT_EQ(read_file(file()), kHeader);
}

// 512 KiB is 524288 bytes. A file of exactly that size is kept and the header appended; one byte
// more moves it to the old name and the header starts a new file.
TEST_F(DriverlessLogFile, ARunStartRotatesOnlyAFileAbove512KiB) {
  for (const size_t size : {size_t{524288}, size_t{524289}}) {
    SCOPED_TRACE(size);
    // Rewritten for each size, so that its ten bytes show whether a rotation replaced it.
    write_bytes(old_file(), 10, 'o');  // an older rotation, replaced by the next one
    write_bytes(file(), size, 'x');
    start_driverless_log_run(log);
    if (size > kDriverlessLogRotateAbove) {
      EXPECT_EQ(read_file(old_file()), std::string(size, 'x'));
      EXPECT_EQ(read_file(file()), kHeader);
    } else {
      EXPECT_EQ(read_file(old_file()), std::string(10, 'o'));
      EXPECT_EQ(read_file(file()), std::string(size, 'x') + kHeader);
    }
  }
}

// The run start must also cope with having no path. It still sets the origin, and nothing is
// created in the folder.
TEST_F(DriverlessLogFile, WithoutAFolderLinesStillReachTheRingAndStandardError) {
  with_file = false;
  start_driverless_log_run(log);
  append_driverless_line(log, "no file");
  EXPECT_EQ(driverless_log_lines(log), std::vector<std::string>{"[   0.000] no file"});
  EXPECT_EQ(echoed, std::vector<std::string>{"[ondara/driverless] [   0.000] no file"});
  EXPECT_TRUE(fs::is_empty(folder.path));
}

// The process-wide log writes into the local state folder, and the command
// answers its ring: [] before the first line.
TEST(DriverlessLogCommand, AnswersTheProcessLogOldestFirst) {
  test::TempFolder state;
  // This has to come before the first logged line, because the log file is looked for below this
  // folder.
  ASSERT_EQ(::setenv("XDG_STATE_HOME", state.path.c_str(), 1), 0);
  // As in a fresh process: earlier tests in this one may have logged.
  DriverlessLog& log = process_driverless_log();
  {
    // The ring and the origin have separate mutexes, and each is taken in its own scope, so the
    // two are never held together here.
    std::lock_guard lock(log.ring_mutex);
    log.ring.clear();
  }
  {
    std::lock_guard lock(log.origin_mutex);
    // Without an origin the next line logged sets it, which is why that line is expected near
    // 0.000.
    log.origin.reset();
  }
  const CommandContext context;
  test::Answer before = test::call_now(context, "driverless_log");
  EXPECT_TRUE(before.resolved);
  EXPECT_EQ(before.text, "[]");

  log_driverless("output is not alive");
  log_driverless_str("rebuild retry succeeded; audio is flowing again");
  test::Answer after = test::call_now(context, "driverless_log");
  // The times depend on the real clock (a loaded machine may pass a
  // millisecond before the first line).
  EXPECT_EQ(after.text.rfind(R"(["[   0.00)", 0), 0u) << after.text;
  // The answer opens with two characters of JSON, then the bracket and the time, so the closing
  // bracket of the first time is at index 11. The second line may come up to 0.1 s later.
  EXPECT_EQ(after.text.find(R"(] output is not alive","[   0.0)"), 11u) << after.text;
  EXPECT_TRUE(after.text.ends_with(R"(] rebuild retry succeeded; audio is flowing again"])"))
      << after.text;
  const fs::path path = state.path / "com.velko.nelto" / "driverless.log";
  EXPECT_EQ(driverless_log_path(), path);
  const std::string file = read_file(path);
  // Index 8 holds the last decimal and is skipped, since it depends on the real clock. The 23
  // characters from index 9 run through the newline to the bracket that opens the second line.
  EXPECT_EQ(file.substr(0, 8), "[   0.00");
  EXPECT_EQ(file.substr(9, 23), "] output is not alive\n[");
  ::unsetenv("XDG_STATE_HOME");
}

}  // namespace
}  // namespace ondara
