// Exact-name look-up in the reference tables (rows of {name, info}).
// Internal to the reference library.
#pragma once

#include <span>
#include <string_view>
#include <type_traits>

namespace tarvo::reference_detail {

// The info of the row named exactly `name`, or nullptr.
template <typename Row>
auto FindRowInfo(std::span<const Row> rows, std::string_view name) -> decltype(&rows[0].info) {
  for (const Row& r : rows)
    if (r.name == name) return &r.info;
  return nullptr;
}

// The info of `name`, or the zero info for a name the table lacks.
template <typename Row>
const auto& RowInfoOrZero(std::span<const Row> rows, std::string_view name) {
  using Info = std::remove_cvref_t<decltype(rows[0].info)>;
  static constexpr Info kZero{};
  const Info* info = FindRowInfo(rows, name);
  return info ? *info : kZero;
}

}  // namespace tarvo::reference_detail
