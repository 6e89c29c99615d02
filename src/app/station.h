// The station: the shared event emitter and the six bound services, built
// once in a fixed order, wired to each other, and bound to the kit's
// method table under their fixed call ids.
//
//   auto station = Station::Build({.account_address = *address});
//   kit::Application app(StationAppOptions());
//   RegisterEvents(app);
//   station->Bind(app.Bindings());
//   station->ConnectEvents([&](auto name, const Json& data) { ... app.Emit(name, data) ... });
//   app.OnShutdown([&] { station->Shutdown(); });
//
// Every service lives as long as the station, which start-up keeps until
// the process ends; the services hold plain references to each other.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/event_emitter.h"
#include "kit/application.h"
#include "kit/bindings.h"
#include "services/account/account_service.h"
#include "services/account/reference_data_service.h"
#include "services/account/server_service.h"
#include "services/extensions/extension_service.h"
#include "services/library/library_service.h"
#include "services/session/session_service.h"

namespace tarvo::app {

// Fixed texts of the program; the page has its own title.
inline constexpr std::string_view kAppName = "Tarvo Transmitter Suite";
inline constexpr std::string_view kAppDescription =
    "A desktop transmitter station for the shared, simulated Tarvo radio world";
inline constexpr std::string_view kWindowTitle = "Tarvo Transmitter";

// The usual loopback address of the interface. A fixed port keeps the
// page's origin, and so its local storage, from one run to the next.
inline constexpr std::string_view kDefaultListen = "127.0.0.1:28380";

// Replaces the account service's address, for trying the station against
// the fake account service and for tests.
inline constexpr std::string_view kAccountUrlVariable = "TARVO_DEV_ACCOUNT_URL";

// A row of the method table whose service this build does not have yet.
inline constexpr std::string_view kErrUnavailable = "app.unavailable";

// The account address: TARVO_DEV_ACCOUNT_URL when set (checked like any
// address the user types), else the service's own default.
Result<std::string> AccountAddressFromEnvironment();

struct StationSettings {
  std::string account_address = std::string(kDefaultAccountAddress);
};

class Station {
 public:
  // Steps 1 to 7 of start-up: the emitter (no emit function yet), then
  // the services in their order. Events sent meanwhile are dropped.
  static std::unique_ptr<Station> Build(StationSettings settings);
  ~Station();
  Station(const Station&) = delete;
  Station& operator=(const Station&) = delete;

  // Binds every row of the method table; a row whose service is missing
  // answers kErrUnavailable naming the method.
  Status Bind(kit::BindingTable& table);

  // Installs the emit function; from here on every event reaches it.
  void ConnectEvents(EventEmitter::EmitFn emit) { emitter_.SetEmit(std::move(emit)); }

  // The shutdown hook: every transmit session stops before the server
  // connection closes.
  void Shutdown();

  EventEmitter& Emitter() { return emitter_; }
  AccountService& Account() { return *account_; }
  ReferenceDataService& Reference() { return *reference_; }
  ServerService& Server() { return *server_; }
  SessionService& Sessions() { return *sessions_; }
  LibraryService& Library() { return *library_; }
  ExtensionService& Extensions() { return *extensions_; }

 private:
  Station() = default;

  EventEmitter emitter_;
  std::unique_ptr<AccountService> account_;
  std::unique_ptr<ServerService> server_;
  std::unique_ptr<SessionService> sessions_;
  std::unique_ptr<LibraryService> library_;
  std::shared_ptr<ExtensionService> extensions_;  // shared with the sessions
  std::unique_ptr<ReferenceDataService> reference_;
};

// The kit's options for the program: name, description, the embedded
// interface, the whole method table, the usual listening address.
kit::AppOptions StationAppOptions();
kit::WindowOptions StationWindowOptions();

}  // namespace tarvo::app
