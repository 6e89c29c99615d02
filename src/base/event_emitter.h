// The one event emitter that every service shares.
//
// Services tell the interface about changes by sending an event: a name
// and one JSON value. Start-up creates a single EventEmitter before the
// services and, once the desktop kit exists, hands it the kit's emit
// function. Until then every Send is dropped, so a service may send
// freely while it is being constructed.
//
//   EventEmitter emitter;
//   emitter.Send("tarvo:queue", {{"ahead", 2}});   // dropped: nothing set yet
//   emitter.SetEmit([&](std::string_view name, const Json& data) {
//     kit.Emit(name, data);
//   });
//   emitter.Send("tarvo:queue", {{"ahead", 1}});   // reaches every page
//
// Send takes no lock and may be called from any thread; it runs the emit
// function on the caller's thread and returns when it returns.
//
// The largest payloads, monitor blocks and coverage grids, go as FloatList
// nodes (base/json.h):
//
//   emitter.Send("tarvo:monitor", {{"SampleRate", 48000}, {"IQ", FloatList(iq)}});
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string_view>

#include "base/json.h"

namespace tarvo {

class EventEmitter {
 public:
  using EmitFn = std::function<void(std::string_view name, const Json& data)>;

  EventEmitter() = default;
  EventEmitter(const EventEmitter&) = delete;
  EventEmitter& operator=(const EventEmitter&) = delete;

  // Installs the emit function. It is set once for the life of the
  // program; a second call is a programming error and aborts.
  void SetEmit(EmitFn fn);

  // Passes the event to the emit function, or does nothing while none is set.
  void Send(std::string_view name, const Json& data) const;

  bool HasEmit() const { return emit_.load(std::memory_order_acquire) != nullptr; }

 private:
  // Owned here; published through the atomic pointer so that readers on
  // other threads see a fully built function without taking a lock.
  std::unique_ptr<const EmitFn> owned_;
  std::atomic<const EmitFn*> emit_{nullptr};
};

}  // namespace tarvo
