// CallGate: lets calls that come from threads nobody waits for reach
// their owner only while it lives. A session link's Close is bounded and
// lets a telemetry call or a listener call that outlasts it run on
// (protocol/links/session_link.h); an owner whose callbacks reach into it
// by reference runs each of them through its gate, and closes the gate on
// its way out, which waits for the calls inside and turns later ones away.
//
//   auto gate = std::make_shared<CallGate>();
//   TelemetryCallback cb = [this, gate](SessionTelemetry t) { gate->Run([&] { Show(t); }); };
//   ...
//   ~Owner() { gate->Close(); }   // no call reaches the owner after this
//
// The wait is the owner's, once, at its end, instead of the link's at
// every close.
#pragma once

#include <utility>

#include "base/scope_exit.h"
#include "base/thread_annotations.h"

namespace tarvo {

class CallGate {
 public:
  CallGate() = default;
  CallGate(const CallGate&) = delete;
  CallGate& operator=(const CallGate&) = delete;

  // Runs `call` unless the gate is closed; says whether it ran. Calls
  // may overlap.
  template <typename Call>
  bool Run(Call&& call) {
    {
      MutexLock lock(mu_);
      if (closed_) return false;
      ++inside_;
    }
    ScopeExit leave([this] {
      MutexLock lock(mu_);
      if (--inside_ == 0) left_.notify_all();
    });
    std::forward<Call>(call)();
    return true;
  }

  // Final: later calls are turned away, and it returns once every call
  // inside has left. Never called from inside a call (it would wait for
  // itself).
  void Close() {
    MutexLock lock(mu_);
    closed_ = true;
    left_.wait(lock, [&]() REQUIRES(mu_) { return inside_ == 0; });
  }

 private:
  Mutex mu_;
  CondVar left_;
  bool closed_ GUARDED_BY(mu_) = false;
  int inside_ GUARDED_BY(mu_) = 0;  // calls in progress
};

}  // namespace tarvo
