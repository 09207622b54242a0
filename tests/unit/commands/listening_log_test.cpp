// The listening log on real files in a private folder.
#include "commands/listening_log.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "command_harness.h"

namespace ondara {
namespace {

namespace fs = std::filesystem;
using test::Answer;
using test::call_now;

std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_file(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A file of `size` bytes, made sparse so that large sizes cost nothing.
void make_file_of_size(const fs::path& path, uint64_t size) {
  write_file(path, "");
  fs::resize_file(path, size);
}

struct ListeningLog : ::testing::Test {
  test::TempFolder folder;
  fs::path data_dir = folder.path / "share" / "com.velko.nelto";  // created on first use
  fs::path current = data_dir / "listening-log.jsonl";
  fs::path rotated = data_dir / "listening-log.jsonl.1";
  CommandContext context;

  void SetUp() override { context.app = test::make_test_app(data_dir); }

  Answer log(const std::string& event) {
    JsonValue args = JsonValue::make_object({{"eventJson", JsonValue::make_string(event)}});
    return call_now(context, "log_listening_event", json_text(args));
  }
};

TEST_F(ListeningLog, StoresEachEventAsOneLine) {
  struct Case {
    const char* what;
    std::string event;
    std::string line;
  } cases[] = {
      {"JSON object", R"({"t":"play","id":3})", "{\"t\":\"play\",\"id\":3}\n"},
      {"CR LF become two spaces", "{\"a\":\r\n1}", "{\"a\":  1}\n"},
      {"lone CR and LF", "a\rb\nc", "a b c\n"},
      {"empty event", "", "\n"},
      {"not JSON, stored unchanged", "hello", "hello\n"},
      {"non-ASCII kept", "caf\xc3\xa9", "caf\xc3\xa9\n"},
  };
  std::string expected;
  for (const Case& c : cases) {
    const Answer answer = log(c.event);
    EXPECT_TRUE(answer.resolved) << c.what << ": " << answer.text;
    EXPECT_EQ(answer.text, "null") << c.what;
    expected += c.line;
  }
  EXPECT_EQ(file_text(current), expected);
  // Reading gives back every event exactly as stored, in order: JSON or not,
  // empty or not.
  const Answer read = call_now(context, "read_listening_log");
  EXPECT_EQ(read.text, answer_string(expected));
}

TEST_F(ListeningLog, ReadsBackNotJsonAnEmptyEventAndJsonInOrder) {
  for (const char* event : {"not json", "", R"({"t":"play"})"}) ASSERT_EQ(log(event).text, "null");
  EXPECT_EQ(call_now(context, "read_listening_log").text,
            answer_string("not json\n\n{\"t\":\"play\"}\n"));
}

TEST_F(ListeningLog, RotatesOnlyAboveTheThreshold) {
  fs::create_directories(data_dir);
  make_file_of_size(current, 8'388'608);
  ASSERT_TRUE(log("a").resolved);
  EXPECT_FALSE(fs::exists(rotated));
  // The zeros end inside a line: the event starts a line of its own.
  EXPECT_EQ(fs::file_size(current), 8'388'608u + 3);

  make_file_of_size(current, 8'388'609);
  ASSERT_TRUE(log("b").resolved);
  EXPECT_EQ(fs::file_size(rotated), 8'388'609u);
  EXPECT_EQ(file_text(current), "b\n");
}

TEST_F(ListeningLog, ASecondRotationReplacesTheFirstAndReadsRotatedFirst) {
  fs::create_directories(data_dir);
  write_file(rotated, "oldest\n");
  write_file(current, std::string(8'388'609, 'x'));
  ASSERT_TRUE(log("newest").resolved);
  EXPECT_EQ(fs::file_size(rotated), 8'388'609u);

  write_file(rotated, "[\"older\"]\n");
  write_file(current, "[\"recent\"]\n");
  EXPECT_EQ(read_listening_log_text(current), "[\"older\"]\n[\"recent\"]\n");
  EXPECT_EQ(call_now(context, "read_listening_log").text, R"("[\"older\"]\n[\"recent\"]\n")");
}

TEST_F(ListeningLog, ReadingTreatsMissingOrBrokenFilesAsEmpty) {
  EXPECT_EQ(call_now(context, "read_listening_log").text, "\"\"");
  EXPECT_TRUE(fs::is_directory(data_dir));  // finding the path made the folder
  write_file(rotated, "bad \xff\xfe bytes\n");
  write_file(current, "{}\n");
  EXPECT_EQ(call_now(context, "read_listening_log").text, R"("{}\n")");
}

// Files a kill, a full disk or stray bytes damaged: every line reads back as
// stored except those that are not valid UTF-8, and the next append starts a
// fresh line.
TEST_F(ListeningLog, DamagedFilesLoseOnlyLinesThatAreNotUtf8) {
  const std::string a = R"({"e":"a","n":1})", b = R"({"e":"b","t":"café été"})";
  const std::string accented = "{\"e\":\"\xc3\xa9t\xc3\xa9\"}";
  const std::string huge = "{\"pad\":\"" + std::string(3 << 20, 'x');  // a 3 MB fragment
  const std::string nul("{\"e\":\0}\n", 8);
  struct Case {
    const char* what;
    std::string bytes;
    std::string before;  // what reads back
    std::string after;   // and after one more append of b
  } cases[] = {
      {"cut mid-line", a + "\n" + b.substr(0, 9), a + "\n" + b.substr(0, 9),
       a + "\n" + b.substr(0, 9) + "\n" + b + "\n"},
      {"cut mid-character", a + "\n" + accented.substr(0, 10), a + "\n", a + "\n" + b + "\n"},
      {"a fragment, then a line glued on by an old run", a + "\n{\"e\"" + b + "\n" + a + "\n",
       a + "\n{\"e\"" + b + "\n" + a + "\n", a + "\n{\"e\"" + b + "\n" + a + "\n" + b + "\n"},
      {"a stray NUL", a + "\n" + nul + b + "\n", a + "\n" + nul + b + "\n",
       a + "\n" + nul + b + "\n" + b + "\n"},
      {"stray bytes", a + "\n\xff\xfe" + b + "\n" + b + "\n", a + "\n" + b + "\n",
       a + "\n" + b + "\n" + b + "\n"},
      {"a 3 MB line", a + "\n" + huge + "\n" + b + "\n", a + "\n" + huge + "\n" + b + "\n",
       a + "\n" + huge + "\n" + b + "\n" + b + "\n"},
      {"whole 3 MB event", huge + "\"}\n", huge + "\"}\n", huge + "\"}\n" + b + "\n"},
      {"blank lines and CR", "\n\n" + a + "\n\r\n", "\n\n" + a + "\n\r\n",
       "\n\n" + a + "\n\r\n" + b + "\n"},
  };
  fs::create_directories(data_dir);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(current, c.bytes);
    EXPECT_EQ(read_listening_log_text(current), c.before);
    ASSERT_EQ(log(b).text, "null");
    EXPECT_EQ(read_listening_log_text(current), c.after);
  }
  // A whole line already there is not split.
  write_file(current, a + "\n");
  ASSERT_EQ(log(b).text, "null");
  EXPECT_EQ(file_text(current), a + "\n" + b + "\n");
  // A rotated file cut inside a line does not swallow the current file's
  // first event.
  write_file(rotated, a + "\n" + b.substr(0, 9));
  EXPECT_EQ(read_listening_log_text(current), a + "\n" + b.substr(0, 9) + "\n" + a + "\n" + b + "\n");
}

TEST_F(ListeningLog, FiftyConcurrentAppendsGiveFiftyWholeLines) {
  std::vector<std::thread> threads;
  std::vector<Answer> answers(50);
  const std::string filler(300, 'z');
  for (int i = 0; i < 50; ++i) {
    threads.emplace_back([&, i] {
      answers[i] = log("{\"n\":" + std::to_string(i) + ",\"pad\":\"" + filler + "\"}");
    });
  }
  for (std::thread& t : threads) t.join();
  for (const Answer& a : answers) EXPECT_EQ(a.text, "null");
  std::istringstream lines(file_text(current));
  std::set<std::string> seen;
  std::string line;
  while (std::getline(lines, line)) seen.insert(line);
  ASSERT_EQ(seen.size(), 50u);
  for (int i = 0; i < 50; ++i) {
    EXPECT_TRUE(seen.count("{\"n\":" + std::to_string(i) + ",\"pad\":\"" + filler + "\"}")) << i;
  }
}

TEST_F(ListeningLog, ConcurrentAppendsAcrossTheThresholdRotateOnce) {
  fs::create_directories(data_dir);
  make_file_of_size(current, 8'388'609);
  std::vector<std::thread> threads;
  for (int i = 0; i < 20; ++i) threads.emplace_back([&] { log("e"); });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(fs::file_size(rotated), 8'388'609u);
  std::string twenty_lines;
  for (int i = 0; i < 20; ++i) twenty_lines += "e\n";
  EXPECT_EQ(file_text(current), twenty_lines);
}

// The desktop program and a console on one data folder: two processes
// appending across the rotation point rotate once, keep every event in each
// one's order, and add no empty line.
TEST_F(ListeningLog, TwoProcessesAcrossTheThresholdRotateOnceAndKeepEveryEvent) {
  fs::create_directories(data_dir);
  constexpr int kEvents = 1500;  // about 48 kB in all, past the 20 kB left
  const std::string filler_line = std::string(99, 'f') + "\n";
  std::string filler;
  while (filler.size() + filler_line.size() <= kListeningLogRotateAbove - 20'000)
    filler += filler_line;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    fs::remove(rotated);
    write_file(current, filler);
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    std::vector<pid_t> children;
    for (int p = 0; p < 2; ++p) {
      const pid_t pid = ::fork();
      if (pid == 0) {
        ::close(go[1]);
        char c = 0;
        (void)::read(go[0], &c, 1);  // both start when the pipe closes
        for (int i = 0; i < kEvents; ++i) {
          const std::string event = "{\"p\":" + std::to_string(p) + ",\"i\":" + std::to_string(i) + "}";
          if (!append_listening_event(current, event)) ::_exit(1);
        }
        ::_exit(0);
      }
      ASSERT_GT(pid, 0);
      children.push_back(pid);
    }
    ::close(go[0]);
    ::close(go[1]);
    for (pid_t pid : children) {
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const std::string old_text = file_text(rotated);
    ASSERT_TRUE(old_text.starts_with(filler)) << "the first rotation's history was replaced";
    std::istringstream lines(old_text.substr(filler.size()) + file_text(current));
    int next[2] = {0, 0};
    std::string line;
    size_t count = 0;
    while (std::getline(lines, line)) {
      ++count;
      ASSERT_FALSE(line.empty()) << "an empty line after event " << count;
      const int p = line[5] - '0';
      ASSERT_TRUE(p == 0 || p == 1) << line;
      EXPECT_EQ(line, "{\"p\":" + std::to_string(p) + ",\"i\":" + std::to_string(next[p]) + "}");
      ++next[p];
    }
    EXPECT_EQ(next[0], kEvents);
    EXPECT_EQ(next[1], kEvents);
    EXPECT_LE(fs::file_size(current), 48'000u);
  }
}

TEST_F(ListeningLog, FailuresRejectWithTheirTexts) {
  // The data folder path is a file: it cannot be created.
  fs::create_directories(folder.path / "share");
  write_file(data_dir, "not a folder");
  EXPECT_EQ(log("x").text, "no data dir");
  EXPECT_EQ(call_now(context, "read_listening_log").text, "no data dir");
  const Answer cleared = call_now(context, "clear_listening_log");
  EXPECT_TRUE(cleared.resolved);
  EXPECT_EQ(cleared.text, "null");
  fs::remove(data_dir);

  // The log's name is taken by a folder: opening it for append fails.
  fs::create_directories(current / "inside");
  const Answer appended = log("x");
  EXPECT_FALSE(appended.resolved);
  EXPECT_EQ(appended.text, "Is a directory");
}

TEST_F(ListeningLog, ClearingDeletesBothFilesOrSaysWhyNot) {
  fs::create_directories(data_dir);
  EXPECT_EQ(call_now(context, "clear_listening_log").text, "null");  // nothing to delete

  write_file(current, "a\n");
  write_file(rotated, "b\n");
  EXPECT_EQ(call_now(context, "clear_listening_log").text, "null");
  EXPECT_FALSE(fs::exists(current));
  EXPECT_FALSE(fs::exists(rotated));

  // An existing entry that cannot be deleted: the other is still deleted and
  // the call says why it failed.
  fs::create_directories(current / "inside");
  write_file(rotated, "b\n");
  const Answer answer = call_now(context, "clear_listening_log");
  EXPECT_FALSE(answer.resolved);
  EXPECT_EQ(answer.text, "Is a directory");
  EXPECT_FALSE(fs::exists(rotated));
}

TEST_F(ListeningLog, AShortWriteLeavesNoPartialLine) {
  fs::create_directories(data_dir);
  write_file(current, "first\n");
  // Let the file grow by only 10 more bytes: the next line lands partly.
  struct sigaction ignore {};
  struct sigaction previous {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &previous), 0);
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit limited = saved;
  limited.rlim_cur = 16;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
  const Result<void> result = append_listening_event(current, std::string(30, 'p'));
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
  ASSERT_EQ(sigaction(SIGXFSZ, &previous, nullptr), 0);

  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error_text(), "short write: 10 of 31 bytes written, line removed");
  EXPECT_EQ(file_text(current), "first\n");
  ASSERT_TRUE(log("second").resolved);
  EXPECT_EQ(file_text(current), "first\nsecond\n");
}

}  // namespace
}  // namespace ondara
