#include <fmt/format.h>

#include "app/bind_services.h"
#include "app/station.h"

namespace tarvo::app {

Status BindUnavailable(kit::BindingTable& table, std::span<const kit::MethodSpec> rows) {
  for (const kit::MethodSpec& spec : rows) {
    if (table.Find(spec.id) != nullptr) continue;
    std::string message = fmt::format("{}.{} is not available in this build", spec.service, spec.method);
    auto refuse = [message](const Json&) -> Result<Json> { return Fail(kErrUnavailable, message); };
    if (auto st = table.Add(spec, spec.arity, std::move(refuse)); !st) return st;
  }
  return {};
}

}  // namespace tarvo::app
