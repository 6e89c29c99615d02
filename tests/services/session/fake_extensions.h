// A fake extension service for the session service's tests: a table of
// loaded modulations by name, and whatever add-ons the test enables.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "services/session/session_ports.h"

namespace tarvo::test {

class FakeExtensions final : public SessionExtensionPort {
 public:
  void Add(ModulationView def, std::string package_id = "Example.Pkg") {
    ModulationBinding b;
    b.packageId = std::move(package_id);
    b.packageRoot = "/packages/" + b.packageId;
    b.definition = std::move(def);
    modulations_[b.definition.name] = std::move(b);
  }

  // A binding as the extension service makes it (declaration, controls),
  // for runs through the real runtime; AllPackages then returns `packages`.
  void AddBinding(ModulationBinding b) { modulations_[b.definition.name] = std::move(b); }

  std::optional<ModulationBinding> FindModulation(std::string_view name) const override {
    auto it = modulations_.find(std::string(name));
    if (it == modulations_.end()) return std::nullopt;
    return it->second;
  }
  AudioAddOnFactories EnabledAddonFactories() const override {
    if (on_add_ons) on_add_ons();
    return add_ons;
  }
  Result<std::shared_ptr<const SessionMediaInputs>> ResolveInputs(const ModulationBinding&) const override {
    if (!resolve_error.code.empty()) return Fail(resolve_error);
    return std::shared_ptr<const SessionMediaInputs>();
  }
  SharedScriptPackages AllPackages() const override {
    return packages ? packages : std::make_shared<const ScriptPackages>();
  }

  AudioAddOnFactories add_ons;
  std::function<void()> on_add_ons;  // runs as a run reads the add-ons
  Error resolve_error;
  SharedScriptPackages packages;

 private:
  std::map<std::string, ModulationBinding> modulations_;
};

}  // namespace tarvo::test
