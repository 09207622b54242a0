/*
 * Supplies tones, child players, recordings and level measurements for tests of capture on a
 * private PulseAudio server. Recordings go through parec into a raw file of 48 kHz stereo floats,
 * whose growing size serves as the clock while a test waits. Sine fitting then turns the samples
 * into amplitudes. SetUp builds the sinks, the capture layer and the engine in that order, and
 * TearDown lets go of the engine before the server is taken down.
 */
#include "support/driverless_fixture.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "capture/capture_journal.h"
#include "capture/driverless_log.h"
#include "platform/capture/pulse_capture_layer.h"
#include "support/child_process.h"
#include "support/signal.h"
#include "undo/undo_journal.h"
#include "util/paths.h"

namespace ondara::test {

// Samples are interleaved, so frame i sits at 2i and 2i + 1. Both channels share one phase and
// differ in gain alone.
std::vector<float> stereo_sine(double hz, double left, double right, double phase,
                               size_t frames) {
  std::vector<float> out(frames * 2);
  for (size_t i = 0; i < frames; ++i) {
    const double v = std::sin(2.0 * kPi * hz * static_cast<double>(i) / 48000.0 + phase);
    out[2 * i] = static_cast<float>(left * v);
    out[2 * i + 1] = static_cast<float>(right * v);
  }
  return out;
}

size_t lines_containing(const std::string& text) {
  size_t n = 0;
  // The comparison adds 0 or 1, so a line holding the text twice counts once.
  for (const auto& line : driverless_log_lines()) n += line.find(text) != std::string::npos;
  return n;
}

size_t lines_saying(const std::string& message) {
  size_t n = 0;
  for (const auto& line : driverless_log_lines()) {
    const auto stamp_end = line.find("] ");
    // Compares the whole message after the stamp. In "[x] ready" the stamp ends at 2 and the
    // comparison starts at 4, so "ready" matches but "read" does not. Lines without "] " are not
    // counted.
    n += stamp_end != std::string::npos && line.compare(stamp_end + 2, std::string::npos, message) == 0;
  }
  return n;
}

TestApp::~TestApp() {
  // Closing the pipe first gives the child end of file on its input before SIGTERM arrives.
  if (input >= 0) ::close(input);
  if (pid > 0) end_process(pid, 1000ms);
}

void TestApp::say(const std::string& line) const {
  const std::string text = line + "\n";
  // A short write fails the test too. The assertion returns from this method alone, so the calling
  // test carries on unless it checks for fatal failures.
  ASSERT_EQ(::write(input, text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

Result<std::unique_ptr<TestApp>> start_test_app(const std::vector<std::string>& args) {
  int fds[2];
  // Close-on-exec keeps the write end out of the child; a copy held there would stop it from
  // seeing end of file when the parent closes its own.
  if (::pipe2(fds, O_CLOEXEC) != 0) return make_error("pipe failed");
  auto pid = spawn_process(args, environment_without({}), fds[0], null_fd(), null_fd());
  ::close(fds[0]);
  if (!pid) {
    ::close(fds[1]);
    return pid.error();
  }
  auto app = std::make_unique<TestApp>();
  app->pid = *pid;
  app->input = fds[1];
  return app;
}

Recording::~Recording() {
  if (pid > 0) end_process(pid, 1000ms);
}

// One frame is 8 bytes, so 96,000 bytes are 12,000 frames and an incomplete last frame is dropped.
// A file whose size cannot be read counts as empty, which lets callers poll.
size_t Recording::frames() const {
  std::error_code error;
  const auto bytes = std::filesystem::file_size(path, error);
  return error ? 0 : bytes / (2 * sizeof(float));
}

std::vector<float> Recording::stop() {
  // The recorder must be gone before the file is sized and read, or it could grow in between.
  // Clearing the pid keeps the destructor from signalling a process already reaped.
  if (pid > 0) end_process(pid, 1000ms);
  pid = -1;
  std::vector<float> samples(frames() * 2);
  std::ifstream in(path, std::ios::binary);
  in.read(reinterpret_cast<char*>(samples.data()),
          static_cast<std::streamsize>(samples.size() * sizeof(float)));
  return samples;
}

Result<std::unique_ptr<Recording>> start_recording(const PulseServer& server,
                                                   const std::string& source,
                                                   const std::string& path) {
  const int out = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (out < 0) return make_error("cannot write " + path);
  auto pid = spawn_process({"parec", "--server=" + server.address(), "--device=" + source,
                            "--format=float32le", "--rate=48000", "--channels=2", "--raw",
                            "--latency-msec=20"},
                           environment_without({}), -1, out, null_fd());
  ::close(out);
  if (!pid) return pid.error();
  auto recording = std::make_unique<Recording>();
  recording->pid = *pid;
  recording->path = path;
  return recording;
}

// Least-squares fit of all the frequencies at once, so neighbouring tones do not inflate each
// other's amplitude. Each tone gets a sine and a cosine weight, which makes its unknown phase a
// linear problem. Column k of the matrix holds the right-hand side: two tones give four rows of
// five columns.
SineFit fit_sines(const std::vector<float>& x, const std::vector<double>& freqs, double rate) {
  // Normal equations over a sine and a cosine per frequency.
  const size_t k = freqs.size() * 2;
  std::vector<std::vector<double>> a(k, std::vector<double>(k + 1, 0.0));
  std::vector<double> basis(k);
  auto fill = [&](size_t n) {
    for (size_t f = 0; f < freqs.size(); ++f) {
      const double w = 2.0 * kPi * freqs[f] * static_cast<double>(n) / rate;
      basis[2 * f] = std::sin(w);
      basis[2 * f + 1] = std::cos(w);
    }
  };
  for (size_t n = 0; n < x.size(); ++n) {
    fill(n);
    for (size_t i = 0; i < k; ++i) {
      for (size_t j = 0; j < k; ++j) a[i][j] += basis[i] * basis[j];
      a[i][k] += basis[i] * x[n];
    }
  }
  for (size_t col = 0; col < k; ++col) {  // Gauss-Jordan, partial pivoting
    size_t pivot = col;
    for (size_t r = col + 1; r < k; ++r) {
      if (std::fabs(a[r][col]) > std::fabs(a[pivot][col])) pivot = r;
    }
    std::swap(a[col], a[pivot]);
    for (size_t r = 0; r < k; ++r) {
      // A zero pivot means the column carries no information, as with the sine of 0 Hz. It is
      // skipped here and its weight becomes 0 below, avoiding a division by zero.
      if (r == col || a[col][col] == 0.0) continue;
      const double m = a[r][col] / a[col][col];
      for (size_t c = col; c <= k; ++c) a[r][c] -= m * a[col][c];
    }
  }
  std::vector<double> coef(k);
  for (size_t i = 0; i < k; ++i) coef[i] = a[i][i] == 0.0 ? 0.0 : a[i][k] / a[i][i];
  SineFit fit;
  for (size_t f = 0; f < freqs.size(); ++f) {
    // Weights of 0.3 and 0.4 give an amplitude of 0.5, whatever the phase.
    fit.amplitudes.push_back(std::hypot(coef[2 * f], coef[2 * f + 1]));
  }
  double sum = 0.0;
  for (size_t n = 0; n < x.size(); ++n) {
    fill(n);
    double model = 0.0;
    for (size_t i = 0; i < k; ++i) model += coef[i] * basis[i];
    sum += (x[n] - model) * (x[n] - model);
  }
  // Root mean square of what the tones leave unexplained, such as noise, gaps or other
  // frequencies.
  fit.residual = x.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(x.size()));
  return fit;
}

namespace {

// The tone's level in one 10 ms slice, in dB against `level`.
double slice_db(const std::vector<float>& left, size_t at, double hz, double level) {
  // The caller must leave at least 480 samples from `at` onwards.
  const std::vector<float> slice(left.begin() + static_cast<std::ptrdiff_t>(at),
                                 left.begin() + static_cast<std::ptrdiff_t>(at + 480));
  // The floor keeps silence from handing to_db a zero.
  return to_db(std::max(fit_sines(slice, {hz}, 48000.0).amplitudes[0], 1e-9) / level);
}

}  // namespace

// Returns the time from just before `leave` runs until the tone is back at `level`, in steps of 10
// ms. Yields nothing when the recording fails, frames arrive too slowly or the level does not
// settle.
std::optional<double> recovery_ms(const PulseServer& server, const std::string& source, double hz,
                                  double level, const std::function<void()>& leave) {
  auto recording = start_recording(server, source, server.dir + "/recovery.raw");
  if (!recording) return std::nullopt;
  // Waits for 100 ms of audio, so the recorder is known to be running before the moment being
  // measured.
  if (!eventually([&] { return (*recording)->frames() >= 4800; })) return std::nullopt;
  const size_t from = (*recording)->frames();
  leave();
  if (!eventually([&] { return (*recording)->frames() >= from + 72000; })) return std::nullopt;
  const std::vector<float> left = deinterleave((*recording)->stop(), 2, 0);
  std::vector<double> db;
  // The 72,000 frames are 1.5 s, cut into 150 slices.
  for (size_t at = from; at + 480 <= from + 72000; at += 480) {
    db.push_back(slice_db(left, at, hz, level));
  }
  for (size_t i = 0; i < db.size(); ++i) {
    if (std::fabs(db[i]) > 1.0) continue;
    std::vector<double> rest(db.begin() + static_cast<std::ptrdiff_t>(i), db.end());
    std::nth_element(rest.begin(), rest.begin() + rest.size() / 2, rest.end());
    // A slice within 1 dB counts only if the median from it to the end is within 1 dB as well, so
    // a chance hit amid a disturbance is passed over while brief later dips are tolerated. Slice 7
    // gives 70 ms.
    if (std::fabs(rest[rest.size() / 2]) <= 1.0) return static_cast<double>(i) * 10.0;
  }
  return std::nullopt;
}

void DriverlessPulse::SetUp() {
  PulseServerTest::SetUp();
  // Stays empty when the variable was unset, which tells TearDown to remove it rather than restore
  // it.
  if (const char* home = std::getenv("XDG_STATE_HOME")) saved_state_home = home;
  ::setenv("XDG_STATE_HOME", (server->dir + "/state").c_str(), 1);
  ASSERT_TRUE(load_null_sink(*server, "speakers", "Speakers").ok());
  ASSERT_TRUE(load_null_sink(*server, "headset", "Headset").ok());
  ASSERT_TRUE(set_default_sink(*server, "speakers").ok());
  platform::PulseLayerOptions options;
  options.server = server->address();
  capture = std::make_shared<const platform::CaptureLayer>(
      platform::make_pulse_capture_layer(options));
  auto created = AudioEngine::create(layer);
  ASSERT_TRUE(created.ok()) << created.error_text();
  audio = *created;
  audio->capture_layer = capture;
  // Looks up the state directory after XDG_STATE_HOME has been pointed into the server's own
  // directory.
  audio->undo_journal = std::make_shared<UndoJournal>(app_state_dir().value(), GuardianLink{});
}

void DriverlessPulse::TearDown() {
  audio.reset();
  if (saved_state_home) {
    ::setenv("XDG_STATE_HOME", saved_state_home->c_str(), 1);
  } else {
    ::unsetenv("XDG_STATE_HOME");
  }
  PulseServerTest::TearDown();
}

// Leaves out this process's own streams; a stream without a pid is kept. A failed listing gives an
// empty result, the same as silence.
std::vector<platform::PlayingStream> DriverlessPulse::playing() {
  std::vector<platform::PlayingStream> apps;
  auto all = capture->list_playing();
  if (!all) return apps;
  for (auto& s : *all) {
    if (s.pid != capture->own_pid) apps.push_back(s);
  }
  return apps;
}

std::string DriverlessPulse::describe() {
  std::string t;
  auto all = capture->list_playing();
  if (!all) return all.error_text();
  for (auto& s : *all) {
    // Unlike playing(), this includes the process's own streams, and 0 stands for an unknown pid.
    t += std::to_string(s.pid.value_or(0)) + "/" + s.binary + "@" + s.sink +
         (s.corked ? "(corked) " : " ");
  }
  return t + "own " + std::to_string(capture->own_pid);
}

bool DriverlessPulse::move_until_playing_on(uint32_t stream, const std::string& sink) {
  auto playing_on = [&] {
    auto all = capture->list_playing();
    return all && std::any_of(all->begin(), all->end(), [&](const platform::PlayingStream& s) {
             return s.index == stream && s.sink == sink && !s.corked;
           });
  };
  // Repeats a move that was accepted but did not show within a second, up to five times. A refused
  // move ends the attempt at once, and a corked stream does not count as playing.
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (!capture->move_stream(stream, sink)) return false;
    if (eventually(playing_on, 1000ms)) return true;
  }
  return false;
}

bool DriverlessPulse::all_on(const std::string& prefix, size_t count) {
  auto streams = playing();
  size_t on = 0;
  for (const auto& s : streams) on += s.sink.starts_with(prefix);
  // Both counts must agree: with three streams, two of them on the prefix, asking for 2 fails
  // because one plays elsewhere.
  return on == count && streams.size() == count;
}

bool DriverlessPulse::private_sinks_left() {
  auto sinks = capture->list_sinks();
  // A failed listing also answers false, so false alone does not prove that the sinks are gone.
  if (!sinks) return false;
  for (const auto& sink : *sinks) {
    if (is_private_sink(sink.name)) return true;
  }
  return false;
}

}  // namespace ondara::test
