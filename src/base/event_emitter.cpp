// The shared event emitter: a write-once function pointer read without
// locks.
#include "base/event_emitter.h"

#include <cstdio>
#include <cstdlib>

namespace tarvo {

void EventEmitter::SetEmit(EmitFn fn) {
  if (owned_ || emit_.load(std::memory_order_acquire) != nullptr) {
    std::fputs("tarvo: fatal: EventEmitter::SetEmit called twice\n", stderr);
    std::abort();
  }
  if (!fn) return;
  owned_ = std::make_unique<const EmitFn>(std::move(fn));
  emit_.store(owned_.get(), std::memory_order_release);
}

void EventEmitter::Send(std::string_view name, const Json& data) const {
  const EmitFn* fn = emit_.load(std::memory_order_acquire);
  if (fn != nullptr) (*fn)(name, data);
}

}  // namespace tarvo
