/*
 * Runs a dbus-daemon in a temporary folder and serves sd-bus objects on it from background
 * threads. ServedBus::start connects, registers the objects and takes the name on the calling
 * thread, then hands the connection to its own thread, which uses and closes it from there on.
 * FakePlayer builds on that: its getters and its method handler work on a FakePlayerState shared
 * with the test, strings under the mutex and call counts as atomics. The daemon has to run first,
 * since the others connect by its address.
 */
#include "support/private_bus.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "support/child_process.h"
#include "util/paths.h"

namespace ondara::test {

Result<std::unique_ptr<PrivateBus>> PrivateBus::start() {
  auto dir = make_private_temp_dir();
  if (!dir) return dir.error();
  // Made before the daemon is spawned, so that each later error return removes the folder through
  // the destructor.
  std::unique_ptr<PrivateBus> bus(new PrivateBus);
  bus->dir_ = dir->string();
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return make_error("pipe failed");
  auto pid = spawn_process({"dbus-daemon", "--session", "--nofork", "--nopidfile",
                            "--address=unix:path=" + bus->dir_ + "/bus", "--print-address=1"},
                           environment_without({}), -1, fds[1], null_fd());
  ::close(fds[1]);
  // The parent's copy of the write end is closed by now, so the daemon holds the one that matters:
  // if it dies, the read below sees the end of the pipe instead of blocking.
  if (!pid) {
    ::close(fds[0]);
    return pid.error();
  }
  bus->pid_ = *pid;
  // The daemon prints its address once it listens.
  std::string line;
  // Read byte by byte up to the newline. This blocks until the daemon prints its address or exits;
  // an exit without output leaves the line empty.
  char c = 0;
  while (::read(fds[0], &c, 1) == 1 && c != '\n') line += c;
  ::close(fds[0]);
  if (line.empty()) return make_error("dbus-daemon did not start");
  bus->address_ = line;
  return bus;
}

PrivateBus::~PrivateBus() {
  // The daemon ends before its folder, which holds its socket, is removed. The error_code overload
  // keeps a failed removal from throwing out of the destructor.
  if (pid_ > 0) end_process(pid_, std::chrono::milliseconds(2000));
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

namespace {

int get_status(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
               void* userdata, sd_bus_error*) {
  // Runs on the serving thread. sd-bus copies the string into the reply, so the lock is needed
  // only until the append returns.
  auto* s = static_cast<FakePlayerState*>(userdata);
  std::lock_guard lock(s->mutex);
  return sd_bus_message_append(reply, "s", s->status.c_str());
}

int append_entry(sd_bus_message* reply, const char* key, const std::string& value) {
  return sd_bus_message_append(reply, "{sv}", key, "s", value.c_str());
}

int get_metadata(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                 void* userdata, sd_bus_error*) {
  auto* s = static_cast<FakePlayerState*>(userdata);
  std::lock_guard lock(s->mutex);
  // Builds the a{sv} dictionary step by step: once r is negative the remaining steps are skipped
  // and the error is returned. Empty texts and a zero length leave their key out, so a default
  // state gives an empty dictionary.
  int r = sd_bus_message_open_container(reply, 'a', "{sv}");
  if (r >= 0 && !s->title.empty()) r = append_entry(reply, "xesam:title", s->title);
  if (r >= 0 && !s->album.empty()) r = append_entry(reply, "xesam:album", s->album);
  if (r >= 0 && !s->art_url.empty()) r = append_entry(reply, "mpris:artUrl", s->art_url);
  if (r >= 0 && s->length_usec != 0)
    r = sd_bus_message_append(reply, "{sv}", "mpris:length", "x", s->length_usec);
  // Sends only the first artist, as a plain string where MPRIS specifies a list, so tests can meet
  // players that do this.
  if (r >= 0 && s->artist_as_string && !s->artists.empty()) {
    r = append_entry(reply, "xesam:artist", s->artists.front());
  } else if (r >= 0 && !s->artists.empty()) {
    // A null-terminated pointer array, as sd_bus_message_append_strv expects. The pointers refer
    // into s->artists and stay valid because the lock is held throughout.
    std::vector<char*> strv;
    for (auto& a : s->artists) strv.push_back(a.data());
    strv.push_back(nullptr);
    // The entry is opened by hand, key first and then a variant of type "as", because append_entry
    // can only write string values. Both containers must be closed again, the variant before the
    // entry.
    r = sd_bus_message_open_container(reply, 'e', "sv");
    if (r >= 0) r = sd_bus_message_append_basic(reply, 's', "xesam:artist");
    if (r >= 0) r = sd_bus_message_open_container(reply, 'v', "as");
    if (r >= 0) r = sd_bus_message_append_strv(reply, strv.data());
    if (r >= 0) r = sd_bus_message_close_container(reply);
    if (r >= 0) r = sd_bus_message_close_container(reply);
  }
  if (r >= 0) r = sd_bus_message_close_container(reply);
  return r;
}

int get_desktop_entry(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                      void* userdata, sd_bus_error* error) {
  auto* s = static_cast<FakePlayerState*>(userdata);
  std::lock_guard lock(s->mutex);
  if (s->desktop_entry.empty())
    return sd_bus_error_set(error, SD_BUS_ERROR_UNKNOWN_PROPERTY, "no desktop entry");
  return sd_bus_message_append(reply, "s", s->desktop_entry.c_str());
}

int transport(sd_bus_message* m, void* userdata, sd_bus_error* error) {
  auto* s = static_cast<FakePlayerState*>(userdata);
  const std::string member = sd_bus_message_get_member(m);
  {
    // The lock covers only the two strings; the counters below are atomic. A call that fails or
    // stays silent returns here and is not counted. Empty strings match no member, so by default
    // each method succeeds.
    std::lock_guard lock(s->mutex);
    if (member == s->fail_method)
      return sd_bus_error_set(error, "org.example.Failed", "player refused");
    if (member == s->silent_method) return 1;  // no reply: the caller times out
  }
  if (member == "PlayPause") s->play_pauses++;
  if (member == "Next") s->nexts++;
  if (member == "Previous") s->previouses++;
  return sd_bus_reply_method_return(m, "");
}

// The offset 0 in the property entries hands the getters the userdata pointer unchanged, which
// they cast back to FakePlayerState.
const sd_bus_vtable kRootVtable[] = {SD_BUS_VTABLE_START(0),
                                     SD_BUS_PROPERTY("DesktopEntry", "s", get_desktop_entry, 0, 0),
                                     SD_BUS_VTABLE_END};

// SD_BUS_VTABLE_UNPRIVILEGED lets the methods be called without sd-bus's privilege check on the
// caller.
const sd_bus_vtable kPlayerVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("PlayPause", "", "", transport, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Next", "", "", transport, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Previous", "", "", transport, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_PROPERTY("PlaybackStatus", "s", get_status, 0, 0),
    SD_BUS_PROPERTY("Metadata", "a{sv}", get_metadata, 0, 0),
    SD_BUS_VTABLE_END};

}  // namespace

Result<std::unique_ptr<ServedBus>> ServedBus::start(const std::string& bus_address, const std::string& name,
                                                    const std::function<int(sd_bus*)>& add_objects,
                                                    bool answer) {
  sd_bus* bus = nullptr;
  // Each step runs only if the ones before it succeeded. The name comes last, so a client that
  // sees it finds the objects already registered. Without `answer` no objects are added at all.
  int r = sd_bus_new(&bus);
  if (r >= 0) r = sd_bus_set_address(bus, bus_address.c_str());
  if (r >= 0) r = sd_bus_set_bus_client(bus, 1);
  if (r >= 0) r = sd_bus_start(bus);
  if (r >= 0 && answer) r = add_objects(bus);
  if (r >= 0) r = sd_bus_request_name(bus, name.c_str(), 0);
  if (r < 0) {
    sd_bus_flush_close_unref(bus);
    return make_error(name + " failed to start on the private bus");
  }
  std::unique_ptr<ServedBus> served(new ServedBus);
  served->stop_fd_ = eventfd(0, EFD_CLOEXEC);
  // The thread captures plain values and never touches the ServedBus object. From here on the
  // connection belongs to the thread.
  const int stop_fd = served->stop_fd_;
  served->thread_ = std::thread([bus, stop_fd, answer] {
    for (;;) {
      // Processes until nothing is left before sleeping: messages sd-bus has already read into its
      // queue would not wake poll.
      if (answer && sd_bus_process(bus, nullptr) > 0) continue;
      pollfd fds[2] = {{stop_fd, POLLIN, 0}, {sd_bus_get_fd(bus), 0, 0}};
      fds[1].events = answer ? static_cast<short>(sd_bus_get_events(bus)) : 0;
      ::poll(fds, 2, -1);
      if (fds[0].revents) break;
    }
    sd_bus_flush_close_unref(bus);
  });
  return served;
}

ServedBus::~ServedBus() {
  const uint64_t one = 1;
  // Makes stop_fd_ readable, which wakes the thread's endless poll. If that fails, the join below
  // would hang forever, hence the abort. The descriptor is closed only after the join, as the
  // thread still polls it.
  if (::write(stop_fd_, &one, sizeof one) != sizeof one) std::abort();
  if (thread_.joinable()) thread_.join();
  ::close(stop_fd_);
}

Result<std::unique_ptr<FakePlayer>> FakePlayer::start(const std::string& bus_address,
                                                      const std::string& suffix,
                                                      std::shared_ptr<FakePlayerState> state,
                                                      bool answer) {
  std::unique_ptr<FakePlayer> player(new FakePlayer);
  player->state_ = std::move(state);
  // A raw pointer is enough: served_ is declared after state_, so it is destroyed first and its
  // thread has ended before the player lets go of the state.
  void* userdata = player->state_.get();
  auto served = ServedBus::start(
      bus_address, "org.mpris.MediaPlayer2." + suffix,
      [userdata](sd_bus* bus) {
        // Both interfaces sit on one object path and share one state.
        int r = sd_bus_add_object_vtable(bus, nullptr, "/org/mpris/MediaPlayer2", "org.mpris.MediaPlayer2",
                                         kRootVtable, userdata);
        if (r >= 0)
          r = sd_bus_add_object_vtable(bus, nullptr, "/org/mpris/MediaPlayer2",
                                       "org.mpris.MediaPlayer2.Player", kPlayerVtable, userdata);
        return r;
      },
      answer);
  if (!served) return make_error("fake player " + suffix + " failed to start");
  player->served_ = std::move(*served);
  return player;
}

}  // namespace ondara::test
