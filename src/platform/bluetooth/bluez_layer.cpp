/*
 * Learns of adapters and devices from one GetManagedObjects call to BlueZ, whose nested reply is
 * walked with sd-bus. has_adapter and devices both run inventory, which opens a Bus, sends the
 * request through call and hands each Device1 dictionary to read_device. cycle_hid_profile instead
 * sends two calls over one connection with a pause between them. Failures travel as negative errno
 * values until a function returning Result turns them into text. The closures hold nothing but a
 * copy of the bus address.
 */
#include "platform/bluetooth/bluez_layer.h"

#include <systemd/sd-bus.h>

#include <cstring>
#include <memory>
#include <thread>

namespace ondara::platform {
namespace {

constexpr uint64_t kCallLimitUsec = 500'000;
constexpr const char* kHidProfile = "00001124-0000-1000-8000-00805f9b34fb";

// Owns the connection. sd-bus accepts null in the release call, so a failed open needs no special
// case.
struct Bus {
  sd_bus* bus = nullptr;
  ~Bus() { sd_bus_flush_close_unref(bus); }
};

struct Message {
  sd_bus_message* m = nullptr;
  ~Message() { sd_bus_message_unref(m); }
};

// The system bus, or the bus at `address` (tests run a private one).
int open_bus(const std::string& address, Bus& bus) {
  if (address.empty()) return sd_bus_open_system(&bus.bus);
  int r = sd_bus_new(&bus.bus);
  if (r >= 0) r = sd_bus_set_address(bus.bus, address.c_str());
  // Must come before the start: it marks the peer as a message bus, so that starting sends the
  // Hello which a bus daemon requires before other calls.
  if (r >= 0) r = sd_bus_set_bus_client(bus.bus, 1);
  if (r >= 0) r = sd_bus_start(bus.bus);
  return r;
}

// Prefers the text carried by the D-Bus error; without one, `r` must be a negative errno, so -2
// reads as strerror(2).
std::string error_text(int r, const sd_bus_error& e) {
  if (e.message) return e.message;
  return std::strerror(-r);
}

// A null `arg` sends an empty body. With a null `reply` the answer is dropped on return; otherwise
// the caller's Message owns it, and strings read from it last only as long as that Message.
Result<void> call(sd_bus* bus, const char* path, const char* iface, const char* method, const char* arg,
                  Message* reply) {
  Message msg;
  int r = sd_bus_message_new_method_call(bus, &msg.m, "org.bluez", path, iface, method);
  if (r >= 0 && arg) r = sd_bus_message_append(msg.m, "s", arg);
  if (r < 0) return make_error(std::strerror(-r));
  sd_bus_error err = SD_BUS_ERROR_NULL;
  Message local;
  r = sd_bus_call(bus, msg.m, kCallLimitUsec, &err, reply ? &reply->m : &local.m);
  if (r < 0) {
    // Copied before the free, since the message text belongs to `err`.
    auto text = error_text(r, err);
    sd_bus_error_free(&err);
    return make_error(text);
  }
  return {};
}

// Reads one Device1 property dictionary into `d`.
int read_device(sd_bus_message* m, BluetoothDevice& d) {
  int r = sd_bus_message_enter_container(m, 'a', "{sv}");
  if (r < 0) return r;
  bool paired = false, trusted = false;
  // Entering gives 1 for an entry, 0 at the end of the array and a negative errno on failure, so
  // `r` after the loop tells a finished walk from a broken one.
  while ((r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
    const char* key = nullptr;
    if ((r = sd_bus_message_read(m, "s", &key)) < 0) return r;
    const std::string k = key;
    if (k == "Name" || k == "Alias") {
      const char* s = nullptr;
      if ((r = sd_bus_message_read(m, "v", "s", &s)) < 0) return r;
      // Name wins in either order: Alias fills only an empty name, while Name overwrites. Alias
      // "Desk" and Name "KB-1" end as "KB-1" whichever comes first.
      if (k == "Name" || d.name.empty()) d.name = s ? s : "";
    } else if (k == "Connected" || k == "Paired" || k == "Trusted") {
      int b = 0;
      if ((r = sd_bus_message_read(m, "v", "b", &b)) < 0) return r;
      (k == "Connected" ? d.connected : k == "Paired" ? paired : trusted) = b != 0;
    } else if ((r = sd_bus_message_skip(m, "v")) < 0) {
      return r;
    }
    if ((r = sd_bus_message_exit_container(m)) < 0) return r;
  }
  d.remembered = paired || trusted;
  return r < 0 ? r : sd_bus_message_exit_container(m);
}

struct Inventory {
  bool adapter = false;
  std::vector<BluetoothDevice> devices;
};

Result<Inventory> inventory(const std::string& address) {
  Bus bus;
  int r = open_bus(address, bus);
  if (r < 0) return make_error(std::strerror(-r));
  Message reply;
  auto called = call(bus.bus, "/", "org.freedesktop.DBus.ObjectManager", "GetManagedObjects", nullptr, &reply);
  if (!called) return called.error();
  sd_bus_message* m = reply.m;
  Inventory inv;
  // The nesting is object path, then interface name, then property name, then variant; each level
  // entered must be left before the next entry can be read.
  if ((r = sd_bus_message_enter_container(m, 'a', "{oa{sa{sv}}}")) < 0) return make_error(std::strerror(-r));
  while ((r = sd_bus_message_enter_container(m, 'e', "oa{sa{sv}}")) > 0) {
    const char* path = nullptr;
    if ((r = sd_bus_message_read(m, "o", &path)) < 0) break;
    if ((r = sd_bus_message_enter_container(m, 'a', "{sa{sv}}")) < 0) break;
    while ((r = sd_bus_message_enter_container(m, 'e', "sa{sv}")) > 0) {
      const char* iface = nullptr;
      if ((r = sd_bus_message_read(m, "s", &iface)) < 0) break;
      const std::string name = iface;
      if (name == "org.bluez.Device1") {
        BluetoothDevice d;
        d.id = path;
        if ((r = read_device(m, d)) < 0) break;
        inv.devices.push_back(std::move(d));
      } else {
        inv.adapter = inv.adapter || name == "org.bluez.Adapter1";
        if ((r = sd_bus_message_skip(m, "a{sv}")) < 0) break;
      }
      if ((r = sd_bus_message_exit_container(m)) < 0) break;
    }
    // A break above leaves only the interface loop, so a negative `r` is passed on here to end the
    // outer loop too. Otherwise this closes the interface array and the object's entry, ready for
    // the next object.
    if (r < 0 || (r = sd_bus_message_exit_container(m)) < 0 || (r = sd_bus_message_exit_container(m)) < 0) break;
  }
  if (r < 0) return make_error("unreadable answer from the Bluetooth service: " + std::string(std::strerror(-r)));
  return inv;
}

}  // namespace

BluetoothLayer make_bluez_layer(BluezOptions options) {
  BluetoothLayer layer;
  const std::string address = options.bus_address;
  layer.has_adapter = [address] {
    auto inv = inventory(address);
    // A service that cannot be asked counts as having no adapter; devices reports the same failure
    // as an error.
    return inv && inv->adapter;
  };
  layer.devices = [address]() -> Result<std::vector<BluetoothDevice>> {
    auto inv = inventory(address);
    if (!inv) return inv.error();
    return std::move(inv->devices);
  };
  layer.cycle_hid_profile = [address](const std::string& id) -> Result<void> {
    Bus bus;
    int r = open_bus(address, bus);
    if (r < 0) return make_error(std::strerror(-r));
    auto off = call(bus.bus, id.c_str(), "org.bluez.Device1", "DisconnectProfile", kHidProfile, nullptr);
    // A failed disconnect ends the cycle at once, with neither the pause nor the connect.
    // Otherwise the calling thread is held for the 1.5 s pause besides the two calls.
    if (!off) return off;
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    return call(bus.bus, id.c_str(), "org.bluez.Device1", "ConnectProfile", kHidProfile, nullptr);
  };
  return layer;
}

}  // namespace ondara::platform
