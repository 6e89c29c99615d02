// Binding table: registration checks and the call path.
#include "kit/bindings.h"

#include <exception>

#include <fmt/format.h>

namespace tarvo::kit {

Status BindingTable::Add(const MethodSpec& spec, int arity, Invoker invoke) {
  if (arity != spec.arity) {
    return Fail(kErrBinding, fmt::format("bind {}.{} ({}): the table says {} arguments, the method takes {}",
                                         spec.service, spec.method, spec.id, spec.arity, arity));
  }
  if (entries_.contains(spec.id)) {
    const auto& old = entries_.at(spec.id).spec;
    return Fail(kErrBinding, fmt::format("bind {}.{}: id {} is already bound to {}.{}", spec.service, spec.method,
                                         spec.id, old.service, old.method));
  }
  entries_.emplace(spec.id, Entry{spec, std::move(invoke)});
  return {};
}

const MethodSpec* BindingTable::Find(MethodId id) const {
  auto it = entries_.find(id);
  return it == entries_.end() ? nullptr : &it->second.spec;
}

Result<Json> BindingTable::Call(MethodId id, const Json& args) const {
  auto it = entries_.find(id);
  if (it == entries_.end()) return Fail(kErrUnknownMethod, fmt::format("no method has the call id {}", id));
  const Entry& e = it->second;
  if (!args.is_array()) {
    return Fail(kErrDecode, fmt::format("call {}.{}: the arguments must be a list", e.spec.service, e.spec.method));
  }
  if (args.size() != static_cast<std::size_t>(e.spec.arity)) {
    return Fail(kErrArity, fmt::format("call {}.{}: want {} argument{}, got {}", e.spec.service, e.spec.method,
                                       e.spec.arity, e.spec.arity == 1 ? "" : "s", args.size()));
  }
  try {
    auto r = e.invoke(args);
    if (!r && (r.error().code == kErrDecode)) {
      return std::unexpected(r.error().Wrap(fmt::format("call {}.{}", e.spec.service, e.spec.method)));
    }
    return r;
  } catch (const std::exception& ex) {
    return Fail(kErrMethodThrew, fmt::format("call {}.{}: {}", e.spec.service, e.spec.method, ex.what()));
  }
}

Status BindingTable::CheckComplete(std::span<const MethodSpec> specs) const {
  for (const auto& spec : specs) {
    auto it = entries_.find(spec.id);
    if (it == entries_.end()) {
      return Fail(kErrBinding, fmt::format("method {}.{} ({}) is not bound", spec.service, spec.method, spec.id));
    }
    if (it->second.spec.service != spec.service || it->second.spec.method != spec.method) {
      return Fail(kErrBinding, fmt::format("id {} is bound to {}.{}, the table says {}.{}", spec.id,
                                           it->second.spec.service, it->second.spec.method, spec.service, spec.method));
    }
  }
  return {};
}

Error AsArgumentError(Error e) {
  if (e.code == kErrJsonDecode) e.code = kErrDecode;
  return e;
}

Error BindingTable::ArgumentError(std::size_t index, Error e) {
  return AsArgumentError(std::move(e)).Wrap(fmt::format("argument {}", index + 1));
}

}  // namespace tarvo::kit
