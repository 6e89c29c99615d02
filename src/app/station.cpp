/*
 * Builds the services over one shared emitter, handing earlier ones to later ones, then binds them
 * to the kit's method table and shuts them down. Build must come first, since Bind and Shutdown
 * dereference the pointers it fills. The free functions supply start-up values: the account
 * address and the kit's application and window options.
 */
#include "app/station.h"

#include <cstdlib>

#include "account/address.h"
#include "app/bind_services.h"
#include "app/example_assets.h"
#include "kit/method_ids.h"
#include "kit/web_assets.h"
#include "services/library/library_paths.h"
#include "services/library/library_recovery.h"

namespace tarvo::app {

Result<std::string> AccountAddressFromEnvironment() {
  const char* set = std::getenv(std::string(kAccountUrlVariable).c_str());
  // An empty variable counts as unset; the default is returned without passing through
  // ValidateBaseUrl.
  if (set == nullptr || *set == '\0') return std::string(kDefaultAccountAddress);
  auto checked = ValidateBaseUrl(set);
  if (!checked) return Fail(checked.error().Wrap(kAccountUrlVariable));
  return *checked;
}

namespace {

// The example packages the program carries, embedded at build time from
// src/services/examples: "examples/<path>" is the tree's "/<path>".
ExampleReader ExamplesReader() {
  // Copies of the reader share one tree, which lives as long as the last copy.
  return
      [tree = std::make_shared<const kit::AssetTree>(ExampleAssets())](const std::string& path) -> Result<std::string> {
        constexpr std::string_view kPrefix = "examples/";
        // The cut keeps the prefix's slash: for "examples/a/b.json" the prefix has 9 characters,
        // so substr(8) looks up "/a/b.json". Without the prefix the result is kNotFound.
        const kit::Asset* file = path.starts_with(kPrefix) ? tree->Find(path.substr(kPrefix.size() - 1)) : nullptr;
        if (file == nullptr) return Fail(codes::kNotFound, "the program carries no file " + path);
        return std::string(reinterpret_cast<const char*>(file->data.data()), file->data.size());
      };
}

}  // namespace

std::unique_ptr<Station> Station::Build(StationSettings settings) {
  // make_unique cannot reach the private constructor.
  std::unique_ptr<Station> s(new Station());
  s->account_ = NewAccountService(s->emitter_, std::move(settings.account_address));
  s->server_ = std::make_unique<ServerService>(s->emitter_, *s->account_);
  // A package an install was replacing when the program last ended comes
  // back before the first scan.
  IgnoreError(ResolveLibraryLeftovers(), "what is left stays skipped by every scan until the next install looks again");
  // Loads every package now; the events it sends meanwhile are dropped.
  s->extensions_ = std::make_shared<ExtensionService>(s->emitter_, ExtensionsDir);
  s->sessions_ = std::make_unique<SessionService>(s->emitter_, *s->account_, *s->server_);
  s->sessions_->SetAutoReconnect(true);
  s->sessions_->SetExtensionService(s->extensions_);
  s->library_ = std::make_unique<LibraryService>(s->emitter_, *s->server_, ExamplesReader());
  s->reference_ = std::make_unique<ReferenceDataService>(s->extensions_.get());
  return s;
}

// Members die in reverse order of declaration: reference_ before extensions_, whose raw pointer it
// was given, and sessions_ before the server_ and account_ it was built on. The emitter goes last.
Station::~Station() = default;

Status Station::Bind(kit::BindingTable& table) {
  if (auto st = BindAccountService(table, *account_); !st) return st;
  if (auto st = BindServerService(table, *server_); !st) return st;
  if (auto st = BindSessionService(table, *sessions_); !st) return st;
  if (auto st = BindLibraryService(table, *library_); !st) return st;
  if (auto st = BindExtensionService(table, *extensions_); !st) return st;
  if (auto st = BindReferenceDataService(table, *reference_); !st) return st;
  // Runs after the real bindings because it is given the whole method list, not just the rows left
  // over.
  return BindUnavailable(table, method_ids::kAll);
}

void Station::Shutdown() {
  sessions_->StopAll();
  server_->Disconnect();
}

kit::AppOptions StationAppOptions() {
  kit::AppOptions options;
  options.name = std::string(kAppName);
  options.description = std::string(kAppDescription);
  options.assets = WebAssets();
  options.methods = method_ids::kAll;
  options.default_listen = std::string(kDefaultListen);
  return options;
}

kit::WindowOptions StationWindowOptions() {
  kit::WindowOptions w;
  w.title = std::string(kWindowTitle);
  w.width = 1280;
  w.height = 800;
  w.url = "/";
  w.background = {13, 17, 23, 255};
  return w;
}

}  // namespace tarvo::app
