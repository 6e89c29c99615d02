// The shared event emitter: a write-once function pointer read without
// locks; the compact float-list node.
#include "base/event_emitter.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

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

Json FloatList(std::span<const float> values) {
  Json::binary_t::container_type bytes(values.size() * sizeof(float));
  if (!values.empty()) std::memcpy(bytes.data(), values.data(), bytes.size());
  return Json::binary(std::move(bytes), kFloatListSubtype);
}

bool IsFloatList(const Json& j) {
  if (!j.is_binary()) return false;
  const auto& b = j.get_binary();
  return b.has_subtype() && b.subtype() == kFloatListSubtype && b.size() % sizeof(float) == 0;
}

std::optional<std::vector<float>> FloatListValues(const Json& j) {
  if (!IsFloatList(j)) return std::nullopt;
  const auto& bytes = j.get_binary();
  std::vector<float> out(bytes.size() / sizeof(float));
  if (!out.empty()) std::memcpy(out.data(), bytes.data(), bytes.size());
  return out;
}

}  // namespace tarvo
