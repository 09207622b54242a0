// The bearer token and its file.
#include "remote/remote_token.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "util/paths.h"

namespace ondara::remote {
namespace {

namespace fs = std::filesystem;

// Runs the token code against real files in a private temporary folder.
// load_or_create_remote_token reads the file and keeps a usable token, or else writes a newly
// generated one; the tests compare both the returned token and the file's bytes, so an unwanted
// rewrite shows as well. The fixture asks remote_token_path for the path first, which also creates
// the data folder.
std::string contents(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Describes generated tokens only; a stored token of another form can still be kept, such as 40
// letters K.
bool is_token(const std::string& t) {
  return t.size() == 64 && t.find_first_not_of("0123456789abcdef") == std::string::npos;
}

class TokenFile : public ::testing::Test {
 protected:
  void SetUp() override {
    auto d = make_private_temp_dir();
    ASSERT_TRUE(d.ok()) << d.error_text();
    root = *d;
    auto p = remote_token_path(root / "data");
    ASSERT_TRUE(p.ok()) << p.error_text();
    path = *p;
  }
  void TearDown() override { fs::remove_all(root); }
  fs::path root;
  fs::path path;
};

TEST_F(TokenFile, FreshTokensAreRandomHex) {
  std::set<std::string> seen;
  for (int i = 0; i < 4; ++i) {
    auto t = generate_remote_token();
    ASSERT_TRUE(t.ok());
    EXPECT_TRUE(is_token(*t)) << *t;
    seen.insert(*t);
  }
  // A set drops duplicates, so four entries mean that all four tokens differ.
  EXPECT_EQ(seen.size(), 4u);
  EXPECT_EQ(path, root / "data" / "remote_token");
  struct stat st {};
  ASSERT_EQ(::stat(path.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(TokenFile, CreatedWhenMissingKeptWhenLongEnough) {
  auto made = load_or_create_remote_token(path);
  ASSERT_TRUE(made.ok()) << made.error_text();
  EXPECT_TRUE(is_token(*made));
  EXPECT_EQ(contents(path), *made);  // no line end
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto again = load_or_create_remote_token(path);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, *made);
}

TEST_F(TokenFile, StoredTextIsTrimmedOrReplaced) {
  const std::string forty(40, 'K');
  struct Case {
    std::string stored;
    bool kept;
  };
  // The length is judged after trimming: the fourth row is 35 bytes long but leaves 31, one short
  // of the 32 needed.
  const Case cases[] = {
      {"  " + forty + " \n", true},
      {std::string(32, 'x'), true},
      {std::string(31, 'x'), false},
      {"  " + std::string(31, 'x') + "\n\n", false},
      {std::string(40, '\xff'), false},  // not UTF-8
      {std::string(5000, 'x'), false},   // too large to be a token
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored.substr(0, 40));
    // The temporary stream closes at the end of this statement, so the text is in the file before
    // it is loaded.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << c.stored;
    auto t = load_or_create_remote_token(path);
    ASSERT_TRUE(t.ok()) << t.error_text();
    if (c.kept) {
      const size_t first = c.stored.find_first_not_of(" \n");
      // For the first row the text runs from index 2 to 41, which gives the 40 letters.
      EXPECT_EQ(*t, c.stored.substr(first, c.stored.find_last_not_of(" \n") - first + 1));
      EXPECT_EQ(contents(path), c.stored);  // not rewritten
    } else {
      EXPECT_TRUE(is_token(*t));
      EXPECT_EQ(contents(path), *t);
    }
  }
}

TEST_F(TokenFile, AFolderInTheWayIsAClearError) {
  // A folder at the token's path can be neither read as a token nor replaced by a file.
  fs::create_directory(path);
  auto t = load_or_create_remote_token(path);
  ASSERT_FALSE(t.ok());
  EXPECT_EQ(t.error_text(), "cannot write " + path.string() + ": Is a directory");
  auto w = write_remote_token(path, "secret-token-value");
  ASSERT_FALSE(w.ok());
  // The error text must not reveal the token that was being written.
  EXPECT_EQ(w.error_text().find("secret-token-value"), std::string::npos);
}

}  // namespace
}  // namespace ondara::remote
