/*
 * Fills a TrackerSystem with the real HID and Bluetooth layers, the wall clock and a thread sleep,
 * for callers that take these as parameters.
 */
#include <thread>

#include "head/find_tracker.h"
#include "platform/bluetooth/bluez_layer.h"
#include "platform/hid/hidapi_hid_layer.h"

namespace ondara::head {

TrackerSystem real_tracker_system() {
  TrackerSystem s;
  s.hid = platform::make_hidapi_hid_layer();
  s.bluetooth = platform::make_bluez_layer();
  s.now_seconds = [] {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    // Whole seconds; a clock set before 1970 gives 0.
    return std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(since).count());
  };
  s.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  return s;
}

}  // namespace ondara::head
