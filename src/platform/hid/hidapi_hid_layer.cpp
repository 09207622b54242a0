/*
 * Lists, describes and opens HID nodes through hidapi and sysfs. Enumeration turns hidapi's list
 * into one entry per node and takes the HID name, and from it the bus, from the node's sysfs link.
 * Descriptors are read from sysfs by the same node name, without opening the device. An opened
 * device is a set of closures sharing one handle, one mutex and one open flag, so its calls run
 * one after another and fail once it is closed.
 */
#include "platform/hid/hidapi_hid_layer.h"

#include <hidapi/hidapi.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>

namespace ondara::platform {
namespace fs = std::filesystem;
namespace {

// Encodes wide text as UTF-8, taking each wchar_t as a whole code point. 0xE9 gives C3 A9: 0xE9 >>
// 6 is 3, added to 0xC0, and the low six bits 0x29 are added to 0x80. Surrogates and values from
// 0x110000 up become the replacement character; null gives an empty string.
std::string narrow(const wchar_t* w) {
  std::string out;
  if (!w) return out;
  for (; *w; ++w) {
    const auto c = static_cast<uint32_t>(*w);
    if (c < 0x80) {
      out += char(c);
    } else if (c < 0x800) {
      out += char(0xC0 | (c >> 6));
      out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000 && (c < 0xD800 || c > 0xDFFF)) {
      out += char(0xE0 | (c >> 12));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    } else if (c >= 0x10000 && c < 0x110000) {
      out += char(0xF0 | (c >> 18));
      out += char(0x80 | ((c >> 12) & 0x3F));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    } else {
      out += "\xEF\xBF\xBD";
    }
  }
  return out;
}

// "/dev/hidraw3" -> the HID device folder's name ("0005:054C:0E80.0001").
std::string hid_name_of(const fs::path& sys_root, const std::string& path) {
  std::error_code ec;
  // Only the link's text is needed, so its target is not visited. With the error code a missing
  // link gives an empty name instead of an exception.
  const auto target = fs::read_symlink(sys_root / "class/hidraw" / fs::path(path).filename() / "device", ec);
  return ec ? std::string() : target.filename().string();
}

// The name's first four characters are the bus in hex: "0005:054C:0E80.0001" gives 5. A short
// name, or one that does not start with a number, falls back to hidapi's own bus type, and to 0
// when that is neither Bluetooth nor USB.
uint16_t bus_of(const std::string& hid_name, hid_bus_type fallback) {
  if (hid_name.size() >= 4) {
    try {
      return static_cast<uint16_t>(std::stoul(hid_name.substr(0, 4), nullptr, 16));
    } catch (...) {
    }
  }
  return fallback == HID_API_BUS_BLUETOOTH ? 0x0005 : fallback == HID_API_BUS_USB ? 0x0003 : 0;
}

// Called with the device's mutex held, so that another call on the handle cannot replace the text
// first.
std::string last_error(hid_device* dev) {
  const std::string text = narrow(hid_error(dev));
  return text.empty() ? std::string("HID call failed") : text;
}

}  // namespace

HidLayer make_hidapi_hid_layer(fs::path sys_root) {
  static std::once_flag init;
  std::call_once(init, [] { hid_init(); });
  static std::mutex enumerate_mutex;  // hidapi's enumeration is not thread-safe

  HidLayer layer;
  layer.enumerate = [sys_root]() -> Result<std::vector<HidDeviceInfo>> {
    std::lock_guard lock(enumerate_mutex);
    // A null list can mean no devices as well as a failure, and errno tells them apart. It is
    // cleared first so that an older error is not taken for this call's; ENOENT counts as an empty
    // list.
    errno = 0;
    hid_device_info* list = hid_enumerate(0, 0);
    if (!list && errno != 0 && errno != ENOENT) return make_error(std::strerror(errno));
    std::vector<HidDeviceInfo> out;
    std::set<std::string> seen;  // one entry per collection usage: keep one per node
    for (auto* d = list; d; d = d->next) {
      if (!d->path || !seen.insert(d->path).second) continue;
      HidDeviceInfo info;
      info.path = d->path;
      info.hid_name = hid_name_of(sys_root, info.path);
      info.bus = bus_of(info.hid_name, d->bus_type);
      info.vendor = d->vendor_id;
      info.product = d->product_id;
      info.product_string = narrow(d->product_string);
      out.push_back(std::move(info));
    }
    // The entries own the strings read above, so the list is freed only after they were copied.
    hid_free_enumeration(list);
    return out;
  };
  layer.report_descriptor = [sys_root](const HidDeviceInfo& info) -> Result<std::vector<uint8_t>> {
    const fs::path file = sys_root / "class/hidraw" / fs::path(info.path).filename() / "device/report_descriptor";
    std::ifstream in(file, std::ios::binary);
    if (!in) return make_error("cannot read " + file.string());
    std::vector<uint8_t> bytes;
    char c;
    while (in.get(c)) {
      // Checked before the push: exactly 4096 bytes pass, and a further byte is an error rather
      // than a cut.
      if (bytes.size() == kMaxReportDescriptorBytes) return make_error("report descriptor too long");
      bytes.push_back(uint8_t(c));
    }
    return bytes;
  };
  layer.open = [](const std::string& path) -> Result<HidDevicePtr> {
    errno = 0;
    hid_device* raw = hid_open_path(path.c_str());
    if (!raw) return make_error(errno ? std::strerror(errno) : "cannot open " + path);
    // The closures for feature reports and reads each hold this handle, so hid_close runs when the
    // last of them is gone.
    auto handle = std::shared_ptr<hid_device>(raw, [](hid_device* d) { hid_close(d); });
    auto mutex = std::make_shared<std::mutex>();  // guards close against a call in progress
    auto open = std::make_shared<bool>(true);
    auto dev = std::make_shared<HidDevice>();
    dev->get_feature = [handle, mutex, open](std::vector<uint8_t>& buf) -> Result<size_t> {
      std::lock_guard lock(*mutex);
      if (!*open) return make_error("device closed");
      const int n = hid_get_feature_report(handle.get(), buf.data(), buf.size());
      if (n < 0) return make_error(last_error(handle.get()));
      return size_t(n);
    };
    dev->set_feature = [handle, mutex, open](const std::vector<uint8_t>& buf) -> Result<void> {
      std::lock_guard lock(*mutex);
      if (!*open) return make_error("device closed");
      if (hid_send_feature_report(handle.get(), buf.data(), buf.size()) < 0) return make_error(last_error(handle.get()));
      return {};
    };
    dev->read = [handle, mutex, open](uint8_t* data, size_t capacity, int timeout_ms) -> Result<size_t> {
      std::lock_guard lock(*mutex);
      if (!*open) return make_error("device closed");
      // Asks for at most 1024 bytes even if the caller's buffer is larger. The mutex is held for
      // the whole wait, so a close from another thread blocks until this read returns.
      const int n = hid_read_timeout(handle.get(), data, std::min(capacity, kMaxReportBytes), timeout_ms);
      if (n < 0) return make_error(last_error(handle.get()));
      return size_t(n);
    };
    // Only ends the use of the handle: later calls see the flag and fail before they reach hidapi.
    dev->close = [mutex, open] {
      std::lock_guard lock(*mutex);
      *open = false;
    };
    return dev;
  };
  return layer;
}

}  // namespace ondara::platform
