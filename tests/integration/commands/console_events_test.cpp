// ondara-console prints the window events the engine emits as lines of their
// own between the answers: here a phone-remote command sent over loopback.
#include <gtest/gtest.h>

#include "integration/commands/console_process.h"
#include "support/loopback_client.h"
#include "util/json/reader.h"
#include "unit/desktop/temp_dir.h"

namespace ondara {
namespace {

TEST(ConsoleEvents, ARemoteCommandArrivesAsAnEventLine) {
  testing_support::TempDir home;
  const std::string dir = home.path.string();
  auto console = test::start_console(
      {"HOME=" + dir, "XDG_DATA_HOME=" + dir + "/data", "XDG_STATE_HOME=" + dir + "/state",
       "XDG_CONFIG_HOME=" + dir + "/config"},
      /*simulated=*/true);
  ASSERT_NE(console, nullptr);

  const std::string started = console->call(R"({"cmd":"remote_start"})");
  auto answer = json_parse_value(started);
  ASSERT_TRUE(answer.ok()) << started;
  const JsonValue* info = answer->find("ok");
  ASSERT_NE(info, nullptr) << started;
  const auto port = static_cast<uint16_t>(info->find("port")->unsigned_integer);
  const std::string token = info->find("token")->string;

  auto reply = test::http_exchange(
      port, test::http_request("POST", "/cmd", token, R"({"action":"volume","value":0.5})"));
  ASSERT_TRUE(reply.ok()) << reply.error_text();
  EXPECT_NE(reply->find(R"({"ok":true})"), std::string::npos) << *reply;

  EXPECT_EQ(console->next_event(), R"({"event":"remote-cmd","payload":{"action":"volume","value":0.5}})");
  // Answers keep coming as answers once events have been printed.
  EXPECT_EQ(console->call(R"({"cmd":"remote_stop"})"), R"({"cmd":"remote_stop","ok":null})");
}

}  // namespace
}  // namespace ondara
