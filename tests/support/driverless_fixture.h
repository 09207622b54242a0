#pragma once
// A private PulseAudio server with "speakers" (the default) and "headset",
// an engine with the real capture layer bound to it, and what the capture
// tests look at: the applications' streams, the private sinks, the driverless
// log, applications started from capture_test_app (tests/integration/capture)
// and recordings of a source into a file.
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio/engine/audio_engine.h"
#include "platform/capture/capture_layer.h"
#include "support/pulse_server.h"

namespace ondara::test {

using namespace std::chrono_literals;

// Stereo interleaved, `left` and `right` the channels' amplitudes; `phase`
// keeps exact zeros out of the samples.
std::vector<float> stereo_sine(double hz, double left, double right, double phase = 0.3,
                               size_t frames = 48000);

// Waits (polling, bounded) until `done` holds.
template <typename F>
bool eventually(F done, std::chrono::milliseconds within = 5000ms) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

// Driverless log lines holding `text`.
size_t lines_containing(const std::string& text);
// Driverless log lines whose message (after the "[   2.047] " stamp) is
// exactly `message`.
size_t lines_saying(const std::string& message);

// One of capture_test_app's applications; its standard input stays open
// until it is destroyed (a tree then ends with its children).
struct TestApp {
  pid_t pid = -1;
  int input = -1;
  TestApp() = default;
  TestApp(const TestApp&) = delete;
  TestApp& operator=(const TestApp&) = delete;
  ~TestApp();
  void say(const std::string& line) const;
};
Result<std::unique_ptr<TestApp>> start_test_app(const std::vector<std::string>& args);

// parec into a file until stopped: float32 stereo at 48 kHz.
struct Recording {
  pid_t pid = -1;
  std::string path;
  ~Recording();
  size_t frames() const;
  // Ends parec and answers what it wrote.
  std::vector<float> stop();
};
Result<std::unique_ptr<Recording>> start_recording(const PulseServer& server,
                                                   const std::string& source,
                                                   const std::string& path);

// Least-squares fit of sines at `freqs` (any phase) to one channel: each
// frequency's amplitude and the root mean square of what is left.
struct SineFit {
  std::vector<double> amplitudes;
  double residual = 0.0;
};
SineFit fit_sines(const std::vector<float>& x, const std::vector<double>& freqs, double rate);

// How long a tone of `hz` takes to be back at `level` on `source` after
// `leave` runs: `source` is recorded, `leave` is called once the recording
// runs, and the answer is the time from the frame recorded by then to the
// first 10 ms slice of the left channel whose tone is within 1 dB of
// `level` and from which on the median slice is too. None when it never is
// within 1.5 s. The recording's own lag counts towards the answer.
std::optional<double> recovery_ms(const PulseServer& server, const std::string& source, double hz,
                                  double level, const std::function<void()>& leave);

struct DriverlessPulse : PulseServerTest {
  std::shared_ptr<const platform::CaptureLayer> capture;
  std::shared_ptr<AudioEngine> audio;
  std::optional<std::string> saved_state_home;

  void SetUp() override;
  void TearDown() override;

  // The applications' streams (the engine's own output stream left out).
  std::vector<platform::PlayingStream> playing();
  std::string describe();
  // Moves a playing stream to `sink` and waits until it plays there. WirePlumber
  // now and then leaves a stream where it is when moved onto a sink it has
  // only just made, so the move is repeated every second, five times at most.
  bool move_until_playing_on(uint32_t stream, const std::string& sink);
  // Exactly `count` application streams, all on sinks named `prefix`….
  bool all_on(const std::string& prefix, size_t count);
  bool private_sinks_left();
};

}  // namespace ondara::test
