/*
 * Stands in for HID hardware in memory. SimulatedHid holds the devices, and the layer's closures
 * find them by path; an opened handle then works on the shared device itself. Tests push reports,
 * which read() takes in order, and inspect the feature reports sent. The list and each device have
 * their own mutex, and a look-up releases the list's before the device's is taken.
 */
#include "platform/hid/simulated_hid_layer.h"

#include <algorithm>
#include <cstring>

namespace ondara::platform {

// The report is queued under the mutex, so a reader cannot miss it between checking the queue and
// going to sleep.
void SimulatedHidDevice::push_report(std::vector<uint8_t> report) {
  {
    std::lock_guard lock(mutex);
    reports.push_back(std::move(report));
  }
  arrived.notify_all();
}

// Affects every handle on the device and wakes waiting reads, which then fail even if reports are
// still queued.
void SimulatedHidDevice::unplug() {
  {
    std::lock_guard lock(mutex);
    unplugged = true;
  }
  arrived.notify_all();
}

std::vector<std::vector<uint8_t>> SimulatedHidDevice::sent_features() {
  std::lock_guard lock(mutex);
  return sent;
}

// Counts the successful opens so far; closing a handle does not lower it.
int SimulatedHidDevice::open_count() {
  std::lock_guard lock(mutex);
  return opens;
}

std::shared_ptr<SimulatedHidDevice> SimulatedHid::add(HidDeviceInfo info, std::vector<uint8_t> descriptor) {
  auto d = std::make_shared<SimulatedHidDevice>();
  d->info = std::move(info);
  d->descriptor = std::move(descriptor);
  std::lock_guard lock(mutex);
  devices.push_back(d);
  return d;
}

// Only hides the device from enumeration and look-up. Handles already open share ownership of it
// and keep working; unplug() is what makes them fail.
void SimulatedHid::remove(const std::string& path) {
  std::lock_guard lock(mutex);
  std::erase_if(devices, [&](const auto& d) { return d->info.path == path; });
}

HidLayer make_simulated_hid_layer(std::shared_ptr<SimulatedHid> hid) {
  HidLayer layer;
  auto find = [hid](const std::string& path) -> std::shared_ptr<SimulatedHidDevice> {
    std::lock_guard lock(hid->mutex);
    for (const auto& d : hid->devices)
      if (d->info.path == path) return d;
    return nullptr;
  };
  layer.enumerate = [hid]() -> Result<std::vector<HidDeviceInfo>> {
    std::lock_guard lock(hid->mutex);
    std::vector<HidDeviceInfo> out;
    for (const auto& d : hid->devices) out.push_back(d->info);
    return out;
  };
  layer.report_descriptor = [find](const HidDeviceInfo& info) -> Result<std::vector<uint8_t>> {
    auto d = find(info.path);
    if (!d) return make_error("No such device");
    return d->descriptor;
  };
  layer.open = [find](const std::string& path) -> Result<HidDevicePtr> {
    auto d = find(path);
    if (!d) return make_error("No such file or directory");
    if (d->open_error) return make_error(*d->open_error);
    {
      std::lock_guard lock(d->mutex);
      ++d->opens;
    }
    // One flag per open, so closing one handle leaves the others on the same device usable.
    auto closed = std::make_shared<std::atomic<bool>>(false);
    auto dev = std::make_shared<HidDevice>();
    dev->get_feature = [d, closed](std::vector<uint8_t>& buf) -> Result<size_t> {
      std::lock_guard lock(d->mutex);
      if (*closed || d->unplugged || d->fail_get_feature || buf.empty()) return make_error("Broken pipe");
      auto it = d->features.find(buf[0]);
      if (it == d->features.end()) return make_error("Broken pipe");
      // Copies what fits and answers that length, leaving the buffer's size alone: a 64-byte
      // buffer and a stored report of 41 bytes give 41. The copy starts at buf[0], so the stored
      // bytes must begin with the report id.
      const size_t n = std::min(buf.size(), it->second.size());
      std::copy_n(it->second.begin(), n, buf.begin());
      return n;
    };
    dev->set_feature = [d, closed](const std::vector<uint8_t>& buf) -> Result<void> {
      std::lock_guard lock(d->mutex);
      if (*closed || d->unplugged) return make_error("Broken pipe");
      // Only recorded for sent_features(); what get_feature answers does not change.
      d->sent.push_back(buf);
      return {};
    };
    dev->read = [d, closed](uint8_t* data, size_t capacity, int timeout_ms) -> Result<size_t> {
      std::unique_lock lock(d->mutex);
      d->arrived.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                          [&] { return *closed || d->unplugged || !d->reports.empty(); });
      if (*closed || d->unplugged) return make_error("No such device");
      // The wait ran out with nothing queued, which is no error.
      if (d->reports.empty()) return size_t{0};
      auto report = std::move(d->reports.front());
      d->reports.pop_front();
      // A report longer than `capacity` is cut, and its rest is dropped with it, not kept for the
      // next read.
      const size_t n = std::min(capacity, report.size());
      std::memcpy(data, report.data(), n);
      return n;
    };
    dev->close = [closed] { *closed = true; };
    return dev;
  };
  return layer;
}

}  // namespace ondara::platform
