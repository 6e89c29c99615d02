// The kit's test service and its binding.
#include "kit/test_service.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "base/event_emitter.h"
#include "kit_test/method_ids.h"
#include "kit_test/page.h"

namespace tarvo::kit_test {

// Takes mu_ itself, so no caller may already hold it: std::mutex cannot be locked twice by one
// thread.
void TestService::Count(const std::string& name) {
  std::lock_guard lock(mu_);
  ++runs_[name];
}

Json TestService::Echo(Json value) {
  Count("Echo");
  return value;
}

std::int64_t TestService::Add(std::int32_t a, std::int32_t b) {
  Count("Add");
  // Widening a first makes the sum 64-bit: 2147483647 + 1 gives 2147483648 instead of overflowing
  // int32.
  return std::int64_t{a} + b;
}

Status TestService::Fail(std::string message) {
  Count("Fail");
  // The qualifier is needed, since a plain Fail would find this member function instead.
  return tarvo::Fail("test.failed", message);
}

Result<std::string> TestService::Greet(Greeting g) {
  Count("Greet");
  // The run is already counted here, so a refused greeting still shows up in Runs().
  if (g.Name.empty()) return tarvo::Fail("test.greet", "a greeting needs a name");
  std::string out;
  // Times is held to 1 to 5: the default 0 still greets once, and 9 greets five times.
  for (int i = 0; i < std::clamp(g.Times, 1, 5); ++i) {
    if (i > 0) out += ' ';
    out.append("Hello, ").append(g.Name).append("!");
  }
  return out;
}

void TestService::EmitTicks(std::int32_t count) {
  Count("EmitTicks");
  std::thread emitter([this, count] {
    for (int i = 0; i < count; ++i) {
      // "iq" as a monitor block carries its samples: one compact float list.
      const std::vector<float> iq = {0.25f * static_cast<float>(i), -1e-5f};
      if (app_ != nullptr)
        IgnoreError(app_->Emit(kTickEvent, Json{{"n", i}, {"iq", FloatList(iq)}}),
                    "a page that is gone misses the tick; the test watches what pages receive");
    }
  });
  // Joining means the call returns only after the last tick was emitted, so the captured `this`
  // stays valid throughout. A count of zero or less emits nothing.
  emitter.join();
}

float TestService::Half(float v) {
  Count("Half");
  return v / 2;
}

std::map<std::string, int> TestService::Runs() const {
  std::lock_guard lock(mu_);
  return runs_;
}

void TestService::Sleep(std::int32_t ms) {
  Count("Sleep");
  // A negative time returns at once, and nothing sleeps longer than 10 seconds.
  std::this_thread::sleep_for(std::chrono::milliseconds(std::clamp(ms, 0, 10000)));
}

std::vector<std::string> TestService::OpenedUrls() const {
  std::lock_guard lock(mu_);
  return urls_;
}

void TestService::Ready() {
  Count("Ready");
  std::function<void()> fn;
  {
    std::lock_guard lock(mu_);
    fn = on_ready_;
  }
  // Called after mu_ is released, so the callback may use Runs() or OpenedUrls() without
  // deadlocking.
  if (fn) fn();
}

Status TestService::RecordUrl(const std::string& url) {
  std::lock_guard lock(mu_);
  urls_.push_back(url);
  return {};
}

kit::AppOptions TestAppOptions(TestService& service) {
  kit::AppOptions options;
  options.name = "kit test";
  options.assets = TestPage();
  // Port 0 lets the system pick a free port; callers read the real one from the application.
  options.listen = "127.0.0.1:0";
  options.methods = test_ids::kAll;
  // Captures a reference, so `service` must outlive the application built from these options.
  options.open_url = [&service](const std::string& url) { return service.RecordUrl(url); };
  return options;
}

Status BindTestService(kit::Application& app, TestService& service) {
  using namespace test_ids::Test;
  service.SetApplication(&app);
  kit::BindingTable& t = app.Bindings();
  // The braced list is built in full before the loop starts, so every registration is attempted,
  // left to right, and the first failure is the one returned.
  for (Status st : {app.RegisterEvent(kTickEvent), t.Bind(Echo, service, &TestService::Echo),
                    t.Bind(Add, service, &TestService::Add), t.Bind(Fail, service, &TestService::Fail),
                    t.Bind(Greet, service, &TestService::Greet), t.Bind(EmitTicks, service, &TestService::EmitTicks),
                    t.Bind(Half, service, &TestService::Half), t.Bind(Runs, service, &TestService::Runs),
                    t.Bind(Sleep, service, &TestService::Sleep), t.Bind(OpenedUrls, service, &TestService::OpenedUrls),
                    t.Bind(Ready, service, &TestService::Ready)}) {
    if (!st) return st;
  }
  return {};
}

std::string StartToken(const kit::Application& app) {
  std::string start = app.StartAddress();
  // Skips the 6 characters of "token=" and takes the rest, so the token has to be the last thing
  // in the address.
  return start.substr(start.find("token=") + 6);
}

std::string SessionCookie(const kit::Application& app) { return app.CookieName() + "=" + StartToken(app); }

}  // namespace tarvo::kit_test
