/*
 * Finds the current media player on a D-Bus bus and either reports what it plays or sends it a
 * transport command. Both paths open their own connection, list the player names, ask those
 * players for their properties in parallel, and let the chooser pick one of the answers. The
 * read_* helpers walk a reply in step with its read position, so each must consume exactly one
 * variant before the caller leaves the entry. Between calls just the options and the chooser's
 * memory persist, shared by the layer's closures.
 */
#include "platform/media_session/mpris_media_session.h"

#include <systemd/sd-bus.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/media_session/media_art.h"
#include "platform/media_session/player_choice.h"

namespace ondara::platform {

namespace {

constexpr std::string_view kPlayerPrefix = "org.mpris.MediaPlayer2.";
constexpr const char* kObjectPath = "/org/mpris/MediaPlayer2";
constexpr const char* kPlayerInterface = "org.mpris.MediaPlayer2.Player";
constexpr const char* kNoSession = "no active media session";

// Queued outgoing messages are flushed before the connection closes.
struct BusDeleter {
  void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
using Bus = std::unique_ptr<sd_bus, BusDeleter>;

struct MessageDeleter {
  void operator()(sd_bus_message* m) const { sd_bus_message_unref(m); }
};
using Message = std::unique_ptr<sd_bus_message, MessageDeleter>;

// A bus error as "NAME: message" (a bare errno gets its System.Error name).
class BusError {
 public:
  BusError() = default;
  ~BusError() { sd_bus_error_free(&error_); }
  BusError(const BusError&) = delete;
  BusError& operator=(const BusError&) = delete;
  sd_bus_error* get() { return &error_; }
  // `r` is the failed call's negative errno. It is used just when no error was filled in, so a
  // name and message sent by the peer win over the bare code.
  std::string text(int r) {
    if (!sd_bus_error_is_set(&error_)) sd_bus_error_set_errno(&error_, r);
    std::string out = error_.name ? error_.name : "";
    if (error_.message) out += std::string(": ") + error_.message;
    return out;
  }

 private:
  sd_bus_error error_ = SD_BUS_ERROR_NULL;
};

// The player's record before tidying: what one GetAll gave.
struct PlayerReading {
  std::string name;
  std::string status;
  std::string title;
  std::string artist;
  std::string album;
  std::optional<double> length_secs;
  std::string art_url;
};

// Each setup step runs only if the one before succeeded, and `r` keeps the first failure. `raw`
// goes into Bus before `r` is examined, so a half-built connection is released on the error path
// too.
Result<Bus> open_bus(const MprisOptions& options) {
  sd_bus* raw = nullptr;
  int r = 0;
  if (options.bus_address.empty()) {
    r = sd_bus_open_user(&raw);
  } else {
    r = sd_bus_new(&raw);
    if (r >= 0) r = sd_bus_set_address(raw, options.bus_address.c_str());
    // Marks the peer as a message bus, so that starting the connection also registers on it;
    // without that the daemon would not route calls.
    if (r >= 0) r = sd_bus_set_bus_client(raw, 1);
    if (r >= 0) r = sd_bus_start(raw);
  }
  Bus bus(raw);
  // sd-bus counts in microseconds: the default 2000 ms becomes 2,000,000.
  if (r >= 0)
    r = sd_bus_set_method_call_timeout(
        raw,
        static_cast<uint64_t>(
            std::chrono::duration_cast<std::chrono::microseconds>(options.call_timeout).count()));
  if (r < 0) {
    BusError error;
    return make_error("media session manager: " + error.text(r));
  }
  return bus;
}

// Reads a string variant's value, or nothing when the variant holds another
// type (it is skipped either way).
bool read_string_variant(sd_bus_message* m, std::string& out) {
  // For a variant, `contents` is the signature of the value inside, which allows the type to be
  // tested before anything is consumed.
  const char* contents = nullptr;
  if (sd_bus_message_peek_type(m, nullptr, &contents) < 0) return false;
  if (contents && std::string_view(contents) == "s") {
    const char* s = nullptr;
    if (sd_bus_message_read(m, "v", "s", &s) < 0) return false;
    // `s` points into the message, so the text is copied out here.
    out = tidy_media_text(s ? s : "");
    return true;
  }
  return sd_bus_message_skip(m, "v") >= 0;
}

// xesam:artist is a list of names; some players send one string.
bool read_artists(sd_bus_message* m, std::string& out) {
  const char* contents = nullptr;
  if (sd_bus_message_peek_type(m, nullptr, &contents) < 0) return false;
  if (!contents || std::string_view(contents) != "as") return read_string_variant(m, out);
  // Two containers are entered, the variant and then the array in it; both must be left again at
  // the end.
  if (sd_bus_message_enter_container(m, 'v', "as") < 0 ||
      sd_bus_message_enter_container(m, 'a', "s") < 0)
    return false;
  std::string joined;
  const char* s = nullptr;
  int r = 0;
  while ((r = sd_bus_message_read_basic(m, 's', &s)) > 0) {
    // The loop goes on reading without storing, because an array cannot be exited before its end.
    // `joined` stays bounded: at exactly 4096 bytes it can still gain a separator and 4096 more,
    // 8194 in all.
    if (joined.size() > kMediaTextLimit) continue;  // the rest is cut anyway
    if (!joined.empty()) joined += ", ";
    joined += std::string_view(s).substr(0, kMediaTextLimit);
  }
  if (r < 0) return false;
  out = tidy_media_text(joined);
  return sd_bus_message_exit_container(m) >= 0 && sd_bus_message_exit_container(m) >= 0;
}

// mpris:length in microseconds, whatever integer or float type it came as.
bool read_length(sd_bus_message* m, std::optional<double>& out) {
  const char* contents = nullptr;
  if (sd_bus_message_peek_type(m, nullptr, &contents) < 0) return false;
  // Only a one-letter signature counts as a number type; a longer one such as "ai" becomes '\0'
  // and is skipped below.
  const char type = contents && contents[0] && !contents[1] ? contents[0] : '\0';
  double usec = 0;
  switch (type) {
    case 'x': {
      int64_t v = 0;
      if (sd_bus_message_read(m, "v", "x", &v) < 0) return false;
      usec = static_cast<double>(v);
      break;
    }
    case 't': {
      uint64_t v = 0;
      if (sd_bus_message_read(m, "v", "t", &v) < 0) return false;
      usec = static_cast<double>(v);
      break;
    }
    case 'i': {
      int32_t v = 0;
      if (sd_bus_message_read(m, "v", "i", &v) < 0) return false;
      usec = v;
      break;
    }
    case 'u': {
      uint32_t v = 0;
      if (sd_bus_message_read(m, "v", "u", &v) < 0) return false;
      usec = v;
      break;
    }
    case 'd': {
      if (sd_bus_message_read(m, "v", "d", &usec) < 0) return false;
      break;
    }
    default:
      return sd_bus_message_skip(m, "v") >= 0;
  }
  // NaN, infinity, zero and negative lengths leave `out` unset yet still return true, so a bad
  // length does not cost the player its other fields. 215000000 microseconds becomes 215.0
  // seconds.
  if (usec > 0 && usec == usec && usec < 1e300) out = usec / 1e6;
  return true;
}

// False means the message can no longer be followed, and the caller then drops the whole player.
// Metadata of an unexpected type is merely skipped, leaving the track fields empty.
bool read_metadata(sd_bus_message* m, PlayerReading& p) {
  const char* contents = nullptr;
  if (sd_bus_message_peek_type(m, nullptr, &contents) < 0) return false;
  if (!contents || std::string_view(contents) != "a{sv}") return sd_bus_message_skip(m, "v") >= 0;
  if (sd_bus_message_enter_container(m, 'v', "a{sv}") < 0 ||
      sd_bus_message_enter_container(m, 'a', "{sv}") < 0)
    return false;
  int r = 0;
  // Entering an entry gives a positive result, 0 at the end of the array and a negative one on
  // error; the check after the loop tells the last two apart.
  while ((r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
    const char* key = nullptr;
    if (sd_bus_message_read_basic(m, 's', &key) < 0) return false;
    const std::string_view k = key;
    bool ok = true;
    if (k == "xesam:title")
      ok = read_string_variant(m, p.title);
    else if (k == "xesam:album")
      ok = read_string_variant(m, p.album);
    else if (k == "xesam:artist")
      ok = read_artists(m, p.artist);
    else if (k == "mpris:length")
      ok = read_length(m, p.length_secs);
    else if (k == "mpris:artUrl")
      ok = read_string_variant(m, p.art_url);
    else
      ok = sd_bus_message_skip(m, "v") >= 0;
    // Leaving the entry works only once both key and value are consumed, which is why unknown keys
    // are skipped explicitly.
    if (!ok || sd_bus_message_exit_container(m) < 0) return false;
  }
  return r >= 0 && sd_bus_message_exit_container(m) >= 0 && sd_bus_message_exit_container(m) >= 0;
}

// A GetAll answer with the player's PlaybackStatus and Metadata; none when
// it answers nonsense.
std::optional<PlayerReading> parse_player(sd_bus_message* raw, const std::string& name) {
  PlayerReading p;
  p.name = name;
  // GetAll's dictionary is the reply's first argument itself, so unlike Metadata there is no
  // variant around it to enter.
  if (sd_bus_message_enter_container(raw, 'a', "{sv}") < 0) return std::nullopt;
  int r = 0;
  while ((r = sd_bus_message_enter_container(raw, 'e', "sv")) > 0) {
    const char* key = nullptr;
    if (sd_bus_message_read_basic(raw, 's', &key) < 0) return std::nullopt;
    const std::string_view k = key;
    bool ok = true;
    if (k == "PlaybackStatus")
      ok = read_string_variant(raw, p.status);
    else if (k == "Metadata")
      ok = read_metadata(raw, p);
    else
      ok = sd_bus_message_skip(raw, "v") >= 0;
    // One malformed property discards the reading, since the position in the message is then
    // unknown.
    if (!ok || sd_bus_message_exit_container(raw) < 0) return std::nullopt;
  }
  if (r < 0) return std::nullopt;
  return p;
}

// One player's GetAll on its way.
struct PlayerAsk {
  // Points into the caller's list of names, which must outlive the call.
  const std::string* name = nullptr;
  std::optional<PlayerReading> reading;
  // The counter shared by all asks of one read_players run; a reply lowers it.
  size_t* outstanding = nullptr;
  sd_bus_slot* slot = nullptr;
};

// Runs inside sd_bus_process, on the thread that is in read_players, so the counter needs no lock.
// An error reply leaves `reading` empty but still counts as answered; otherwise the loop would
// wait for it until the deadline.
int on_player_reply(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto* ask = static_cast<PlayerAsk*>(userdata);
  if (!sd_bus_message_is_method_error(m, nullptr)) ask->reading = parse_player(m, *ask->name);
  --*ask->outstanding;
  return 0;
}

// Every player is asked at once, so the answers (and the silence of players
// that never answer) cost one call's time limit however many players there
// are. The readings that came, in the names' order.
std::vector<PlayerReading> read_players(sd_bus* bus, const std::vector<std::string>& names,
                                        std::chrono::milliseconds limit) {
  size_t outstanding = 0;
  // Sized once and not resized: the bus holds pointers to these elements as callback data.
  std::vector<PlayerAsk> asks(names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    asks[i].name = &names[i];
    asks[i].outstanding = &outstanding;
    // Only calls that were queued are counted, as no reply will come for the others.
    if (sd_bus_call_method_async(bus, &asks[i].slot, names[i].c_str(), kObjectPath,
                                 "org.freedesktop.DBus.Properties", "GetAll", on_player_reply,
                                 &asks[i], "s", kPlayerInterface) >= 0)
      ++outstanding;
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (outstanding > 0) {
    const int r = sd_bus_process(bus, nullptr);
    if (r < 0) break;
    // More work may already be queued, so processing goes on until nothing is left and only then
    // waits.
    if (r > 0) continue;
    const auto left = deadline - std::chrono::steady_clock::now();
    // On timeout or a bus error the loop just ends, and the answers that arrived so far are still
    // used.
    if (left <= std::chrono::steady_clock::duration::zero()) break;
    const auto usec = std::chrono::duration_cast<std::chrono::microseconds>(left).count();
    if (sd_bus_wait(bus, static_cast<uint64_t>(usec)) < 0) break;
  }
  std::vector<PlayerReading> readings;
  for (auto& ask : asks) {
    // Dropping the slot also cancels its callback, which must happen before `asks` and
    // `outstanding` go out of scope.
    sd_bus_slot_unref(ask.slot);  // a call still unanswered is dropped
    if (ask.reading) readings.push_back(std::move(*ask.reading));
  }
  return readings;
}

// Bus failures here are reported as no session, without the bus's own text.
Result<std::vector<std::string>> player_names(sd_bus* bus) {
  BusError error;
  sd_bus_message* raw = nullptr;
  if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                         "org.freedesktop.DBus", "ListNames", error.get(), &raw, "") < 0)
    return make_error(kNoSession);
  Message reply(raw);
  char** names = nullptr;
  if (sd_bus_message_read_strv(raw, &names) < 0) return make_error(kNoSession);
  std::vector<std::string> players;
  // The array and each string in it belong to the caller, so the strings are freed one by one and
  // the array after them.
  for (char** n = names; n && *n; ++n) {
    if (std::string_view(*n).starts_with(kPlayerPrefix)) players.emplace_back(*n);
    free(*n);
  }
  free(names);
  // Sorting gives a stable order, which matters because the chooser falls back to the first
  // player.
  std::sort(players.begin(), players.end());
  return players;
}

// The current player's reading on an open bus.
Result<PlayerReading> current_player(sd_bus* bus, PlayerChooser& chooser,
                                     std::chrono::milliseconds limit) {
  auto names = player_names(bus);
  if (!names) return names.error();
  std::vector<PlayerReading> readings = read_players(bus, *names, limit);
  std::vector<PlayerStatus> statuses;
  statuses.reserve(readings.size());
  // Statuses are built in the order of `readings`, so the chosen index fits both. A player that
  // did not answer is absent here, and the chooser forgets its history.
  for (const PlayerReading& p : readings) statuses.push_back({p.name, p.status});
  const auto chosen = chooser.choose(statuses);
  if (!chosen) return make_error(kNoSession);
  return std::move(readings[*chosen]);
}

// DesktopEntry lives on the root interface, outside the GetAll made earlier, and so costs another
// call. If it fails or is empty, the bus name minus its 23-character prefix serves:
// "org.mpris.MediaPlayer2.demo" gives "demo". `name` must carry that prefix, which player_names
// ensures.
std::string app_name(sd_bus* bus, const std::string& name) {
  BusError error;
  char* entry = nullptr;
  if (sd_bus_get_property_string(bus, name.c_str(), kObjectPath, "org.mpris.MediaPlayer2",
                                 "DesktopEntry", error.get(), &entry) >= 0) {
    std::string app = tidy_media_text(entry ? entry : "");
    free(entry);
    if (!app.empty()) return app;
  }
  return tidy_media_text(std::string_view(name).substr(kPlayerPrefix.size()));
}

// Outlives the single calls, so that status changes can be noticed from one call to the next. The
// options are not modified once the closures exist, and the chooser locks itself.
struct Shared {
  MprisOptions options;
  PlayerChooser chooser;
};

// A connection of its own per call keeps concurrent callers from sharing one sd_bus, which is not
// made for use by several threads at once.
Result<MediaSession> current_session(Shared& shared) {
  auto bus = open_bus(shared.options);
  if (!bus) return bus.error();
  auto player = current_player(bus->get(), shared.chooser, shared.options.call_timeout);
  if (!player) return player.error();
  MediaSession s;
  s.title = std::move(player->title);
  s.artist = std::move(player->artist);
  s.album = std::move(player->album);
  s.length_secs = player->length_secs;
  s.app = app_name(bus->get(), player->name);
  s.playing = player->status == "Playing";
  s.art_url = std::move(player->art_url);
  return s;
}

// `failure` is the text put before the bus error and brings its own ": ". Errors from finding the
// player pass through without it. Choosing the player here also updates the chooser's memory, just
// as current_session does.
Result<void> transport(Shared& shared, const char* method, const char* failure) {
  auto bus = open_bus(shared.options);
  if (!bus) return bus.error();
  auto player = current_player(bus->get(), shared.chooser, shared.options.call_timeout);
  if (!player) return player.error();
  BusError error;
  const int r = sd_bus_call_method(bus->get(), player->name.c_str(), kObjectPath, kPlayerInterface,
                                   method, error.get(), nullptr, "");
  if (r < 0) return make_error(std::string(failure) + error.text(r));
  return {};
}

}  // namespace

// Copies of the returned layer share one chooser through the shared pointer, which also keeps it
// alive as long as a closure exists.
MediaSessionLayer make_mpris_media_session(MprisOptions options) {
  auto shared = std::make_shared<Shared>();
  shared->options = std::move(options);
  MediaSessionLayer layer;
  layer.current_session = [shared] { return current_session(*shared); };
  layer.read_art = [](const std::string& url) { return read_art_file(url); };
  layer.play_pause = [shared] { return transport(*shared, "PlayPause", "toggle failed: "); };
  layer.next = [shared] { return transport(*shared, "Next", "skip next failed: "); };
  layer.previous = [shared] { return transport(*shared, "Previous", "skip previous failed: "); };
  return layer;
}

}  // namespace ondara::platform
