/*
 * Runs the room worker's loop and the engine's side of it. A scene taken from the mailbox becomes
 * a response, goes through the link's slot, and is installed by the audio thread at the start of a
 * block. The link is shared by both sides, so either may finish first.
 */
#include "audio/reverb/room_worker.h"

#include <pthread.h>

#include <cstring>
#include <exception>
#include <new>
#include <utility>

#include "audio/reverb/room_response_maker.h"
#include "util/log.h"
#include "util/threads.h"

namespace ondara {
namespace {

constexpr size_t kWorkerStack = 2 * 1024 * 1024;

// Passed to the thread by raw pointer; its shared_ptr keeps the link alive after the engine drops
// its own.
struct WorkerStart {
  std::shared_ptr<RoomLink> link;
  std::function<void()> before_trace;
};

void run_worker(RoomLink& link, const std::function<void()>& before_trace) {
  RoomResponseMaker maker;
  maker.before_trace = before_trace;
  while (std::optional<RoomScene> scene = link.wait()) {
    // Old responses are freed here, off the audio thread, and only when a scene arrives; until
    // then they wait on the list.
    link.retired.free_all();
    std::optional<MadeResponse> made = maker.make(*scene);
    if (!made) continue;
    if (made->traced_line) log_line(*made->traced_line);
    // The engine may have let go during a long trace, so this is checked again before posting.
    if (link.closed()) return;
    link.post(std::move(made->response));
  }
}

void* worker_entry(void* arg) {
  const std::unique_ptr<WorkerStart> start(static_cast<WorkerStart*>(arg));
  set_thread_name("ondara-room");
  try {
    run_worker(*start->link, start->before_trace);
  } catch (const std::bad_alloc&) {
    // Running out of memory ends the whole process; other exceptions end just this worker, with a
    // log line.
    std::terminate();
  } catch (const std::exception& e) {
    log_line(std::string("[ondara/room] worker stopped: ") + e.what());
  } catch (...) {
    log_line("[ondara/room] worker stopped: unknown failure");
  }
  start->link->retired.free_all();
  start->link->mark_ended();
  return nullptr;
}

}  // namespace

void RoomLink::post(std::unique_ptr<RoomImpulseResponse> response) {
  // The slot is filled before the count rises, so an observer that sees the count knows the
  // response was already handed over.
  responses.post(std::move(response));
  {
    std::lock_guard lock(mutex_);
    ++posted_;
  }
  changed_.notify_all();
}

void RoomLink::mark_ended() {
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
  }
  changed_.notify_all();
}

size_t RoomLink::posted() const {
  std::lock_guard lock(mutex_);
  return posted_;
}

bool RoomLink::wait_posted(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // The predicate is tested before sleeping, so an earlier post counts at once; a timeout returns
  // false.
  return changed_.wait_for(lock, timeout, [&] { return posted_ >= count; });
}

bool RoomLink::wait_ended(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return ended_; });
}

Result<std::shared_ptr<RoomLink>> start_room_worker(std::shared_ptr<RoomLink> link,
                                                    std::function<void()> before_trace) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kWorkerStack);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  auto* start = new WorkerStart{link, std::move(before_trace)};
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, worker_entry, start);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    // No thread took ownership, so the start record is freed here.
    delete start;
    return make_error(std::string("room worker thread: ") + std::strerror(rc));
  }
  return link;
}

Result<std::unique_ptr<RoomReverb>> RoomReverb::spawn(float sample_rate) {
  auto link = start_room_worker(std::make_shared<RoomLink>(std::make_shared<RoomSceneMailbox>()));
  if (!link) return make_error(link.error_text());
  return std::make_unique<RoomReverb>(*link, sample_rate);
}

// link_ is declared before convolver_, so the retired list exists when the convolver binds to it
// and is destroyed after it.
RoomReverb::RoomReverb(std::shared_ptr<RoomLink> link, float sample_rate)
    : link_(std::move(link)), convolver_(sample_rate, link_->retired) {}

// Closes without joining, so the engine doesn't wait for a trace in progress.
RoomReverb::~RoomReverb() { link_->close(); }

void RoomReverb::process_block(const float* input, size_t n, float reverb_amount, float* left,
                               float* right) {
  if (auto response = link_->responses.take()) convolver_.install(std::move(response));
  convolver_.process_block(input, n, reverb_amount, left, right);
}

}  // namespace ondara
