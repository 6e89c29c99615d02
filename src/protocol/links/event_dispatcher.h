// EventDispatcher<T>: hands events from a connection's reader thread to a
// callback on a worker thread of its own, so a slow consumer never holds
// up the socket. It is a mailbox of depth one: a newer event replaces one
// the worker has not taken yet, so under load the callback always sees
// the latest telemetry record or monitor frame instead of a backlog.
//
//   EventDispatcher<SessionTelemetry> telemetry([view](SessionTelemetry t) { view->Show(t); });
//   telemetry.Post(record);      // reader thread; never waits
//   telemetry.Close();           // link close: no handler call starts after this
//
// Rules that hold:
// - Handler calls never overlap and never run on the posting thread.
// - Delivered events are a subsequence of the posted ones, in order.
// - A handler that throws is caught and dropped; the next event is still
//   delivered by the same worker.
// - No thread exists while idle: a worker starts for a busy period and
//   ends when nothing has been posted for kLinger (2 s). A steady stream
//   of events (telemetry once a second) keeps one worker, instead of
//   starting a thread for each event.
// - Close is final: the pending event is dropped and later posts are
//   discarded. A handler call already running runs to its end.
//
// The worker is detached and shares the dispatcher's state, handler
// included, so a handler call may outlive Close and the dispatcher
// itself. A handler therefore holds what it reaches (the session link's
// telemetry callback does); an owner whose handler reaches into it by a
// bare reference uses CloseAndWait before it goes (the control link's
// monitor frames, whose Close waits for its threads anyway).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

#include "base/thread_annotations.h"
#include "protocol/links/safe_callback.h"

namespace tarvo {

template <typename T>
class EventDispatcher {
 public:
  using Handler = std::function<void(T)>;
  static constexpr std::chrono::seconds kLinger{2};

  explicit EventDispatcher(Handler handler) : state_(std::make_shared<State>(std::move(handler))) {}
  EventDispatcher(const EventDispatcher&) = delete;
  EventDispatcher& operator=(const EventDispatcher&) = delete;
  ~EventDispatcher() { Close(); }

  // Stores the event as the one pending (dropping an older one not yet
  // taken) and starts a worker when none runs. Discarded after Close.
  void Post(T event) {
    MutexLock lock(state_->mu);
    if (state_->closed) return;
    state_->pending = std::move(event);
    if (state_->running) {
      state_->posted.notify_one();  // a lingering worker takes it
      return;
    }
    state_->running = true;
    lock.unlock();
    StartWorker(state_);
  }

  // Final. Drops the pending event; does not wait for a handler call in
  // progress.
  void Close() {
    MutexLock lock(state_->mu);
    state_->closed = true;
    state_->pending.reset();
    state_->posted.notify_one();  // a lingering worker ends now
  }

  // Close, then wait until no handler call is in progress. Called from
  // the handler itself it only closes (it cannot wait for itself).
  void CloseAndWait() {
    MutexLock lock(state_->mu);
    state_->closed = true;
    state_->pending.reset();
    state_->posted.notify_one();
    if (state_->worker == std::this_thread::get_id()) return;
    state_->idle.wait(lock, [&]() REQUIRES(state_->mu) { return !state_->running; });
  }

 private:
  struct State {
    explicit State(Handler h) : handler(std::move(h)) {}
    Handler handler;  // fixed at construction
    Mutex mu;
    CondVar idle;
    CondVar posted;  // an event or the close, for a lingering worker
    std::optional<T> pending GUARDED_BY(mu);
    bool running GUARDED_BY(mu) = false;
    bool closed GUARDED_BY(mu) = false;
    std::thread::id worker GUARDED_BY(mu);  // the worker of the current busy period
  };

  std::shared_ptr<State> state_;

  static void StartWorker(std::shared_ptr<State> s) {
    std::thread([s = std::move(s)]() mutable { Drain(std::move(s)); }).detach();
  }

  // The test for "nothing pending" and the end of the busy period happen
  // under one lock, so an event posted at any moment either finds this
  // worker still running (and is taken by it, waking it if it lingers) or
  // starts the next one.
  static void Drain(std::shared_ptr<State> sp) {
    State& s = *sp;
    MutexLock lock(s.mu);
    s.worker = std::this_thread::get_id();
    for (;;) {
      if (!s.closed && !s.pending) {
        s.posted.wait_for(lock, kLinger, [&]() REQUIRES(s.mu) { return s.closed || s.pending.has_value(); });
      }
      if (s.closed || !s.pending) break;
      T event = std::move(*s.pending);
      s.pending.reset();
      lock.unlock();
      // A consumer's failure must not end delivery.
      if (s.handler) SafeCallback("dispatch", [&] { s.handler(std::move(event)); });
      lock.lock();
    }
    s.running = false;
    s.worker = {};
    s.idle.notify_all();
  }
};

}  // namespace tarvo
