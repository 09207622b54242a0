// A scripted head tracker through /dev/uhid, for the VM test: a Bluetooth
// HID device of vendor 054C carrying the tracker's collection, answering
// GET_REPORT 2 with the marker and recording SET_REPORT, and, once feature
// report 1 switched its events on and while its hidraw node is open, playing
// input report 3 every 10 ms.
//
//   ondara-uhid-tracker NAME COMMANDS_FIFO MARKS_FILE
//
// Commands, one a line on the fifo (angles in degrees):
//   hold DEG N         hold DEG; after N packets mark "held DEG"
//   ramp DPS N         turn at DPS for N packets, then pause and mark
//                      "ramp-end ANGLE"
//   resume N           play the held angle again; after N packets "resumed"
//   noise SD N         hold with gaussian noise of SD; after N "noise-done"
//   destroy            UHID_DESTROY, mark "destroyed after N packets"
// Marks also record the device's life: "opened", "get-report N",
// "set-report BYTES", "packets N" every 100 packets.
#include <fcntl.h>
#include <linux/uhid.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <sstream>
#include <string>

#include "support/head_tracker_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr float kRad = 3.14159265f / 180.0f;

struct Tracker {
  int uhid = -1;
  FILE* marks = nullptr;
  bool open = false, paused = false;
  bool reporting = false;  // feature report 1 switched the events on
  float angle = 0.0f, rate = 0.0f, noise = 0.0f;
  int remaining = -1;  // packets until the current command's mark
  std::string pending_mark;
  long packets = 0;
  std::mt19937 random{7};

  void mark(const std::string& text) {
    std::fprintf(marks, "%s\n", text.c_str());
    std::fflush(marks);
  }
  bool send(const uhid_event& ev) { return ::write(uhid, &ev, sizeof ev) == static_cast<ssize_t>(sizeof ev); }

  bool create(const std::string& name) {
    uhid_event ev{};
    ev.type = UHID_CREATE2;
    std::snprintf(reinterpret_cast<char*>(ev.u.create2.name), sizeof ev.u.create2.name, "%s", name.c_str());
    const auto d = ondara::test::tracker_descriptor();
    std::memcpy(ev.u.create2.rd_data, d.data(), d.size());
    ev.u.create2.rd_size = static_cast<uint16_t>(d.size());
    ev.u.create2.bus = 0x05;  // Bluetooth
    ev.u.create2.vendor = 0x054C;
    ev.u.create2.product = 0x0E80;
    return send(ev);
  }

  void answer_get_report(const uhid_event& in) {
    uhid_event ev{};
    ev.type = UHID_GET_REPORT_REPLY;
    ev.u.get_report_reply.id = in.u.get_report.id;
    mark("get-report " + std::to_string(in.u.get_report.rnum));
    if (in.u.get_report.rnum == 2) {
      const auto r = ondara::test::identification_report();
      std::memcpy(ev.u.get_report_reply.data, r.data(), r.size());
      ev.u.get_report_reply.size = static_cast<uint16_t>(r.size());
    } else {
      ev.u.get_report_reply.err = EIO;
    }
    send(ev);
  }

  void answer_set_report(const uhid_event& in) {
    std::string bytes;
    char hex[4];
    for (uint16_t i = 0; i < in.u.set_report.size && i < 64; ++i) {
      std::snprintf(hex, sizeof hex, "%s%02x", i ? " " : "", in.u.set_report.data[i]);
      bytes += hex;
    }
    mark("set-report " + bytes);
    if (in.u.set_report.rnum == 1 && in.u.set_report.size > 1) reporting = in.u.set_report.data[1] != 0;
    uhid_event ev{};
    ev.type = UHID_SET_REPORT_REPLY;
    ev.u.set_report_reply.id = in.u.set_report.id;
    send(ev);
  }

  void read_uhid() {
    uhid_event ev{};
    if (::read(uhid, &ev, sizeof ev) <= 0) return;
    if (ev.type == UHID_OPEN) open = true, mark("opened");
    if (ev.type == UHID_CLOSE) open = false, mark("closed");
    if (ev.type == UHID_GET_REPORT) answer_get_report(ev);
    if (ev.type == UHID_SET_REPORT) answer_set_report(ev);
  }

  void command(const std::string& line) {
    std::istringstream in(line);
    std::string verb;
    in >> verb;
    if (verb == "hold") {
      in >> angle >> remaining;
      rate = noise = 0.0f;
      pending_mark = "held " + std::to_string(angle);
    } else if (verb == "ramp") {
      in >> rate >> remaining;
      pending_mark = "ramp-end";
    } else if (verb == "resume") {
      in >> remaining;
      rate = 0.0f, paused = false;
      pending_mark = "resumed";
    } else if (verb == "noise") {
      in >> noise >> remaining;
      pending_mark = "noise-done";
    } else if (verb == "destroy") {
      uhid_event ev{};
      ev.type = UHID_DESTROY;
      send(ev);
      mark("destroyed after " + std::to_string(packets) + " packets");
    }
  }

  void play() {
    angle += rate * 0.01f;
    float yaw = angle;
    if (noise > 0.0f) yaw += std::normal_distribution<float>(0.0f, noise)(random);
    const auto report = ondara::test::tracker_report(0.0f, 0.0f, yaw * kRad, 0.0f, 0.0f, rate * kRad);
    uhid_event ev{};
    ev.type = UHID_INPUT2;
    std::memcpy(ev.u.input2.data, report.data(), report.size());
    ev.u.input2.size = static_cast<uint16_t>(report.size());
    send(ev);
    if (++packets % 100 == 0) mark("packets " + std::to_string(packets));
    if (remaining > 0 && --remaining == 0) {
      if (pending_mark == "ramp-end") {
        paused = true;
        char text[64];
        std::snprintf(text, sizeof text, "ramp-end %.3f", angle);
        mark(text);
        rate = 0.0f;
      } else {
        mark(pending_mark);
      }
      noise = 0.0f;
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: ondara-uhid-tracker NAME COMMANDS_FIFO MARKS_FILE\n");
    return 2;
  }
  Tracker t;
  t.uhid = ::open("/dev/uhid", O_RDWR | O_CLOEXEC);
  const int commands = ::open(argv[2], O_RDWR | O_NONBLOCK | O_CLOEXEC);  // RDWR: no EOF when writers go
  t.marks = std::fopen(argv[3], "a");
  if (t.uhid < 0 || commands < 0 || !t.marks || !t.create(argv[1])) {
    std::perror("ondara-uhid-tracker");
    return 1;
  }
  auto next = Clock::now();
  std::string line;
  for (;;) {
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
    pollfd fds[2] = {{t.uhid, POLLIN, 0}, {commands, POLLIN, 0}};
    ::poll(fds, 2, static_cast<int>(std::max<long>(0, wait)));
    if (fds[0].revents & POLLIN) t.read_uhid();
    if (fds[1].revents & POLLIN) {
      char buffer[256];
      const ssize_t n = ::read(commands, buffer, sizeof buffer);
      for (ssize_t i = 0; i < n; ++i) {
        if (buffer[i] != '\n') {
          line += buffer[i];
          continue;
        }
        t.command(line);
        if (line == "destroy") return 0;
        line.clear();
      }
    }
    const auto now = Clock::now();
    if (now >= next) {
      // A device that was held up does not send the missed packets at once.
      next = std::max(next + std::chrono::milliseconds(10), now - std::chrono::milliseconds(20));
      if (t.open && t.reporting && !t.paused) t.play();
    }
  }
}
