// What the transmit session service needs of the other services, as three
// narrow interfaces: game tickets (the account service), the chosen game
// server (the server service) and the loaded extensions (the extension
// service). Start-up hands the session service one of each; tests hand it
// fakes. A Lua modulation's run is started through a LuaModulatorStarter
// (the extension runtime's by default, services/session/lua_modulator_adapter.h).
//
//   class MyServers final : public SessionServerPort {
//     std::optional<ServerInfo> Selected() const override { ... }
//     bool IsConnected() const override { ... }
//   };
//
// Every method may be called from any thread, concurrently, and is called
// without any lock of the session service held.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "engine/add_on_chain.h"
#include "engine/modulator.h"
#include "extensions/host/script_package.h"
#include "extensions/runtime/script_value.h"
#include "services/account/server_info.h"

namespace tarvo {

class SessionAccountPort {
 public:
  virtual ~SessionAccountPort() = default;
  // A game ticket for the server and role text; an empty server id fails
  // without asking the account service.
  virtual Result<std::string> GameTicket(std::string server_id, std::string role) = 0;
};

class SessionServerPort {
 public:
  virtual ~SessionServerPort() = default;
  // The server chosen by the last Connect; none before any.
  virtual std::optional<ServerInfo> Selected() const = 0;
  // True while a control link to it exists and reports itself connected.
  virtual bool IsConnected() const = 0;
};

// One declared media input of a modulation, as the session service reads it.
struct ModulationInputView {
  std::string id = {};
  std::string type = {};  // exactly "AUDIO" asks for an audio source
  bool required = false;
};

// The fields of a Lua modulation's declaration that the session service
// reads to build the transmitter configuration and start the run.
struct ModulationView {
  std::string name = {};
  double bandwidthHz = 0;
  int64_t sampleRate = 0;         // 0: unset
  std::string outputType = {};    // exactly "AUDIO": audio for rfModulation; else IQ
  std::string rfModulation = {};  // the built-in mode that carries AUDIO output
  bool resampleAudio = false;
  std::vector<ModulationInputView> inputs = {};
};

// Objects the session service only carries from the extension service to
// the extension runtime: the declaration itself (extensions/host) and its
// live control values, whose types the runtime defines.
struct ModulationDef;
class ControlStore;

// The resolved media inputs of a run: input id to the loaded value (an
// image, a file, or a plain value), as the extension service resolves
// them and the runtime's ctx:inputs() hands them to the script.
struct SessionMediaInputs {
  ScriptValueMap values;
};

// The view of a parsed declaration (extensions/host/modulation_def.h).
ModulationView ModulationViewOf(const ModulationDef& def);

// A loaded modulation found by name.
struct ModulationBinding {
  ModulationView definition;
  std::shared_ptr<const ModulationDef> declaration;
  std::shared_ptr<ControlStore> controls;  // created with the declared defaults when new
  std::string packageId;                   // the owning package's id
  std::string packageRoot;                 // and its root folder
};

class SessionExtensionPort {
 public:
  virtual ~SessionExtensionPort() = default;
  // The loaded modulation whose declaration has this name, or none.
  virtual std::optional<ModulationBinding> FindModulation(std::string_view name) const = 0;
  // One factory per loaded add-on the user has enabled.
  virtual AudioAddOnFactories EnabledAddonFactories() const = 0;
  // Loads every declared input but the "AUDIO" ones from the path the user
  // chose; a required input without one, a load failure or an unknown
  // input type fails.
  virtual Result<std::shared_ptr<const SessionMediaInputs>> ResolveInputs(
      const ModulationBinding& modulation) const = 0;
  // A snapshot of the loaded packages by id, for the script's require.
  virtual SharedScriptPackages AllPackages() const = 0;
};

// What the runtime needs to start a Lua modulation's modulator for a run.
struct LuaModulatorLaunch {
  ModulationBinding binding;
  SharedScriptPackages packages;
  std::shared_ptr<const SessionMediaInputs> inputs;
  std::string packageId;   // the owning package's id in lower case
  int64_t sampleRate = 0;  // the engine's modulation rate for the run
};

// Starts the extension runtime's modulator (adapted to the engine's
// Modulator) for one run.
using LuaModulatorStarter = std::function<Result<std::unique_ptr<Modulator>>(const LuaModulatorLaunch&)>;

}  // namespace tarvo
