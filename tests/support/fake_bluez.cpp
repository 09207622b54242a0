/*
 * Serves the name org.bluez from a state object shared with the test. `start` registers one
 * handler at the root path, which lists adapter and devices, and one method table for everything
 * below the adapter's path, which records profile calls. Both handlers receive the same raw state
 * pointer and take the state's mutex, so a test can change devices or read calls while the bus is
 * being served.
 */
#include "support/fake_bluez.h"

namespace ondara::test {
namespace {

int append_bool(sd_bus_message* m, const char* key, bool value) {
  return sd_bus_message_append(m, "{sv}", key, "b", static_cast<int>(value));
}

// One object of GetManagedObjects' answer: path → {interface → properties}.
int append_device(sd_bus_message* m, const FakeBluezDevice& d) {
  // Each step runs only while `r` is non-negative, so the first sd-bus error skips the rest and is
  // what the caller gets.
  int r = sd_bus_message_open_container(m, 'e', "oa{sa{sv}}");
  if (r >= 0) r = sd_bus_message_append(m, "o", d.path().c_str());
  if (r >= 0) r = sd_bus_message_open_container(m, 'a', "{sa{sv}}");
  if (r >= 0) r = sd_bus_message_open_container(m, 'e', "sa{sv}");
  if (r >= 0) r = sd_bus_message_append(m, "s", "org.bluez.Device1");
  if (r >= 0) r = sd_bus_message_open_container(m, 'a', "{sv}");
  if (r >= 0) r = sd_bus_message_append(m, "{sv}", "Address", "s", d.address.c_str());
  // A device without a name gets neither Name nor Alias, rather than empty strings.
  if (r >= 0 && !d.name.empty()) r = sd_bus_message_append(m, "{sv}", "Name", "s", d.name.c_str());
  if (r >= 0 && !d.name.empty()) r = sd_bus_message_append(m, "{sv}", "Alias", "s", d.name.c_str());
  if (r >= 0) r = sd_bus_message_append(m, "{sv}", "RSSI", "n", static_cast<int16_t>(-40));
  if (r >= 0) r = append_bool(m, "Connected", d.connected);
  if (r >= 0) r = append_bool(m, "Paired", d.paired);
  if (r >= 0) r = append_bool(m, "Trusted", d.trusted);
  // Closes, innermost first, the property array, the interface entry, the interface array and the
  // object entry opened above.
  for (int i = 0; i < 4 && r >= 0; ++i) r = sd_bus_message_close_container(m);
  return r;
}

int append_adapter(sd_bus_message* m) {
  int r = sd_bus_message_open_container(m, 'e', "oa{sa{sv}}");
  if (r >= 0) r = sd_bus_message_append(m, "o", "/org/bluez/hci0");
  // In the variadic form each array is preceded by its entry count: one interface holding one
  // property.
  if (r >= 0) r = sd_bus_message_append(m, "a{sa{sv}}", 1, "org.bluez.Adapter1", 1, "Powered", "b", 1);
  if (r >= 0) r = sd_bus_message_close_container(m);
  return r;
}

// sd-bus keeps the org.freedesktop.DBus interfaces for itself: the object
// manager is answered by hand.
int root_object(sd_bus_message* call, void* userdata, sd_bus_error*) {
  // Returning 0 tells sd-bus the message was not handled here, so it goes on looking for another
  // handler; the 1 at the end marks it as answered.
  if (!sd_bus_message_is_method_call(call, "org.freedesktop.DBus.ObjectManager", "GetManagedObjects")) return 0;
  auto* s = static_cast<FakeBluezState*>(userdata);
  sd_bus_message* reply = nullptr;
  int r = sd_bus_message_new_method_return(call, &reply);
  // Held until the reply is sent, so adapter and devices come from one consistent state.
  std::lock_guard lock(s->mutex);
  if (r >= 0) r = sd_bus_message_open_container(reply, 'a', "{oa{sa{sv}}}");
  if (r >= 0 && s->adapter) r = append_adapter(reply);
  for (size_t i = 0; i < s->devices.size() && r >= 0; ++i) r = append_device(reply, s->devices[i]);
  if (r >= 0) r = sd_bus_message_close_container(reply);
  // With a null bus, sd-bus sends on the connection the message belongs to.
  if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
  sd_bus_message_unref(reply);
  return r < 0 ? r : 1;
}

int profile_call(sd_bus_message* m, void* userdata, sd_bus_error* error) {
  auto* s = static_cast<FakeBluezState*>(userdata);
  const char* uuid = nullptr;
  int r = sd_bus_message_read(m, "s", &uuid);
  if (r < 0) return r;
  const std::string method = sd_bus_message_get_member(m);
  {
    std::lock_guard lock(s->mutex);
    // The call is recorded before the failure check, so calls answered with an error show up in
    // `calls` too. The strings read from the message are copied, since they point into it and do
    // not outlive it.
    s->calls.push_back({sd_bus_message_get_path(m), method, uuid, std::chrono::steady_clock::now()});
    if (method == s->fail_method) return sd_bus_error_set(error, "org.bluez.Error.Failed", "Operation failed");
  }
  return sd_bus_reply_method_return(m, "");
}

// Both methods share one handler, which tells them apart by the message's member name.
const sd_bus_vtable kDeviceVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("DisconnectProfile", "s", "", profile_call, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("ConnectProfile", "s", "", profile_call, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END};

}  // namespace

Result<std::unique_ptr<FakeBluez>> FakeBluez::start(const std::string& bus_address,
                                                    std::shared_ptr<FakeBluezState> state, bool answer) {
  std::unique_ptr<FakeBluez> bluez(new FakeBluez);
  bluez->state_ = std::move(state);
  // The handlers keep this raw pointer, so the state must outlive the served bus. FakeBluez
  // declares `served_` after `state_`, and members are destroyed in reverse order, so the bus goes
  // first.
  void* userdata = bluez->state_.get();
  auto served = ServedBus::start(
      bus_address, "org.bluez",
      [userdata](sd_bus* bus) {
        int r = sd_bus_add_object(bus, nullptr, "/", root_object, userdata);
        // Every device object answers the profile calls.
        if (r >= 0)
          r = sd_bus_add_fallback_vtable(bus, nullptr, "/org/bluez/hci0", "org.bluez.Device1", kDeviceVtable,
                                         nullptr, userdata);
        return r;
      },
      answer);
  if (!served) return served.error();
  bluez->served_ = std::move(*served);
  return bluez;
}

}  // namespace ondara::test
