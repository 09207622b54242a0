#include "util/log.h"

#include <semaphore.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "util/threads.h"

namespace ondara {
namespace {

using Sink = std::function<void(std::string_view)>;

// Every line, from either queue, takes a number from one counter when it is
// queued; the logger writes strictly in that order, so lines of one thread keep
// their order whichever call queued them.
struct Entry {
  uint64_t seq;
  std::string text;
  bool continues = false;  // a piece of a long real-time line; the next entry goes on
};

// Bounded multi-producer queue of fixed-size slots (sequence-numbered ring):
// producers claim a slot with one compare-and-swap and never wait; the single
// consumer is the logger thread.
constexpr size_t kRtSlots = 256;

struct RtSlot {
  std::atomic<uint64_t> turn{0};
  uint64_t seq = 0;
  uint32_t length = 0;
  bool continues = false;
  char text[kRtLogLineMax];
};

static_assert(kRtLogLongLineMax / kRtLogLineMax <= kRtSlots / 4);

struct Logger {
  std::mutex mutex;
  std::condition_variable written_cv;
  std::vector<Entry> queued;           // non-real-time lines, guarded by mutex
  std::shared_ptr<const Sink> sink;    // guarded by mutex
  uint64_t written_upto = 0;           // every seq below is written; guarded by mutex
  bool started = false;                // guarded by mutex

  std::atomic<uint64_t> next_seq{0};
  std::atomic<size_t> dropped{0};
  sem_t wake;

  std::array<RtSlot, kRtSlots> rt;
  std::atomic<uint64_t> rt_enqueue{0};
  uint64_t rt_dequeue = 0;  // logger thread only

  Logger() {
    for (size_t i = 0; i < kRtSlots; ++i) rt[i].turn.store(i, std::memory_order_relaxed);
    sem_init(&wake, 0, 0);
  }
};

// Never destroyed: lines may be logged from other static destructors.
Logger& logger() {
  static Logger* instance = new Logger();
  return *instance;
}

void write_line(const Sink* sink, const std::string& text) {
  if (sink) {
    (*sink)(text);
    return;
  }
  std::string line = text;
  line.push_back('\n');
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    left -= static_cast<size_t>(n);
  }
}

void drain_rt(Logger& lg, std::vector<Entry>& pending) {
  for (;;) {
    RtSlot& slot = lg.rt[lg.rt_dequeue % kRtSlots];
    if (slot.turn.load(std::memory_order_acquire) != lg.rt_dequeue + 1) return;
    pending.push_back(Entry{slot.seq, std::string(slot.text, slot.length), slot.continues});
    slot.turn.store(lg.rt_dequeue + kRtSlots, std::memory_order_release);
    ++lg.rt_dequeue;
  }
}

[[noreturn]] void run_logger(Logger& lg) {
  // Its own name: a thread takes its creator's, and the logger starts on
  // whichever thread logs first.
  set_thread_name("ondara-log");
  std::vector<Entry> pending;
  std::string joined;  // the pieces of a long line so far
  uint64_t next_to_write = 0;
  for (;;) {
    // Every line posts the semaphore once it is queued, so none waits for
    // the timeout; it is only a backstop.
    timespec deadline{};
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += 1;
    sem_timedwait(&lg.wake, &deadline);

    std::shared_ptr<const Sink> sink;
    {
      std::lock_guard lock(lg.mutex);
      for (Entry& e : lg.queued) pending.push_back(std::move(e));
      lg.queued.clear();
      sink = lg.sink;
    }
    drain_rt(lg, pending);
    std::sort(pending.begin(), pending.end(),
              [](const Entry& a, const Entry& b) { return a.seq < b.seq; });

    // A line whose number is taken but not yet published holds back the
    // lines after it until it arrives.
    size_t done = 0;
    while (done < pending.size() && pending[done].seq == next_to_write) {
      joined += pending[done].text;
      if (!pending[done].continues) {
        write_line(sink.get(), joined);
        joined.clear();
      }
      ++next_to_write;
      ++done;
    }
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(done));
    if (done > 0) {
      std::lock_guard lock(lg.mutex);
      lg.written_upto = next_to_write;
      lg.written_cv.notify_all();
    }
  }
}

void flush_with_deadline(std::chrono::milliseconds limit);

void start_locked(Logger& lg) {
  if (lg.started) return;
  lg.started = true;
  std::thread([&lg] { run_logger(lg); }).detach();
  // Lines queued just before exit still reach standard error.
  std::atexit([] { flush_with_deadline(std::chrono::milliseconds(2000)); });
}

void flush_with_deadline(std::chrono::milliseconds limit) {
  Logger& lg = logger();
  const uint64_t target = lg.next_seq.load(std::memory_order_acquire);
  std::unique_lock lock(lg.mutex);
  start_locked(lg);
  sem_post(&lg.wake);
  lg.written_cv.wait_for(lock, limit, [&] { return lg.written_upto >= target; });
}

}  // namespace

void log_start() {
  Logger& lg = logger();
  std::lock_guard lock(lg.mutex);
  start_locked(lg);
}

void log_line(std::string_view text) {
  Logger& lg = logger();
  {
    std::lock_guard lock(lg.mutex);
    start_locked(lg);
    lg.queued.push_back(
        Entry{lg.next_seq.fetch_add(1, std::memory_order_acq_rel), std::string(text)});
  }
  sem_post(&lg.wake);
}

namespace {

// Claims `count` consecutive slots, or none when the queue lacks room.
bool claim_rt_slots(Logger& lg, size_t count, uint64_t& first) {
  uint64_t pos = lg.rt_enqueue.load(std::memory_order_relaxed);
  for (;;) {
    bool ready = true;
    for (size_t i = 0; i < count && ready; ++i) {
      const uint64_t turn = lg.rt[(pos + i) % kRtSlots].turn.load(std::memory_order_acquire);
      const auto diff = static_cast<int64_t>(turn - (pos + i));
      if (diff < 0) return false;  // full
      ready = diff == 0;
    }
    if (ready && lg.rt_enqueue.compare_exchange_weak(pos, pos + count, std::memory_order_relaxed)) {
      first = pos;
      return true;
    }
    if (!ready) pos = lg.rt_enqueue.load(std::memory_order_relaxed);
  }
}

bool queue_rt(std::string_view text, size_t limit) noexcept {
  Logger& lg = logger();
  text = text.substr(0, std::min(text.size(), limit));
  const size_t count = std::max<size_t>(1, (text.size() + kRtLogLineMax - 1) / kRtLogLineMax);
  uint64_t pos = 0;
  if (!claim_rt_slots(lg, count, pos)) {
    lg.dropped.fetch_add(1, std::memory_order_relaxed);
    return false;
  }
  // Numbers are taken only once the slots are ours, so a dropped line never
  // leaves a gap in the order; one call's pieces take consecutive numbers.
  const uint64_t seq = lg.next_seq.fetch_add(count, std::memory_order_acq_rel);
  for (size_t i = 0; i < count; ++i) {
    RtSlot& slot = lg.rt[(pos + i) % kRtSlots];
    const std::string_view piece = text.substr(std::min(text.size(), i * kRtLogLineMax), kRtLogLineMax);
    slot.seq = seq + i;
    std::memcpy(slot.text, piece.data(), piece.size());
    slot.length = static_cast<uint32_t>(piece.size());
    slot.continues = i + 1 < count;
    slot.turn.store(pos + i + 1, std::memory_order_release);
  }
  sem_post(&lg.wake);
  return true;
}

}  // namespace

bool log_line_rt(std::string_view text) noexcept { return queue_rt(text, kRtLogLineMax); }

bool log_long_line_rt(std::string_view text) noexcept { return queue_rt(text, kRtLogLongLineMax); }

void log_flush() { flush_with_deadline(std::chrono::hours(24)); }

size_t log_dropped_lines() { return logger().dropped.load(std::memory_order_relaxed); }

void log_set_sink(std::function<void(std::string_view)> sink) {
  // Lines queued before the switch still go where they were headed.
  log_flush();
  Logger& lg = logger();
  std::lock_guard lock(lg.mutex);
  lg.sink = sink ? std::make_shared<const Sink>(std::move(sink)) : nullptr;
}

}  // namespace ondara
