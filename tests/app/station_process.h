// The real station program, run by a test or a benchmark: `tarvo` in its
// no-window mode, in a temporary home of its own (configuration and data
// folders inside it, no D-Bus session, so the login store is the memory
// one), with its stdout and stderr read back.
//
//   StationProcess tarvo({{"TARVO_LISTEN", "127.0.0.1:0"}});
//   ASSERT_TRUE(tarvo.WaitServing());
//   auto r = tarvo.Call(method_ids::ReferenceDataService::Version.id, Json::array());
//   tarvo.Signal(SIGTERM);
//   EXPECT_EQ(tarvo.Wait(), 0);
#pragma once

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "base/json.h"
#include "kit/raw_http.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace tarvo::app_test {

// The home comes before the program that runs in it and goes after it.
struct StationHome {
  testing_support::TempDir home_dir{"tarvo-station"};
};

class StationProcess : private StationHome, public testing_support::ChildProcess {
 public:
  // `env` adds to (or, with an empty value, removes from) the test's own
  // environment.
  explicit StationProcess(std::initializer_list<std::pair<std::string, std::string>> env = {})
      : ChildProcess(TARVO_PROGRAM, {}, Environment(home_dir.Path().string(), env)) {}

  // Waits for "tarvo: interface at http://127.0.0.1:PORT/?token=T" and
  // exchanges the token for the session cookie.
  bool WaitServing(std::chrono::seconds limit = std::chrono::seconds(60)) {
    if (!WaitInterface(limit)) return false;
    kit_test::RawRequest start;
    start.path = entry();
    auto r = kit_test::Exchange(port(), start);
    std::string set = r.Header("set-cookie");
    cookie_ = set.substr(0, set.find(';'));
    return r.status == 303 && !cookie_.empty();
  }

  // One page call; the answer's JSON body (with "result" or "error").
  Json Call(std::uint32_t method, const Json& args) const {
    Json body = {{"id", 1}, {"method", method}, {"args", args}};
    kit_test::RawRequest call;
    call.method = "POST";
    call.path = "/kit/call";
    call.headers = {{"Cookie", cookie_}};
    call.body = DumpJson(body);
    auto r = kit_test::Exchange(port(), call);
    Json j = Json::parse(r.body, nullptr, false);
    return j.is_discarded() ? Json{{"error", "no JSON answer (status " + std::to_string(r.status) + ")"}} : j;
  }

  const std::string& cookie() const { return cookie_; }
  std::string home() const { return home_dir.Path().string(); }

 private:
  static std::vector<std::pair<std::string, std::string>> Environment(
      const std::string& home, std::initializer_list<std::pair<std::string, std::string>> env) {
    std::vector<std::pair<std::string, std::string>> vars = {
        {"DBUS_SESSION_BUS_ADDRESS", ""},
        {"TARVO_LISTEN", ""},
        {"HOME", home},
        {"XDG_CONFIG_HOME", home + "/.config"},
        {"XDG_DATA_HOME", home + "/.local/share"},
        {"XDG_CACHE_HOME", home + "/.cache"},
        {"TARVO_NO_WINDOW", "1"},
    };
    vars.insert(vars.end(), env.begin(), env.end());
    return vars;
  }

  std::string cookie_;
};

}  // namespace tarvo::app_test
