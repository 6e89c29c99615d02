// The station's start-up wiring through the kit's binding table: every row
// of the method table reaches its method, rows of services this build
// lacks answer a refusal naming the method, and the page's ids and event
// names are the tables' own.
#include "app/station.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/events.h"
#include "fake_account_service.h"
#include "kit/method_ids.h"
#include "peers/game_server/fake_game_server.h"
#include "support/env_scope.h"
#include "support/temp_dir.h"

namespace tarvo::app {
namespace {

using ::testing::HasSubstr;
namespace ids = method_ids;

// Each test gets its own fake account service, a station built against that service's address, and
// a binding table filled from the station. Rows are called through the table, so an answer has
// passed the argument and result conversion as well as the service method. Members are destroyed
// in reverse order of declaration: the table goes first, then the station it was bound to, then
// the fake, and the configuration folder last.
class StationBindings : public ::testing::Test {
 protected:
  // Runs after the members are constructed, so XDG_CONFIG_HOME already points into the test's
  // folder when the station is built. A failed ASSERT in here keeps the test body from running, so
  // the bodies may use `station_` and `table_` unchecked.
  void SetUp() override {
    // The login lives in the memory store, never the user's keyring.
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    // Start comes first because the station is given the address the fake reports once it is
    // running.
    ASSERT_TRUE(fake_.Start(0));
    station_ = Station::Build({.account_address = fake_.BaseUrl()});
    ASSERT_TRUE(station_->Bind(table_));
  }

  // Only the id picks the row; the spec's names serve the failure messages. `args` is the
  // positional argument list. A braced list at a call site becomes a JSON array, unless every
  // element is itself a pair starting with a string, which makes an object: `{"Field day",
  // {{"rf.frequencyHz", "7100000"}}}` is an array of a string and an object.
  Result<Json> Call(const kit::MethodSpec& spec, Json args = Json::array()) { return table_.Call(spec.id, args); }

  // The library's folders live in a folder of the test's own.
  testing_support::TempDir config_{"tarvo-app-config"};
  // Has to follow `config_`, whose path it reads, and to precede `station_`, which must not
  // outlive the setting.
  testing_support::EnvScope config_home_{"XDG_CONFIG_HOME", config_.Path().string()};
  // The host and port are what the fake lists as its game server;
  // AccountRowsReachTheAccountService expects this 7000 back from ListServers.
  fake::FakeAccountService fake_{{.game_server_host = "127.0.0.1", .game_server_port = 7000}};
  std::unique_ptr<Station> station_;
  // Declared after the station so that it is destroyed before it.
  kit::BindingTable table_;
};

TEST_F(StationBindings, EveryRowOfTheTableIsBound) {
  EXPECT_TRUE(table_.CheckComplete(ids::kAll));
  // Together with the completeness check this rules out extra bindings: as many entries as rows,
  // and each row present.
  EXPECT_EQ(table_.size(), ids::kAll.size());
  std::set<kit::MethodId> distinct;
  for (const auto& spec : ids::kAll) distinct.insert(spec.id);
  // Counts different ids, not rows. A set keeps one of each, so two rows sharing an id among 93
  // would leave 92 here. Adding or removing a method means changing this number.
  EXPECT_EQ(distinct.size(), 93u);
}

TEST_F(StationBindings, AccountRowsReachTheAccountService) {
  auto base = Call(ids::AccountService::BaseURL);
  ASSERT_TRUE(base) << base.error().message;
  EXPECT_EQ(*base, fake_.BaseUrl());
  // The fallback given to value_or is chosen to differ from the expected answer, so a failed call
  // can't pass for a right one: null where false or a list is expected, "failed" where null is.
  // The same holds throughout these tests.
  EXPECT_EQ(Call(ids::AccountService::SignedIn).value_or(nullptr), Json(false));

  auto login = Call(ids::AccountService::StartLogin);
  ASSERT_TRUE(login) << login.error().message;
  EXPECT_EQ((*login)["userCode"], "WDJB-MJHT");
  // PollLogin takes one argument, so the device code is wrapped in a list of one.
  const Json code = Json::array({(*login)["deviceCode"]});
  // The fake reports the login as pending twice and grants it on the third poll.
  // ConnectOpensTheControlLinkAndDisconnectClosesIt relies on the same count.
  for (bool done : {false, false, true}) {
    auto poll = Call(ids::AccountService::PollLogin, code);
    ASSERT_TRUE(poll) << poll.error().message;
    EXPECT_EQ(*poll, Json(done));
  }
  auto servers = Call(ids::AccountService::ListServers);
  ASSERT_TRUE(servers) << servers.error().message;
  ASSERT_EQ(servers->size(), 1u);
  EXPECT_EQ((*servers)[0]["port"], 7000);
  // The server id is taken from the listing above rather than written out, so the two rows are
  // checked to fit together.
  auto ticket = Call(ids::AccountService::GameTicket, {(*servers)[0]["serverId"], "control"});
  ASSERT_TRUE(ticket) << ticket.error().message;
  EXPECT_TRUE(ticket->is_string());
  // Logout has no result besides its error: null on success.
  EXPECT_EQ(Call(ids::AccountService::Logout).value_or("failed"), Json(nullptr));
}

// The expected values come from calling the service directly and encoding the result, so this
// compares the path through the table with the service itself and needs no copy of the reference
// data.
TEST_F(StationBindings, ReferenceRowsReachTheReferenceDataService) {
  struct Case {
    kit::MethodSpec spec;
    Json expected;
  } cases[] = {
      {ids::ReferenceDataService::Version, EncodeJson(station_->Reference().Version())},
      {ids::ReferenceDataService::Modulations, EncodeJson(station_->Reference().Modulations())},
      {ids::ReferenceDataService::Presets, EncodeJson(station_->Reference().Presets())},
      {ids::ReferenceDataService::AntennaTypes, EncodeJson(station_->Reference().AntennaTypes())},
      {ids::ReferenceDataService::SourceTypes, EncodeJson(station_->Reference().SourceTypes())},
      {ids::ReferenceDataService::SampleRates, EncodeJson(station_->Reference().SampleRates())},
      {ids::ReferenceDataService::GroundTypes, EncodeJson(station_->Reference().GroundTypes())},
  };
  for (const auto& c : cases) {
    auto r = Call(c.spec);
    ASSERT_TRUE(r) << c.spec.method << ": " << r.error().message;
    EXPECT_EQ(*r, c.expected) << c.spec.method;
    // Without this, two empty answers would compare equal and the row would pass with nothing in
    // it.
    EXPECT_FALSE(r->empty()) << c.spec.method;
  }
  // One value is pinned by hand, to hold the field name and the first mode in place. The loop has
  // already asserted that this row answers, so the result is dereferenced without a check.
  EXPECT_EQ(Call(ids::ReferenceDataService::Modulations)->at(0)["name"], "AM_DSB_FC");
}

TEST_F(StationBindings, ServerRowsWithoutAConnection) {
  // Null for no result and for no server chosen yet.
  EXPECT_EQ(Call(ids::ServerService::Disconnect).value_or("failed"), Json(nullptr));
  EXPECT_EQ(Call(ids::ServerService::Selected).value_or("failed"), Json(nullptr));
  EXPECT_EQ(Call(ids::ServerService::IsConnected).value_or(nullptr), Json(false));
  EXPECT_EQ(Call(ids::ServerService::Stations).value_or(nullptr), Json::array());
  EXPECT_EQ(Call(ids::ServerService::MonitorUUID).value_or(nullptr), Json(""));
  // A request needs the control link.
  for (const auto& spec :
       {ids::ServerService::RequestStations, ids::ServerService::RequestHealth, ids::ServerService::CatalogList}) {
    // Only the refusal is checked, not its code or wording.
    EXPECT_FALSE(Call(spec)) << spec.method;
  }
  EXPECT_FALSE(Call(ids::ServerService::StartMonitor, {"st-1"}));
}

// The server callbacks take one record from a call and send the event a
// server message would.
TEST_F(StationBindings, ServerCallbacksSendTheirEvents) {
  std::vector<std::pair<std::string, Json>> events;
  // Held for every access to `events`, because the handler is called by the station and the test
  // makes no assumption about the thread it runs on.
  std::mutex mu;
  station_->ConnectEvents([&](std::string_view name, const Json& data) {
    std::lock_guard lock(mu);
    events.emplace_back(name, data);
  });
  // One row per callback: the arguments to pass, the event that must follow, and a single field
  // that shows the record got through.
  struct Case {
    kit::MethodSpec spec;
    // The outer array is the argument list. A callback that takes a list therefore has two levels:
    // OnStations gets `[[{...}]]`, one argument that is a list of one station, while OnBanner gets
    // `[{...}]`.
    Json args;
    std::string event;
    std::string key;  // a key of the payload (or of its first element) that must hold `value`
    Json value;
  } cases[] = {
      {ids::ServerService::OnBanner, Json::array({{{"level", 2}, {"text", "banned"}, {"expiresAt", 1900000000000}}}),
       "tarvo:banner", "text", "banned"},
      {ids::ServerService::OnCatalogDeleteResult,
       Json::array({{{"ok", true}, {"message", "deleted"}, {"entryId", 41}}}), "tarvo:catalog-done", "entryId", 41},
      {ids::ServerService::OnCatalogUploadResult,
       Json::array({{{"ok", false}, {"message", "too big"}, {"entryId", 0}}}), "tarvo:catalog-done", "message",
       "too big"},
      {ids::ServerService::OnCatalogList,
       Json::array({Json::array({{{"ID", 7}, {"Kind", "preset"}, {"Name", "Warm"}, {"NumberA", 1}}})}), "tarvo:catalog",
       "Name", "Warm"},
      {ids::ServerService::OnCatalogEntry,
       Json::array({{{"EntryID", 7}, {"found", true}, {"Name", "Warm"}, {"Kind", "preset"}}}), "tarvo:catalog-entry",
       "Name", "Warm"},
      {ids::ServerService::OnMonitorBlock,
       Json::array({{{"StationUUID", "st-1"}, {"SampleRate", 48000}, {"IQ", {0.5, -0.25}}}}), "tarvo:monitor",
       "SampleRate", 48000},
      {ids::ServerService::OnMonitorEnd, Json::array({"st-1", "stopped"}), "tarvo:monitor-end", "reason", "stopped"},
      {ids::ServerService::OnStations,
       Json::array({Json::array({{{"StationUUID", "st-9"}, {"Callsign", "K1ABC"}, {"FrequencyHz", 7.1e6}}})}),
       "tarvo:stations", "Callsign", "K1ABC"},
  };
  for (const auto& c : cases) {
    {
      std::lock_guard lock(mu);
      // Two rows expect "tarvo:catalog-done". Without clearing, the second could be satisfied by
      // the event the first one left behind.
      events.clear();
    }
    auto r = Call(c.spec, c.args);
    ASSERT_TRUE(r) << c.spec.method << ": " << r.error().message;
    EXPECT_EQ(*r, Json(nullptr)) << c.spec.method;
    std::lock_guard lock(mu);
    // Looks for the first event of that name, so others sent by the same call do no harm. There is
    // no waiting: the event has to be recorded by the time the call returns.
    auto it = std::find_if(events.begin(), events.end(), [&](const auto& e) { return e.first == c.event; });
    ASSERT_NE(it, events.end()) << c.spec.method << " sent no " << c.event;
    // Events that carry a list, such as "tarvo:catalog" and "tarvo:stations", are judged by their
    // first element.
    const Json& payload = it->second.is_array() ? it->second.at(0) : it->second;
    // A missing key reads as null, which no row expects, so it shows up as a mismatch.
    EXPECT_EQ(payload.value(c.key, Json()), c.value) << c.spec.method << ": " << it->second;
  }
  // The list a call hands in is checked as a server's would be.
  auto bad = Call(ids::ServerService::OnCatalogList, Json::array({Json::array({{{"ID", 7}, {"Name", " "}}})}));
  // The entry's name is a single blank, and the call must fail instead of sending the list on.
  EXPECT_FALSE(bad);
}

TEST_F(StationBindings, ConnectOpensTheControlLinkAndDisconnectClosesIt) {
  // Plain TCP to the loopback fake (set here: ctest passes one variable only).
  ::setenv("TARVO_DEV_PLAIN_LOOPBACK_SERVER", "1", 1);
  auto game = fake::FakeGameServer::Start({.transport = fake::FakeTransport::Plain});
  ASSERT_TRUE(game) << game.error().message;
  auto login = Call(ids::AccountService::StartLogin);
  ASSERT_TRUE(login);
  // Checks that each poll succeeds, not what it answers: the first two answer false and the third
  // completes the login, as in AccountRowsReachTheAccountService.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(Call(ids::AccountService::PollLogin, {(*login)["deviceCode"]}));
  // Selected is later compared with this whole object, so all five fields must come back
  // unchanged, with nothing added.
  const Json server = {{"serverId", "local"},
                       {"displayName", "Local"},
                       {"host", "127.0.0.1"},
                       {"port", (*game)->Port()},
                       {"description", ""}};
  auto connected = Call(ids::ServerService::Connect, {server});
  ASSERT_TRUE(connected) << connected.error().message;
  EXPECT_EQ(*connected, Json(nullptr));
  EXPECT_EQ(Call(ids::ServerService::IsConnected).value_or(nullptr), Json(true));
  EXPECT_EQ(Call(ids::ServerService::Selected).value_or(nullptr), server);
  // Index 0 is the first link the fake game server accepts. The pointer is kept because the rest
  // of the test watches what the server records on that link.
  auto link = (*game)->WaitForConnection(0);
  ASSERT_NE(link, nullptr);
  EXPECT_TRUE(Call(ids::ServerService::RequestStations));
  // The request's success says nothing about its arrival, so the test waits until the server has
  // recorded a message.
  EXPECT_TRUE(link->WaitFor([](const fake::FakeRecord& r) { return !r.messages.empty(); }));
  EXPECT_EQ(Call(ids::ServerService::Disconnect).value_or("failed"), Json(nullptr));
  // The closing is confirmed from the server's side too: `ended_at` has no value until the link
  // has ended there.
  EXPECT_TRUE(link->WaitFor([](const fake::FakeRecord& r) { return r.ended_at.has_value(); }));
  EXPECT_EQ(Call(ids::ServerService::IsConnected).value_or(nullptr), Json(false));
}

TEST_F(StationBindings, SessionRowsReachTheSessionService) {
  // Start-up leaves auto-reconnect on.
  EXPECT_EQ(Call(ids::SessionService::AutoReconnect).value_or(nullptr), Json(true));
  // The rows run in order and depend on it: the first turns auto-reconnect off and the second must
  // read false, where the check above read true.
  struct Case {
    kit::MethodSpec spec;
    Json args;
    Json answer;  // null: no result but the error
  } cases[] = {
      {ids::SessionService::SetAutoReconnect, Json::array({false}), nullptr},
      {ids::SessionService::AutoReconnect, Json::array(), false},
      {ids::SessionService::StopAll, Json::array(), nullptr},
      {ids::SessionService::ClearFinished, Json::array(), nullptr},
      {ids::SessionService::Sessions, Json::array(), Json::array()},
  };
  for (const auto& c : cases) {
    auto r = Call(c.spec, c.args);
    ASSERT_TRUE(r) << c.spec.method << ": " << r.error().message;
    EXPECT_EQ(*r, c.answer) << c.spec.method;
  }
  // No such session: the service's own error, not the kit's.
  for (const auto& [spec, args] :
       {std::pair{ids::SessionService::Stop, Json::array({99})},
        std::pair{ids::SessionService::LiveEdit, Json::array({99, Json::array({{{"ID", 5}, {"Value", 7e6}}})})}}) {
    // Session 99 was never started. The LiveEdit arguments still need the right shape, a session
    // id and a list of edits, or the call would fail before it reached the service.
    auto r = Call(spec, args);
    ASSERT_FALSE(r) << spec.method;
    // A decode error would mean the arguments were refused on the way in and the service was never
    // asked.
    EXPECT_NE(r.error().code, kit::kErrDecode) << spec.method;
  }
  // Not connected: the service refuses to start.
  EXPECT_FALSE(Call(ids::SessionService::Start, Json::array({Json::object()})));
}

TEST_F(StationBindings, LibraryRowsReachTheLibraryService) {
  // Nothing received yet: null, and an empty list.
  EXPECT_EQ(Call(ids::LibraryService::LastEntry).value_or("failed"), Json(nullptr));
  EXPECT_EQ(Call(ids::LibraryService::Entries).value_or(nullptr), Json::array());
  const Json entry = {
      {"EntryID", 7},   {"found", true},
      {"Name", "Warm"}, {"Kind", "preset"},
      {"Revision", 2},  {"Files", Json::array({{{"Path", "preset.txt"}, {"Content", "rf.frequencyHz=7100000\n"}}})}};
  // `{entry}` is an argument list holding the one record. What is stored here is read back through
  // LastEntry below.
  EXPECT_EQ(Call(ids::LibraryService::SetLastEntry, {entry}).value_or("failed"), Json(nullptr));
  auto last = Call(ids::LibraryService::LastEntry);
  ASSERT_TRUE(last);
  EXPECT_EQ((*last)["Name"], "Warm");
  EXPECT_EQ(Call(ids::LibraryService::SetEntries,
                 {Json::array({{{"ID", 7}, {"Kind", "preset"}, {"Name", "Warm"}, {"NumberA", 1}}})})
                .value_or("failed"),
            Json(nullptr));
  EXPECT_EQ(Call(ids::LibraryService::Entries)->at(0)["Name"], "Warm");

  // Presets round the disk.
  auto saved = Call(ids::LibraryService::SavePreset, {"Field day", {{"rf.frequencyHz", "7100000"}}});
  ASSERT_TRUE(saved) << saved.error().message;
  auto names = Call(ids::LibraryService::LocalPresets);
  ASSERT_TRUE(names);
  // Exactly one, since the configuration folder is new for each test and this test has saved a
  // single preset.
  ASSERT_EQ(names->size(), 1u);
  // Loading and deleting use the name as LocalPresets lists it, not the "Field day" it was saved
  // under, so the listed form has to be one that both calls accept.
  auto loaded = Call(ids::LibraryService::LoadPreset, {(*names)[0]});
  ASSERT_TRUE(loaded);
  EXPECT_EQ((*loaded)["rf.frequencyHz"], "7100000");
  EXPECT_EQ(Call(ids::LibraryService::DeletePreset, {(*names)[0]}).value_or("failed"), Json(nullptr));
  // As a path component ".." is the parent folder, so it must be refused as a preset name.
  EXPECT_FALSE(Call(ids::LibraryService::SavePreset, {"..", Json::object()}));
}

TEST_F(StationBindings, TheCarriedExamplesUnpackAndList) {
  auto unpacked = Call(ids::LibraryService::UnpackExamples);
  ASSERT_TRUE(unpacked) << unpacked.error().message;
  // The number of examples carried by the program. Adding or removing one means changing it here
  // and in the package count below.
  ASSERT_EQ(unpacked->size(), 11u) << *unpacked;
  // A second unpacking succeeds and lists nothing. The null fallback keeps a failure from looking
  // like that empty list.
  EXPECT_EQ(Call(ids::LibraryService::UnpackExamples).value_or(nullptr), Json::array()) << "only the first time";
  auto packages = Call(ids::LibraryService::ListPackages);
  ASSERT_TRUE(packages) << packages.error().message;
  EXPECT_EQ(packages->size(), 11u);
  auto manifest = Call(ids::LibraryService::ReadPackage, {"example-am"});
  ASSERT_TRUE(manifest) << manifest.error().message;
  auto entry = Call(ids::LibraryService::ReadPackageFile, {"example-am", "init.lua"});
  ASSERT_TRUE(entry) << entry.error().message;
  // Feeds the example's own entry file to the checker, which answers null for a script it accepts;
  // the unfinished expression after it must give an error.
  EXPECT_EQ(Call(ids::LibraryService::ValidateLua, {entry->get<std::string>()}).value_or("failed"), Json(nullptr));
  EXPECT_FALSE(Call(ids::LibraryService::ValidateLua, {"return ("}));
  EXPECT_FALSE(Call(ids::LibraryService::ReadFile, {config_.File("no such file")}));
}

TEST_F(StationBindings, ExtensionRowsReachTheExtensionService) {
  // Has to come before the examples are unpacked, while the extensions folder is still empty.
  EXPECT_EQ(Call(ids::ExtensionService::LuaModulations).value_or("failed"), Json::array()) << "an empty folder";
  ASSERT_TRUE(Call(ids::LibraryService::UnpackExamples));
  // The examples reached the disk after the station was built, so the folder is read again before
  // anything about them is asked.
  EXPECT_EQ(Call(ids::ExtensionService::Reload).value_or("failed"), Json(nullptr));
  // Null here means that loading the examples left nothing to report.
  EXPECT_EQ(Call(ids::ExtensionService::Diagnostics).value_or("failed"), Json(nullptr));
  auto mods = Call(ids::ExtensionService::LuaModulations);
  ASSERT_TRUE(mods) << mods.error().message;
  ASSERT_FALSE(mods->empty());
  EXPECT_TRUE((*mods)[0]["name"].get<std::string>().starts_with("lua:"));
  // The reference service lists them after the built-in modes.
  auto all = Call(ids::ReferenceDataService::Modulations);
  ASSERT_TRUE(all);
  // The list of Lua modes was just shown not to be empty, so the last entry of the combined list
  // must be one of them.
  EXPECT_EQ(all->back()["name"].get<std::string>().substr(0, 4), "lua:");

  // The package is called "Quick Tune": names are matched without regard to case. The add-on is
  // likewise switched off as "CTCSS" and asked about as "ctcss".
  auto action = Call(ids::ExtensionService::RunAction, {"quick tune", nullptr});
  ASSERT_TRUE(action) << action.error().message;
  EXPECT_EQ((*action)["status"], "Quick Tune applied");
  EXPECT_EQ(Call(ids::ExtensionService::SetControl, {"Quick Tune", "power", 50}).value_or("failed"), Json(nullptr));
  // Stored as sent, out of range or not; only a list or map is refused.
  EXPECT_EQ(Call(ids::ExtensionService::SetControl, {"Quick Tune", "power", 5000}).value_or("failed"), Json(nullptr));
  EXPECT_FALSE(Call(ids::ExtensionService::SetControl, {"Quick Tune", "power", Json::array({50})}));
  EXPECT_EQ(Call(ids::ExtensionService::SetAddonEnabled, {"CTCSS", false}).value_or("failed"), Json(nullptr));
  EXPECT_EQ(Call(ids::ExtensionService::IsAddonEnabled, {"ctcss"}).value_or("failed"), Json(false));
  auto factories = Call(ids::ExtensionService::EnabledAddonFactories);
  ASSERT_TRUE(factories);
  // Factories carry the "lua:" prefix in front of the add-on's name, so the one switched off above
  // would appear as "lua:CTCSS".
  for (const Json& name : *factories) EXPECT_NE(name, "lua:CTCSS");
  EXPECT_EQ(Call(ids::ExtensionService::SetMediaInput, {"x", "picture", ""}).value_or("failed"), Json(nullptr));
  // An unknown name is a successful call with a null answer, not an error.
  EXPECT_EQ(Call(ids::ExtensionService::FindModulation, {"no such"}).value_or("failed"), Json(nullptr));
  // If the call fails, indexing the null fallback gives another null, so the comparison fails
  // without a crash.
  EXPECT_EQ(Call(ids::ExtensionService::FindAddOn, {"ctcss"}).value_or(Json())["name"], "CTCSS");
  auto packages = Call(ids::ExtensionService::AllPackages);
  ASSERT_TRUE(packages);
  // Packages are keyed by their id, not by their folder or display name.
  EXPECT_TRUE(packages->contains("example.quick-tune")) << *packages;
  auto themes = Call(ids::ExtensionService::LuaThemes);
  ASSERT_TRUE(themes);
  EXPECT_EQ((*themes)[0]["name"], "Midnight");
}

TEST_F(StationBindings, TheKitRefusesBadArgumentsBeforeTheService) {
  // Compared with the count at the end, so requests made before this point don't matter.
  const std::size_t before = fake_.Requests().size();
  // A wrong number of arguments and a wrong type have different codes: PollLogin with no argument
  // is an arity error, PollLogin with the number 5 a decode error.
  struct Case {
    kit::MethodSpec spec;
    Json args;
    std::string_view code;
  } cases[] = {
      {ids::AccountService::PollLogin, Json::array({5}), kit::kErrDecode},
      {ids::AccountService::PollLogin, Json::array(), kit::kErrArity},
      {ids::AccountService::GameTicket, Json::array({"local"}), kit::kErrArity},
      {ids::AccountService::SetBaseURL, Json::array({true}), kit::kErrDecode},
  };
  for (const auto& c : cases) {
    auto r = Call(c.spec, c.args);
    ASSERT_FALSE(r) << c.spec.method;
    EXPECT_EQ(r.error().code, c.code) << c.spec.method << ": " << r.error().message;
  }
  // No new request reached the account service, so each refusal came before any network traffic.
  EXPECT_EQ(fake_.Requests().size(), before);
  // Goes to the table directly because the fixture's Call wants a row's spec, and this id belongs
  // to none.
  EXPECT_EQ(table_.Call(12345, Json::array()).error().code, kit::kErrUnknownMethod);
}

TEST_F(StationBindings, ARefusedAddressChangesNothing) {
  // The argument is a string, as SetBaseURL expects, so it is the address itself that is turned
  // down. The old address must still be in force afterwards.
  auto r = Call(ids::AccountService::SetBaseURL, {"ftp://example.com"});
  ASSERT_FALSE(r);
  EXPECT_EQ(Call(ids::AccountService::BaseURL).value_or(nullptr), fake_.BaseUrl());
}

TEST(StationEvents, TheFourteenNamesAreRegisteredAndNothingElse) {
  kit::AppOptions options = StationAppOptions();
  // Has to be done before the options are moved into the application on the next line.
  options.announce = nullptr;
  kit::Application app(std::move(options));
  ASSERT_TRUE(RegisterEvents(app));
  // Emit succeeds for a registered name even though no page is connected; an unregistered one is
  // an error.
  for (std::string_view name : kEventNames) EXPECT_TRUE(app.Emit(name, Json::object())) << name;
  EXPECT_FALSE(app.Emit("tarvo:unknown", nullptr));
  // A second registration of the same names is a mistake the kit reports.
  EXPECT_FALSE(RegisterEvents(app));
}

TEST(StationEvents, EventsBeforeTheEmitFunctionAreDroppedThenForwarded) {
  testing_support::TempDir config{"tarvo-app-config"};  // never the user's own library
  testing_support::EnvScope config_home{"XDG_CONFIG_HOME", config.Path().string()};
  auto station = Station::Build({});
  station->Emitter().Send("tarvo:session", Json::array());  // dropped, no failure
  std::vector<std::pair<std::string, Json>> seen;
  station->ConnectEvents([&](std::string_view name, const Json& data) { seen.emplace_back(name, data); });
  station->Emitter().Send("tarvo:queue", {{"ahead", 1}});
  // One event, not two: the earlier one was not kept for later delivery. The result is read
  // straight after Send, so forwarding has to be finished when Send returns.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].first, "tarvo:queue");
  EXPECT_EQ(seen[0].second["ahead"], 1);
}

TEST(StationStart, APackageAnInstallWasReplacingIsBackBeforeTheFirstScan) {
  testing_support::TempDir config{"tarvo-app-config"};
  testing_support::EnvScope config_home{"XDG_CONFIG_HOME", config.Path().string()};
  // The extensions folder as an install killed between its two renames
  // leaves it: the package's folder gone, its old version moved aside.
  const std::filesystem::path extensions = config.Path() / "tarvo" / "lua-packages";
  // The folder set aside holds two things: `target`, a file with the name of the folder to
  // restore, and `prev`, the old version's files.
  const std::filesystem::path moved_aside = extensions / ".tarvo-0123456789abcdef.old";
  std::filesystem::create_directories(moved_aside / "prev");
  // Each of these streams is a temporary, destroyed at the end of its statement, so the files are
  // written out and closed before the station is built.
  std::ofstream(moved_aside / "target") << "my-theme";
  std::ofstream(moved_aside / "prev" / "extension.properties")
      << "id=my.theme\nname=My Theme\nversion=1.0.0\napi=1\nentry=init.lua\ntypes=theme\n";
  std::ofstream(moved_aside / "prev" / "init.lua") << "tarvo.theme{name = \"Kept\", colors = {}}\n";

  // Building the station has to do both steps in order: move `prev` back to "my-theme", then scan.
  // A scan that came first would miss the package in the last check.
  auto station = Station::Build({});
  EXPECT_TRUE(std::filesystem::exists(extensions / "my-theme" / "init.lua"));
  EXPECT_FALSE(std::filesystem::exists(moved_aside));
  // Looked up by the id from extension.properties, "my.theme"; "my-theme" is only the folder's
  // name.
  EXPECT_TRUE(station->Extensions().AllPackages()->contains("my.theme"));
}

// An empty variable counts as unset and gives the default. A value that isn't a usable address is
// an error and doesn't fall back to the default, and the message names the variable so the user
// knows what to correct.
TEST(StationSettings, TheAccountAddressComesFromTheEnvironmentChecked) {
  struct Case {
    const char* value;  // nullptr: unset
    bool ok;
    std::string address;
  } cases[] = {
      {nullptr, true, std::string(kDefaultAccountAddress)},
      {"", true, std::string(kDefaultAccountAddress)},
      {"https://accounts.example.org", true, "https://accounts.example.org"},
      {"not an address", false, ""},
      {"ftp://accounts.example.org", false, ""},
  };
  for (const auto& c : cases) {
    // Null and the empty string are separate cases: one removes the variable, the other sets it to
    // nothing.
    if (c.value)
      ::setenv("TARVO_DEV_ACCOUNT_URL", c.value, 1);
    else
      ::unsetenv("TARVO_DEV_ACCOUNT_URL");
    auto r = AccountAddressFromEnvironment();
    ASSERT_EQ(r.has_value(), c.ok) << (c.value ? c.value : "(unset)");
    if (r)
      EXPECT_EQ(*r, c.address);
    else
      EXPECT_THAT(r.error().message, HasSubstr("TARVO_DEV_ACCOUNT_URL"));
  }
  ::unsetenv("TARVO_DEV_ACCOUNT_URL");
}

// Every file below `dir` whose name ends in one of `suffixes`, as text.
std::vector<std::string> Sources(const std::filesystem::path& dir, std::initializer_list<std::string_view> suffixes) {
  // Files come in whatever order the directory iterator yields, so callers may not rely on it.
  std::vector<std::string> out;
  // The recursive iterator would throw on a missing folder. An empty result leaves it to the
  // caller to notice, as EveryIdThePageUsesIsARow does by counting.
  if (!std::filesystem::exists(dir)) return out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    std::string name = e.path().filename().string();
    bool wanted = false;
    for (auto s : suffixes) wanted = wanted || name.ends_with(s);
    if (!wanted) continue;
    std::ifstream in(e.path());
    std::stringstream text;
    // Copies the whole file at once. An empty file sets the stream's fail state but still gives an
    // empty string, which holds no matches.
    text << in.rdbuf();
    out.push_back(text.str());
  }
  return out;
}

// The cast matters for bytes above 127, such as UTF-8 text in the page's sources: where char is
// signed they are negative, and std::isalnum is undefined for those.
bool IdentifierChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Every "<Service>.<Method>" written in `text`, for the six services.
std::vector<std::string> MethodReferences(const std::string& text) {
  // Results are grouped by service rather than by place in the text, and repeated uses are kept.
  std::vector<std::string> out;
  for (std::string_view service : {"AccountService", "ServerService", "SessionService", "ExtensionService",
                                   "LibraryService", "ReferenceDataService"}) {
    const std::string prefix = std::string(service) + ".";
    for (auto at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at + 1)) {
      // Skips a match inside a longer identifier: in "xAccountService.No" the character before the
      // match is "x".
      if (at > 0 && IdentifierChar(text[at - 1])) continue;
      std::size_t end = at + prefix.size();
      while (end < text.size() && IdentifierChar(text[end])) ++end;
      // Something must follow the dot, so "ServerService." at the end of a sentence is not a
      // reference. The name stops at the first other character: "AccountService.StartLogin.id"
      // gives "AccountService.StartLogin".
      if (end > at + prefix.size()) out.push_back(text.substr(at, end - at));
    }
  }
  return out;
}

// Every quoted "tarvo:name" in `text` that is not a module being imported.
std::vector<std::string> EventLiterals(const std::string& text) {
  std::vector<std::string> out;
  for (auto at = text.find("tarvo:"); at != std::string::npos; at = text.find("tarvo:", at + 1)) {
    // Only a match right after an opening quote counts, which leaves out mentions in comments and
    // plain text.
    if (at == 0 || (text[at - 1] != '\'' && text[at - 1] != '"')) continue;
    const char quote = text[at - 1];
    // Past the six characters of "tarvo:". The name then runs over lower-case letters and hyphens.
    std::size_t end = at + 6;
    while (end < text.size() && (std::islower(static_cast<unsigned char>(text[end])) || text[end] == '-')) ++end;
    // The name must end at the same kind of quote that opened it. This drops mismatched quotes,
    // and also strings that go on with a digit, a slash or a capital.
    if (end >= text.size() || text[end] != quote) continue;
    // Up to 15 characters before the opening quote, which sits at `at - 1` and is left out. Near
    // the start of the text there are fewer: in `from "tarvo:x"` the match is at 6, so this takes
    // 5 characters, "from ", and trimming leaves "from". `at` is at least 1 here, so `at - 1`
    // can't wrap around.
    std::string before = text.substr(at >= 16 ? at - 16 : 0, at >= 16 ? 15 : at - 1);
    while (!before.empty() && std::isspace(static_cast<unsigned char>(before.back()))) before.pop_back();
    // Covers `import x from '...'`, `import('...')` and the bare `import '...'`, whose strings
    // name modules and not events.
    if (before.ends_with("from") || before.ends_with("import(") || before.ends_with("import")) continue;
    out.push_back(text.substr(at, end - at));
  }
  return out;
}

TEST(StationTables, EveryIdThePageUsesIsARow) {
  std::set<std::string> rows;
  for (const auto& spec : ids::kAll) rows.insert(std::string(spec.service) + "." + std::string(spec.method));
  // Counts the references found, so that a wrong source path can't let the test pass by checking
  // nothing.
  std::size_t seen = 0;
  for (const auto& text : Sources(TARVO_SOURCE_DIR "/web/src", {".js", ".svelte"})) {
    for (const auto& use : MethodReferences(text)) {
      ++seen;
      EXPECT_TRUE(rows.count(use)) << use << " is not a row of the method table";
    }
  }
  EXPECT_GT(seen, 0u) << "the page's sources were not found";
}

TEST(StationTables, EveryEventNameSentOrHeardIsRegistered) {
  std::set<std::string> names(kEventNames.begin(), kEventNames.end());
  // Works one way only: each name used must be registered, but a registered name that nobody uses
  // is not reported.
  auto check = [&](const std::filesystem::path& dir, std::initializer_list<std::string_view> suffixes) {
    for (const auto& text : Sources(dir, suffixes)) {
      for (const auto& name : EventLiterals(text)) {
        EXPECT_TRUE(names.count(name)) << name << " under " << dir << " is not registered";
      }
    }
  };
  check(TARVO_SOURCE_DIR "/web/src", {".js", ".svelte"});
  check(TARVO_SOURCE_DIR "/src/services", {".h", ".cpp"});
}

TEST(StationTables, TheScannersFindWhatTheyLookFor) {
  // One reference to find and two to pass over: a service name inside a longer identifier, and one
  // with no method after the dot.
  EXPECT_EQ(MethodReferences("api(AccountService.StartLogin); xAccountService.No; ServerService."),
            (std::vector<std::string>{"AccountService.StartLogin"}));
  // The import is passed over, and so is the last literal, which opens with a single quote and
  // closes with a double one. The raw string lets both kinds of quote stand unescaped.
  EXPECT_EQ(EventLiterals(R"(on('tarvo:session'); import m from 'tarvo:methods'; "tarvo:queue"; 'tarvo:x")"),
            (std::vector<std::string>{"tarvo:session", "tarvo:queue"}));
}

}  // namespace
}  // namespace tarvo::app
