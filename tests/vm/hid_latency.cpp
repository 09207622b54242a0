// The HID path's latency in the VM: from a report written to /dev/uhid to
// its arrival through the program's HID layer (hidapi on hidraw, the same
// 100 ms read slices the tracker thread uses). A writer thread sends the
// tracker's input report every 10 ms; the reading thread notes each one's
// arrival. Prints "hid-latency p50 X us p99 Y us over N reports".
//
//   ondara-hid-latency [REPORTS]
#include <fcntl.h>
#include <linux/uhid.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/hid/hidapi_hid_layer.h"
#include "support/head_tracker_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kName = "ondara latency probe";

bool write_event(int fd, const uhid_event& ev) { return ::write(fd, &ev, sizeof ev) == static_cast<ssize_t>(sizeof ev); }

}  // namespace

int main(int argc, char** argv) {
  const size_t reports = argc > 1 ? std::stoul(argv[1]) : 500;
  const int uhid = ::open("/dev/uhid", O_RDWR | O_CLOEXEC);
  if (uhid < 0) return std::perror("/dev/uhid"), 1;
  uhid_event create{};
  create.type = UHID_CREATE2;
  std::snprintf(reinterpret_cast<char*>(create.u.create2.name), sizeof create.u.create2.name, "%s", kName);
  const auto descriptor = ondara::test::tracker_descriptor();
  std::memcpy(create.u.create2.rd_data, descriptor.data(), descriptor.size());
  create.u.create2.rd_size = static_cast<uint16_t>(descriptor.size());
  create.u.create2.bus = 0x03;
  create.u.create2.vendor = 0x1209;
  create.u.create2.product = 0x0001;
  if (!write_event(uhid, create)) return std::perror("UHID_CREATE2"), 1;

  // The node appears once the kernel has bound the device.
  const auto layer = ondara::platform::make_hidapi_hid_layer();
  ondara::platform::HidDevicePtr device;
  for (int i = 0; i < 500 && !device; ++i) {
    if (auto list = layer.enumerate())
      for (const auto& info : *list)
        if (info.product_string == kName)
          if (auto opened = layer.open(info.path)) device = *opened;
    if (!device) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!device) return std::fprintf(stderr, "no hidraw node for the probe\n"), 1;

  // Nanoseconds on the steady clock; the reading thread reads what the
  // writer stored before the report went out.
  std::vector<std::atomic<int64_t>> sent(reports);
  std::vector<int64_t> arrived(reports, 0);
  const auto ns = [](Clock::time_point t) { return int64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count()); };
  std::atomic<bool> done{false};
  std::thread writer([&] {
    auto next = Clock::now();
    for (size_t i = 0; i < reports && !done; ++i) {
      std::this_thread::sleep_until(next += std::chrono::milliseconds(10));
      // The sequence number rides in the first rotation component.
      auto report = ondara::test::tracker_report(0.0f, 0.0f, 0.0f);
      report[1] = uint8_t(i & 0xFF), report[2] = uint8_t(i >> 8);
      uhid_event ev{};
      ev.type = UHID_INPUT2;
      std::memcpy(ev.u.input2.data, report.data(), report.size());
      ev.u.input2.size = static_cast<uint16_t>(report.size());
      sent[i] = ns(Clock::now());
      write_event(uhid, ev);
    }
  });
  // uhid needs its events read (UHID_OPEN and the like) for the device to work.
  std::thread events([&] {
    uhid_event ev{};
    while (!done) {
      pollfd p{uhid, POLLIN, 0};
      if (::poll(&p, 1, 50) > 0 && ::read(uhid, &ev, sizeof ev) <= 0) break;
    }
  });
  size_t received = 0;
  uint8_t buffer[64];
  while (received < reports) {
    auto got = device->read(buffer, sizeof buffer, 100);
    const int64_t now = ns(Clock::now());
    if (!got) break;
    if (*got < 3) continue;
    const size_t seq = buffer[1] | (size_t(buffer[2]) << 8);
    if (seq < reports) arrived[seq] = now, ++received;
  }
  done = true;
  writer.join();
  events.join();
  uhid_event destroy{};
  destroy.type = UHID_DESTROY;
  write_event(uhid, destroy);
  ::close(uhid);

  std::vector<double> micros;
  for (size_t i = 0; i < reports; ++i)
    if (arrived[i] > sent[i]) micros.push_back(double(arrived[i] - sent[i]) / 1000.0);
  if (micros.empty()) return std::fprintf(stderr, "no reports arrived\n"), 1;
  std::sort(micros.begin(), micros.end());
  const auto at = [&](double q) { return micros[std::min(micros.size() - 1, size_t(q * double(micros.size())))]; };
  std::printf("hid-latency p50 %.0f us p99 %.0f us over %zu reports\n", at(0.50), at(0.99), micros.size());
  return 0;
}
