// The control store and the check of a value against its control.
#include "extensions/runtime/control_store.h"

#include <cmath>

#include <fmt/format.h>

#include "base/thread_annotations.h"
#include "extensions/host/control_spec.h"

namespace tarvo {

ScriptValue ControlStore::Get(std::string_view id) const {
  ReaderLock lock(mutex_);
  auto it = values_.find(id);
  return it == values_.end() ? ScriptValue{} : it->second;
}

void ControlStore::Set(std::string_view id, ScriptValue value) {
  WriterLock lock(mutex_);
  auto it = values_.find(id);
  if (it == values_.end()) {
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
  for (const ControlSpec& spec : controls) store.Set(spec.id, DefaultValue(spec));
}

Status CheckControlValue(const ControlSpec& spec, const ScriptValue& value) {
  auto refuse = [&](std::string_view want) {
    return Fail(kControlValueInvalid,
                fmt::format("control \"{}\": {}, got {}", spec.id, want, ScriptValueKind(value)));
  };
  if (spec.type == control_kind::kSlider) {
    auto number = AsNumber(value);
    if (!number) return refuse("want a number");
    if (!std::isfinite(*number)) return Fail(kControlValueInvalid, fmt::format("control \"{}\": want a finite number", spec.id));
    if (*number < spec.min || *number > spec.max) {
      return Fail(kControlValueInvalid,
                  fmt::format("control \"{}\": {} is outside [{}, {}]", spec.id, *number, spec.min, spec.max));
    }
    return {};
  }
  if (spec.type == control_kind::kCheckbox) {
    if (!std::holds_alternative<bool>(value)) return refuse("want a boolean");
    return {};
  }
  const auto* text = std::get_if<std::string>(&value);
  if (text == nullptr) return refuse("want text");
  if (spec.type == control_kind::kChoice) {
    for (const ChoiceOption& option : spec.options) {
      if (option.value == *text) return {};
    }
    return Fail(kControlValueInvalid, fmt::format("control \"{}\": \"{}\" is not one of its choices", spec.id, *text));
  }
  return {};
}

}  // namespace tarvo
