// A small service bound through the real kit for the kit's own tests: the
// loopback tests, the browser tests' server and the window test.
//
//   TestService service;
//   kit::Application app(TestAppOptions(service));
//   ASSERT_TRUE(BindTestService(app, service));
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "kit/application.h"

namespace tarvo::kit_test {

inline constexpr std::string_view kTickEvent = "test:tick";

struct Greeting {
  std::string Name;
  std::int32_t Times = 0;
  static auto JsonFields() {
    return std::tuple{std::pair{"Name", &Greeting::Name}, std::pair{"Times", &Greeting::Times}};
  }
};

class TestService {
 public:
  Json Echo(Json value);
  std::int64_t Add(std::int32_t a, std::int32_t b);
  Status Fail(std::string message);
  Result<std::string> Greet(Greeting g);
  // Emits `count` "test:tick" events {"n": i, "iq": [i / 4, -1e-5]} from
  // a thread of its own.
  void EmitTicks(std::int32_t count);
  float Half(float v);
  std::map<std::string, int> Runs() const;
  void Sleep(std::int32_t ms);
  std::vector<std::string> OpenedUrls() const;
  void Ready();

  // What the kit hands the system browser, recorded instead.
  Status RecordUrl(const std::string& url);

  void SetApplication(kit::Application* app) { app_ = app; }
  void OnReady(std::function<void()> fn) { on_ready_ = std::move(fn); }

 private:
  void Count(const std::string& name);

  mutable std::mutex mu_;
  std::map<std::string, int> runs_;
  std::vector<std::string> urls_;
  kit::Application* app_ = nullptr;
  std::function<void()> on_ready_;
};

// Options for an application over the embedded test page whose browser
// opening goes to `service`.
kit::AppOptions TestAppOptions(TestService& service);

// Registers "test:tick" and binds every row of the test method table.
Status BindTestService(kit::Application& app, TestService& service);

// The run's token, taken from a started application's start address.
std::string StartToken(const kit::Application& app);
// "<cookie name>=<token>": the Cookie header a page of `app` sends.
std::string SessionCookie(const kit::Application& app);

}  // namespace tarvo::kit_test
