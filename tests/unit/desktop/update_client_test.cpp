/*
 * Tests the whole update path against a local HTTP server: read the manifest, compare versions,
 * download, verify the signature and replace the program file. The server's handlers read the
 * fixture's fields on each request, so a test changes what is offered by calling set_manifest
 * before it asks. Keys and signature are made anew for each test with the minisign tool.
 */
#include "desktop/update_client.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "unit/desktop/minisign_keys.h"

namespace ondara {
namespace {

using testing_support::base64_of;
using testing_support::MinisignKeys;
using testing_support::read_text;
using testing_support::TempDir;

// An update server on 127.0.0.1 serving one manifest and two packages: the
// signed one and a copy altered after signing.
class UpdateServer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(keys.make());
    signature = keys.sign(package);
    ASSERT_FALSE(signature.empty());
    server.Get("/updates/v2/latest.json", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(manifest_text, "application/json");
    });
    server.Get("/pkg/good", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(package, "application/octet-stream");
    });
    server.Get("/pkg/altered", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(package + "#", "application/octet-stream");
    });
    // Binding before the thread starts makes the chosen port known here, and the settings and the
    // manifest's URL both need it.
    port = server.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    thread = std::thread([this] { server.listen_after_bind(); });
    settings = {"http://127.0.0.1:" + std::to_string(port), keys.key_setting()};
    // Must come after settings and signature are filled in, because the manifest is built from
    // both.
    set_manifest("2.0.0", "/pkg/good");
  }
  // The listening call returns after stop(), so the join has to follow it. The joinable check
  // covers a setup that failed early and the test that has already joined the thread.
  void TearDown() override {
    server.stop();
    if (thread.joinable()) thread.join();
  }
  // The signature is that of the unaltered package whatever the path, which is what makes
  // /pkg/altered fail.
  void set_manifest(const std::string& version, const std::string& path) {
    manifest_text = nlohmann::json{{"version", version},
                                   {"notes", "fixes"},
                                   {"pub_date", "2026-01-01T00:00:00Z"},
                                   {"url", settings.server + path},
                                   {"signature", base64_of(signature)}}
                        .dump();
  }

  MinisignKeys keys;
  const std::string package = "#!/bin/sh\necho new version\n";
  std::string signature;
  std::string manifest_text;
  httplib::Server server;
  std::thread thread;
  int port = 0;
  UpdateSettings settings;
};

// The running version is 1.0.0, so an equal or older one gives a successful result with no
// manifest in it, not an error.
TEST_F(UpdateServer, OffersOnlyANewerVersion) {
  const std::pair<const char*, bool> cases[] = {
      {"2.0.0", true}, {"0.1.0", false}, {"1.0.0", false}, {"1.0.1", true}};
  for (const auto& [version, offered] : cases) {
    set_manifest(version, "/pkg/good");
    Result<std::optional<UpdateManifest>> found = check_for_update(settings, "1.0.0");
    ASSERT_TRUE(found.ok()) << found.error_text();
    EXPECT_EQ(found->has_value(), offered) << version;
  }
  set_manifest("2.0.0", "/pkg/good");
  EXPECT_EQ(check_for_update(settings, "1.0.0")->value().notes, "fixes");
}

TEST_F(UpdateServer, AppliesAVerifiedPackage) {
  TempDir dir;
  const auto target = dir.path / "ondara";
  std::ofstream(target) << "old";
  UpdateManifest manifest = check_for_update(settings, "1.0.0")->value();
  Result<std::string> downloaded = download_verified_package(settings, manifest);
  ASSERT_TRUE(downloaded.ok()) << downloaded.error_text();
  ASSERT_TRUE(apply_update_package(settings, manifest, *downloaded, target).ok());
  EXPECT_EQ(read_text(target), package);
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // The mask drops the file type bits. The old file was created as plain text, so the execute
  // permission has to come from applying the update.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
}

TEST_F(UpdateServer, NeverAppliesAPackageWhoseSignatureFails) {
  TempDir dir;
  const auto target = dir.path / "ondara";
  std::ofstream(target) << "old";

  set_manifest("2.0.0", "/pkg/altered");
  UpdateManifest altered = check_for_update(settings, "1.0.0")->value();
  Result<std::string> downloaded = download_verified_package(settings, altered);
  ASSERT_FALSE(downloaded.ok());
  EXPECT_EQ(downloaded.error_text(), "update rejected: signature verification failed");
  // Applying verifies for itself: the altered bytes are passed in directly here, without a
  // successful download, and are still refused.
  EXPECT_FALSE(apply_update_package(settings, altered, package + "#", target).ok());

  // The reverse case: package and signature belong together, but the configured key is from
  // another pair.
  MinisignKeys stranger;
  ASSERT_TRUE(stranger.make());
  UpdateSettings wrong_key{settings.server, stranger.key_setting()};
  set_manifest("2.0.0", "/pkg/good");
  UpdateManifest good = check_for_update(settings, "1.0.0")->value();
  EXPECT_FALSE(download_verified_package(wrong_key, good).ok());
  EXPECT_FALSE(apply_update_package(wrong_key, good, package, target).ok());
  EXPECT_EQ(read_text(target), "old");
  // One entry is the target itself, so the refused attempts left nothing beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path), {}), 1)
      << "no temporary file is left behind";
}

TEST_F(UpdateServer, ReportsUnreachableAndUnconfiguredServers) {
  EXPECT_EQ(check_for_update({"", settings.public_key}, "1.0.0").error_text(),
            "updates are not configured");
  // The version alone is newer and would be offered, but a manifest without a download address is
  // an error rather than "no update".
  manifest_text = R"({"version": "2.0.0"})";
  EXPECT_EQ(check_for_update(settings, "1.0.0").error_text(),
            "the update manifest has no \"url\"");
  // Ends the server during the test, so the last check meets a port where nobody answers.
  server.stop();
  thread.join();
  EXPECT_FALSE(check_for_update(settings, "1.0.0").ok());
}

// Parts compare as numbers, so 1.10.0 is above 1.9.0, where comparing text would put it below. A
// missing part counts as zero, a leading "v" and build data after "+" are ignored, and a
// pre-release ranks below its release.
TEST(UpdateVersions, CompareNumerically) {
  struct Case {
    const char* a;
    const char* b;
    int sign;
  } cases[] = {{"1.10.0", "1.9.0", 1},  {"1.0", "1.0.0", 0},     {"v2.0.0", "2.0.0", 0},
               {"2.0.0-rc1", "2.0.0", -1}, {"0.1.0", "0.1.1", -1}, {"1.0.0+build5", "1.0.0", 0}};
  for (const auto& c : cases) {
    int got = compare_versions(c.a, c.b);
    // Reduces the result to -1, 0 or 1, since only its sign matters.
    EXPECT_EQ((got > 0) - (got < 0), c.sign) << c.a << " vs " << c.b;
  }
}

}  // namespace
}  // namespace ondara
