// Small applications that play through the default sink of the server in
// PULSE_SERVER, as the capture tests need them:
//
//   tree FREQ AMP CHILD_FREQ  plays a sine; each line "child" on standard
//                             input starts a child process playing CHILD_FREQ
//   play FREQ AMP             plays a sine (the tree's child)
//   pinned FREQ AMP           plays a sine on a stream the server may not move
//   replay SOURCE             records SOURCE and plays what it hears at half level
//   clicks PERIOD_MS          two streams in lockstep, a click every PERIOD_MS:
//                             +0.5 on one that counts as this process's, -0.5
//                             on one whose process id reads 0
//
// Sines are computed in double and repeat every second exactly, so a test can
// fit them sample for sample.
#include <pulse/error.h>
#include <pulse/mainloop.h>
#include <pulse/stream.h>
#include <pulse/simple.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t kRate = 48000;
constexpr size_t kChunk = 480;  // 10 ms

pa_simple* open_stream(pa_stream_direction_t direction, const char* device, const char* name) {
  pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, kRate, 2};
  pa_buffer_attr attr;
  std::memset(&attr, 0xff, sizeof attr);
  const uint32_t bytes = static_cast<uint32_t>(kChunk * 2 * sizeof(float));
  if (direction == PA_STREAM_PLAYBACK) {
    attr.tlength = 4 * bytes;
    attr.minreq = bytes;
  } else {
    attr.fragsize = bytes;
  }
  int error = 0;
  pa_simple* s = pa_simple_new(nullptr, "capture-test-app", direction, device, name, &spec,
                               nullptr, &attr, &error);
  if (!s) {
    std::fprintf(stderr, "capture-test-app: %s\n", pa_strerror(error));
    std::exit(2);
  }
  return s;
}

std::vector<float> sine_second(double freq, double amplitude);

[[noreturn]] void play_sine(double freq, double amplitude) {
  pa_simple* out = open_stream(PA_STREAM_PLAYBACK, nullptr, "sine");
  const std::vector<float> second = sine_second(freq, amplitude);
  for (size_t at = 0;; at = (at + kChunk) % kRate) {
    if (pa_simple_write(out, second.data() + 2 * at, kChunk * 2 * sizeof(float), nullptr) < 0) {
      std::exit(3);
    }
  }
}

// The sine of one second, interleaved stereo.
std::vector<float> sine_second(double freq, double amplitude) {
  std::vector<float> second(kRate * 2);
  for (size_t i = 0; i < kRate; ++i) {
    const float v = static_cast<float>(
        amplitude * std::sin(2.0 * M_PI * freq * static_cast<double>(i) / kRate));
    second[2 * i] = v;
    second[2 * i + 1] = v;
  }
  return second;
}

struct Pinned {
  std::vector<float> second;
  size_t at = 0;  // frame
};

void write_pinned(pa_stream* stream, size_t bytes, void* userdata) {
  auto* p = static_cast<Pinned*>(userdata);
  std::vector<float> out(bytes / sizeof(float));
  for (size_t i = 0; i + 1 < out.size(); i += 2, p->at = (p->at + 1) % kRate) {
    out[i] = p->second[2 * p->at];
    out[i + 1] = p->second[2 * p->at + 1];
  }
  pa_stream_write(stream, out.data(), out.size() * sizeof(float), nullptr, 0, PA_SEEK_RELATIVE);
}

// The simple API offers no stream flags: a main loop of its own.
int pinned(double freq, double amplitude) {
  Pinned data{sine_second(freq, amplitude)};
  pa_mainloop* loop = pa_mainloop_new();
  pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "capture-test-app");
  if (pa_context_connect(context, nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0) return 2;
  while (pa_context_get_state(context) != PA_CONTEXT_READY) {
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context)) || pa_mainloop_iterate(loop, 1, nullptr) < 0) {
      return 2;
    }
  }
  const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, kRate, 2};
  pa_stream* stream = pa_stream_new(context, "pinned", &spec, nullptr);
  pa_stream_set_write_callback(stream, write_pinned, &data);
  pa_buffer_attr attr;
  std::memset(&attr, 0xff, sizeof attr);
  attr.tlength = static_cast<uint32_t>(4 * kChunk * 2 * sizeof(float));
  if (pa_stream_connect_playback(stream, nullptr, &attr, PA_STREAM_DONT_MOVE, nullptr, nullptr) <
      0) {
    return 2;
  }
  int ret = 0;
  pa_mainloop_run(loop, &ret);
  return 3;
}

int tree(const char* self, double freq, double amplitude, const char* child_freq) {
  std::thread([self, amplitude, child_freq] {
    const std::string amp = std::to_string(amplitude);
    std::string line;
    while (std::getline(std::cin, line)) {
      if (line != "child") continue;
      if (fork() == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        execl(self, self, "play", child_freq, amp.c_str(), static_cast<char*>(nullptr));
        _exit(127);
      }
    }
    // Standard input closed: the test is done with the tree.
    kill(0, SIGTERM);
    _exit(0);
  }).detach();
  play_sine(freq, amplitude);
}

int replay(const char* source) {
  pa_simple* in = open_stream(PA_STREAM_RECORD, source, "replay-in");
  pa_simple* out = open_stream(PA_STREAM_PLAYBACK, nullptr, "replay-out");
  std::vector<float> chunk(kChunk * 2);
  const size_t bytes = chunk.size() * sizeof(float);
  while (pa_simple_read(in, chunk.data(), bytes, nullptr) >= 0) {
    // At half the level, so what it hears of itself dies away.
    for (float& x : chunk) x *= 0.5f;
    if (pa_simple_write(out, chunk.data(), bytes, nullptr) < 0) return 3;
  }
  return 3;
}

int clicks(long period_ms) {
  pa_simple* captured = open_stream(PA_STREAM_PLAYBACK, nullptr, "clicks");
  setenv("PULSE_PROP", "application.process.id=0", 1);
  pa_simple* direct = open_stream(PA_STREAM_PLAYBACK, nullptr, "clicks-reference");
  const size_t period = static_cast<size_t>(period_ms) * kRate / 1000;
  std::vector<float> a(kChunk * 2), b(kChunk * 2);
  for (size_t at = 0;; at += kChunk) {
    for (size_t i = 0; i < kChunk; ++i) {
      // A click is 48 frames (1 ms) long.
      const bool click = (at + i) % period < 48;
      a[2 * i] = a[2 * i + 1] = click ? 0.5f : 0.0f;
      b[2 * i] = b[2 * i + 1] = click ? -0.5f : 0.0f;
    }
    const size_t bytes = a.size() * sizeof(float);
    if (pa_simple_write(captured, a.data(), bytes, nullptr) < 0 ||
        pa_simple_write(direct, b.data(), bytes, nullptr) < 0) {
      return 3;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "tree" && argc == 5) {
    setpgid(0, 0);
    return tree(argv[0], std::atof(argv[2]), std::atof(argv[3]), argv[4]);
  }
  if (mode == "play" && argc == 4) play_sine(std::atof(argv[2]), std::atof(argv[3]));
  if (mode == "pinned" && argc == 4) return pinned(std::atof(argv[2]), std::atof(argv[3]));
  if (mode == "replay" && argc == 3) return replay(argv[2]);
  if (mode == "clicks" && argc == 3) return clicks(std::atol(argv[2]));
  std::fprintf(stderr, "usage: capture-test-app tree|play|replay|clicks ...\n");
  return 1;
}
