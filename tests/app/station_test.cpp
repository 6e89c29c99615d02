// The station's start-up wiring through the kit's binding table: every row
// of the method table reaches its method, rows of services this build
// lacks answer a refusal naming the method, and the page's ids and event
// names are the tables' own.
#include "app/station.h"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/events.h"
#include "fake_account_service.h"
#include "peers/game_server/fake_game_server.h"
#include "kit/method_ids.h"

namespace tarvo::app {
namespace {

using ::testing::HasSubstr;
namespace ids = method_ids;

class StationBindings : public ::testing::Test {
 protected:
  void SetUp() override {
    // The login lives in the memory store, never the user's keyring.
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ASSERT_TRUE(fake_.Start(0));
    station_ = Station::Build({.account_address = fake_.BaseUrl()});
    ASSERT_TRUE(station_->Bind(table_));
  }

  Result<Json> Call(const kit::MethodSpec& spec, Json args = Json::array()) { return table_.Call(spec.id, args); }

  fake::FakeAccountService fake_{{.game_server_host = "127.0.0.1", .game_server_port = 7000}};
  std::unique_ptr<Station> station_;
  kit::BindingTable table_;
};

TEST_F(StationBindings, EveryRowOfTheTableIsBound) {
  EXPECT_TRUE(table_.CheckComplete(ids::kAll));
  EXPECT_EQ(table_.size(), ids::kAll.size());
  std::set<kit::MethodId> distinct;
  for (const auto& spec : ids::kAll) distinct.insert(spec.id);
  EXPECT_EQ(distinct.size(), 93u);
}

TEST_F(StationBindings, AccountRowsReachTheAccountService) {
  auto base = Call(ids::AccountService::BaseURL);
  ASSERT_TRUE(base) << base.error().message;
  EXPECT_EQ(*base, fake_.BaseUrl());
  EXPECT_EQ(Call(ids::AccountService::SignedIn).value_or(nullptr), Json(false));

  auto login = Call(ids::AccountService::StartLogin);
  ASSERT_TRUE(login) << login.error().message;
  EXPECT_EQ((*login)["userCode"], "WDJB-MJHT");
  const Json code = Json::array({(*login)["deviceCode"]});
  for (bool done : {false, false, true}) {
    auto poll = Call(ids::AccountService::PollLogin, code);
    ASSERT_TRUE(poll) << poll.error().message;
    EXPECT_EQ(*poll, Json(done));
  }
  auto servers = Call(ids::AccountService::ListServers);
  ASSERT_TRUE(servers) << servers.error().message;
  ASSERT_EQ(servers->size(), 1u);
  EXPECT_EQ((*servers)[0]["port"], 7000);
  auto ticket = Call(ids::AccountService::GameTicket, {(*servers)[0]["serverId"], "control"});
  ASSERT_TRUE(ticket) << ticket.error().message;
  EXPECT_TRUE(ticket->is_string());
  // Logout has no result besides its error: null on success.
  EXPECT_EQ(Call(ids::AccountService::Logout).value_or("failed"), Json(nullptr));
}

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
    EXPECT_FALSE(r->empty()) << c.spec.method;
  }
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
  for (const auto& spec : {ids::ServerService::RequestStations, ids::ServerService::RequestHealth,
                           ids::ServerService::CatalogList}) {
    EXPECT_FALSE(Call(spec)) << spec.method;
  }
  EXPECT_FALSE(Call(ids::ServerService::StartMonitor, {"st-1"}));
}

// The server callbacks take one record from a call and send the event a
// server message would.
TEST_F(StationBindings, ServerCallbacksSendTheirEvents) {
  std::vector<std::pair<std::string, Json>> events;
  std::mutex mu;
  station_->ConnectEvents([&](std::string_view name, const Json& data) {
    std::lock_guard lock(mu);
    events.emplace_back(name, data);
  });
  struct Case {
    kit::MethodSpec spec;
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
       Json::array({Json::array({{{"ID", 7}, {"Kind", "preset"}, {"Name", "Warm"}, {"NumberA", 1}}})}),
       "tarvo:catalog", "Name", "Warm"},
      {ids::ServerService::OnCatalogEntry,
       Json::array({{{"EntryID", 7}, {"found", true}, {"Name", "Warm"}, {"Kind", "preset"}}}),
       "tarvo:catalog-entry", "Name", "Warm"},
      {ids::ServerService::OnMonitorBlock,
       Json::array({{{"StationUUID", "st-1"}, {"SampleRate", 48000}, {"IQ", {0.5, -0.25}}}}), "tarvo:monitor",
       "SampleRate", 48000},
      {ids::ServerService::OnMonitorEnd, Json::array({"st-1", "stopped"}), "tarvo:monitor-end", "reason",
       "stopped"},
      {ids::ServerService::OnStations,
       Json::array({Json::array({{{"StationUUID", "st-9"}, {"Callsign", "K1ABC"}, {"FrequencyHz", 7.1e6}}})}),
       "tarvo:stations", "Callsign", "K1ABC"},
  };
  for (const auto& c : cases) {
    {
      std::lock_guard lock(mu);
      events.clear();
    }
    auto r = Call(c.spec, c.args);
    ASSERT_TRUE(r) << c.spec.method << ": " << r.error().message;
    EXPECT_EQ(*r, Json(nullptr)) << c.spec.method;
    std::lock_guard lock(mu);
    auto it = std::find_if(events.begin(), events.end(), [&](const auto& e) { return e.first == c.event; });
    ASSERT_NE(it, events.end()) << c.spec.method << " sent no " << c.event;
    const Json& payload = it->second.is_array() ? it->second.at(0) : it->second;
    EXPECT_EQ(payload.value(c.key, Json()), c.value) << c.spec.method << ": " << it->second;
  }
  // The list a call hands in is checked as a server's would be.
  auto bad = Call(ids::ServerService::OnCatalogList, Json::array({Json::array({{{"ID", 7}, {"Name", " "}}})}));
  EXPECT_FALSE(bad);
}

TEST_F(StationBindings, ConnectOpensTheControlLinkAndDisconnectClosesIt) {
  // Plain TCP to the loopback fake (set here: ctest passes one variable only).
  ::setenv("TARVO_DEV_PLAIN_LOOPBACK_SERVER", "1", 1);
  auto game = fake::FakeGameServer::Start({.transport = fake::FakeTransport::Plain});
  ASSERT_TRUE(game) << game.error().message;
  auto login = Call(ids::AccountService::StartLogin);
  ASSERT_TRUE(login);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(Call(ids::AccountService::PollLogin, {(*login)["deviceCode"]}));
  const Json server = {{"serverId", "local"}, {"displayName", "Local"}, {"host", "127.0.0.1"},
                       {"port", (*game)->Port()}, {"description", ""}};
  auto connected = Call(ids::ServerService::Connect, {server});
  ASSERT_TRUE(connected) << connected.error().message;
  EXPECT_EQ(*connected, Json(nullptr));
  EXPECT_EQ(Call(ids::ServerService::IsConnected).value_or(nullptr), Json(true));
  EXPECT_EQ(Call(ids::ServerService::Selected).value_or(nullptr), server);
  auto link = (*game)->WaitForConnection(0);
  ASSERT_NE(link, nullptr);
  EXPECT_TRUE(Call(ids::ServerService::RequestStations));
  EXPECT_TRUE(link->WaitFor([](const fake::FakeRecord& r) { return !r.messages.empty(); }));
  EXPECT_EQ(Call(ids::ServerService::Disconnect).value_or("failed"), Json(nullptr));
  EXPECT_TRUE(link->WaitFor([](const fake::FakeRecord& r) { return r.ended_at.has_value(); }));
  EXPECT_EQ(Call(ids::ServerService::IsConnected).value_or(nullptr), Json(false));
}

TEST_F(StationBindings, TheKitRefusesBadArgumentsBeforeTheService) {
  const std::size_t before = fake_.Requests().size();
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
  EXPECT_EQ(fake_.Requests().size(), before);
  EXPECT_EQ(table_.Call(12345, Json::array()).error().code, kit::kErrUnknownMethod);
}

TEST_F(StationBindings, ARefusedAddressChangesNothing) {
  auto r = Call(ids::AccountService::SetBaseURL, {"ftp://example.com"});
  ASSERT_FALSE(r);
  EXPECT_EQ(Call(ids::AccountService::BaseURL).value_or(nullptr), fake_.BaseUrl());
}

TEST(StationEvents, TheFourteenNamesAreRegisteredAndNothingElse) {
  kit::AppOptions options = StationAppOptions();
  options.announce = nullptr;
  kit::Application app(std::move(options));
  ASSERT_TRUE(RegisterEvents(app));
  for (std::string_view name : kEventNames) EXPECT_TRUE(app.Emit(name, Json::object())) << name;
  EXPECT_FALSE(app.Emit("tarvo:unknown", nullptr));
  // A second registration of the same names is a mistake the kit reports.
  EXPECT_FALSE(RegisterEvents(app));
}

TEST(StationEvents, EventsBeforeTheEmitFunctionAreDroppedThenForwarded) {
  auto station = Station::Build({});
  station->Emitter().Send("tarvo:session", Json::array());  // dropped, no failure
  std::vector<std::pair<std::string, Json>> seen;
  station->ConnectEvents([&](std::string_view name, const Json& data) { seen.emplace_back(name, data); });
  station->Emitter().Send("tarvo:queue", {{"ahead", 1}});
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].first, "tarvo:queue");
  EXPECT_EQ(seen[0].second["ahead"], 1);
}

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
    if (c.value) ::setenv("TARVO_DEV_ACCOUNT_URL", c.value, 1);
    else ::unsetenv("TARVO_DEV_ACCOUNT_URL");
    auto r = AccountAddressFromEnvironment();
    ASSERT_EQ(r.has_value(), c.ok) << (c.value ? c.value : "(unset)");
    if (r) EXPECT_EQ(*r, c.address);
    else EXPECT_THAT(r.error().message, HasSubstr("TARVO_DEV_ACCOUNT_URL"));
  }
  ::unsetenv("TARVO_DEV_ACCOUNT_URL");
}

// Every file below `dir` whose name ends in one of `suffixes`, as text.
std::vector<std::string> Sources(const std::filesystem::path& dir, std::initializer_list<std::string_view> suffixes) {
  std::vector<std::string> out;
  if (!std::filesystem::exists(dir)) return out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    std::string name = e.path().filename().string();
    bool wanted = false;
    for (auto s : suffixes) wanted = wanted || name.ends_with(s);
    if (!wanted) continue;
    std::ifstream in(e.path());
    std::stringstream text;
    text << in.rdbuf();
    out.push_back(text.str());
  }
  return out;
}

TEST(StationTables, EveryIdThePageUsesIsARow) {
  std::set<std::string> rows;
  for (const auto& spec : ids::kAll) rows.insert(std::string(spec.service) + "." + std::string(spec.method));
  const std::regex use(
      R"(\b(AccountService|ServerService|SessionService|ExtensionService|LibraryService|ReferenceDataService)\.([A-Za-z]+)\b)");
  for (const auto& text : Sources(TARVO_SOURCE_DIR "/web/src", {".js", ".svelte"})) {
    for (std::sregex_iterator it(text.begin(), text.end(), use), end; it != end; ++it) {
      EXPECT_TRUE(rows.count((*it)[0].str())) << (*it)[0].str() << " is not a row of the method table";
    }
  }
}

TEST(StationTables, EveryEventNameSentOrHeardIsRegistered) {
  std::set<std::string> names(kEventNames.begin(), kEventNames.end());
  // A quoted "tarvo:" name that is not a module being imported.
  const std::regex literal(R"((from\s+|import\s*\(\s*)?['"](tarvo:[a-z-]+)['"])");
  auto check = [&](const std::filesystem::path& dir, std::initializer_list<std::string_view> suffixes) {
    for (const auto& text : Sources(dir, suffixes)) {
      for (std::sregex_iterator it(text.begin(), text.end(), literal), end; it != end; ++it) {
        if ((*it)[1].matched) continue;
        EXPECT_TRUE(names.count((*it)[2].str())) << (*it)[2].str() << " under " << dir << " is not registered";
      }
    }
  };
  check(TARVO_SOURCE_DIR "/web/src", {".js", ".svelte"});
  check(TARVO_SOURCE_DIR "/src/services", {".h", ".cpp"});
}

}  // namespace
}  // namespace tarvo::app
