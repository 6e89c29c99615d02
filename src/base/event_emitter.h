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
// The largest payloads, monitor blocks and coverage grids, are lists of
// 32-bit floats. FloatList holds such a list as one compact node instead of
// a JSON number per value; the kit writes it to the page as a plain list of
// shortest floats, straight from the floats:
//
//   emitter.Send("tarvo:monitor", {{"SampleRate", 48000}, {"IQ", FloatList(iq)}});
//
// The node is a binary value of nlohmann/json with a subtype of its own,
// so only the kit's writer knows it: DumpJson writes it as a byte object.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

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

// The binary subtype that marks a FloatList node.
inline constexpr std::uint8_t kFloatListSubtype = 0xF4;

// A compact node holding the floats' bytes.
Json FloatList(std::span<const float> values);

bool IsFloatList(const Json& j);

// The floats of a FloatList node; nullopt for any other value.
std::optional<std::vector<float>> FloatListValues(const Json& j);

}  // namespace tarvo
