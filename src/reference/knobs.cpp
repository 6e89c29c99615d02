// The knob vocabulary, from the table the page shares (web/tables.json).
#include "reference/knobs.h"

#include "reference/shared_tables.h"

namespace tarvo {
namespace {

constexpr const auto& kKnobs = shared_tables::kKnobs;

}  // namespace

std::span<const KnobInfo> Knobs() { return kKnobs; }

const KnobInfo* FindKnob(std::string_view key) {
  for (const KnobInfo& k : kKnobs)
    if (k.key == key) return &k;
  return nullptr;
}

KnobValues DefaultKnobValues() {
  KnobValues v{};
  for (const KnobInfo& k : kKnobs) v[k.index] = k.default_value;
  return v;
}

}  // namespace tarvo
