// The control store.
#include "extensions/runtime/control_store.h"

#include "base/thread_annotations.h"
#include "extensions/host/control_spec.h"

namespace tarvo {

// Keeps script values by id behind a reader-writer lock: lookups and snapshots share it, a write
// holds it alone, and results go out by value before the lock is released.
ScriptValue ControlStore::Get(std::string_view id) const {
  ReaderLock lock(mutex_);
  auto it = values_.find(id);
  return it == values_.end() ? ScriptValue{} : it->second;
}

void ControlStore::Set(std::string_view id, ScriptValue value) {
  WriterLock lock(mutex_);
  auto it = values_.find(id);
  if (it == values_.end()) {
    // The key string is built on the first write of an id; later writes replace the value in
    // place.
    values_.emplace(std::string(id), std::move(value));
  } else {
    it->second = std::move(value);
  }
}

ScriptValueMap ControlStore::Snapshot() const {
  ReaderLock lock(mutex_);
  return values_;
}

void SeedControlStore(ControlStore& store, const std::vector<ControlSpec>& controls) {
  // Each Set locks separately, so a concurrent reader can see a partly seeded store; for a
  // repeated id the last default wins.
  for (const ControlSpec& spec : controls) store.Set(spec.id, DefaultValue(spec));
}

}  // namespace tarvo
