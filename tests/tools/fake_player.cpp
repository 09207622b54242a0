// A media player on the session bus for the real-window tests: it publishes
// one playing track and prints a line for each transport call it receives
// ("PlayPause", "Next", "Previous"). Ends when its standard input closes.
// usage: ondara-fake-player TITLE ARTIST [ART_URL]
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "support/private_bus.h"

int main(int argc, char** argv) {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (argc < 3 || argc > 4 || !address) {
    std::fprintf(stderr, "usage: ondara-fake-player TITLE ARTIST [ART_URL] (on a session bus)\n");
    return 2;
  }
  auto state = std::make_shared<ondara::test::FakePlayerState>();
  state->status = "Playing";
  state->title = argv[1];
  state->artists = {argv[2]};
  if (argc == 4) state->art_url = argv[3];
  auto player = ondara::test::FakePlayer::start(address, "ondarae2e", state);
  if (!player) {
    std::fprintf(stderr, "%s\n", player.error_text().c_str());
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  int seen[3] = {0, 0, 0};
  const char* names[3] = {"PlayPause", "Next", "Previous"};
  for (;;) {
    pollfd in{STDIN_FILENO, POLLIN, 0};
    if (::poll(&in, 1, 20) > 0) {
      char buffer[64];
      if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) break;
    }
    const int now[3] = {state->play_pauses.load(), state->nexts.load(), state->previouses.load()};
    for (int i = 0; i < 3; ++i)
      for (; seen[i] < now[i]; ++seen[i]) std::printf("%s\n", names[i]);
    std::fflush(stdout);
  }
  return 0;
}
