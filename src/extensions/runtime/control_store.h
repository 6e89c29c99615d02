// ControlStore: the live control values of one definition (modulation,
// add-on or action), written by the extension service from the web
// interface's thread and read by every run of the definition on its own.
//
//   auto store = std::make_shared<ControlStore>();
//   SeedControlStore(*store, def.controls);          // the declared defaults
//   store->Set("gain", std::string("loud"));         // kept as given
//   ScriptValue gain = store->Get("gain");           // none when absent
//
// The store keeps whatever it is given, of any kind, whatever the
// control's declaration says. Its lock guards one map operation at a time
// and no script code ever runs under it.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "base/thread_annotations.h"
#include "extensions/runtime/script_value.h"

namespace tarvo {

struct ControlSpec;

class ControlStore {
 public:
  // The value under `id`, or none.
  ScriptValue Get(std::string_view id) const;
  // Inserts or replaces; `id` need not belong to a declared control.
  void Set(std::string_view id, ScriptValue value);
  // Every entry at one moment; changes to the copy stay in the copy.
  ScriptValueMap Snapshot() const;

 private:
  mutable SharedMutex mutex_;
  ScriptValueMap values_ GUARDED_BY(mutex_);
};

using SharedControlStore = std::shared_ptr<ControlStore>;

// Stores each control's DefaultValue under its id, in declaration order.
void SeedControlStore(ControlStore& store, const std::vector<ControlSpec>& controls);

}  // namespace tarvo
