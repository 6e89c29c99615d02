// The loopback bridge over real sockets: the token and cookie, the Host and
// Origin checks, calls, events, the asset server, and the run loop's end.
#include "kit/application.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/event_emitter.h"
#include "kit/raw_http.h"
#include "kit/test_service.h"
#include "kit_test/method_ids.h"
#include "support/child_process.h"
#include "support/deep_json.h"
#include "support/loopback.h"

namespace tarvo::kit_test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Reads the whole file as raw bytes. A path that can't be opened gives an empty string and no
// error, so a wrong path shows up only when the caller compares the text.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Builds the body of one /kit/call request. A braced list passed as args becomes a JSON array, so
// {1, 2} is sent as [1,2]. The method is 64 bits wide so that a test can also send an id that
// doesn't fit in 32 bits. The default id 7 is the one the expected answers repeat.
std::string CallBody(std::uint64_t method, const Json& args, int id = 7) {
  return DumpJson(Json{{"id", id}, {"method", method}, {"args", args}});
}

// Gives each test its own running server and a valid session cookie. Get, Post and Call send that
// cookie; a test that needs a missing or wrong one goes to Exchange directly.
class KitServer : public ::testing::Test {
 protected:
  void SetUp() override { StartApp(TestAppOptions(service_)); }

  // Kept apart from SetUp so that a derived fixture can change the options first. The order
  // matters: methods are bound before Start, which refuses an incomplete table, and the port,
  // token and cookie are read once the server is up. A failed ASSERT here leaves only this
  // function, but gtest then skips the test body because the failure happened during SetUp.
  void StartApp(kit::AppOptions options) {
    options.announce = nullptr;
    app_ = std::make_unique<kit::Application>(std::move(options));
    ASSERT_TRUE(BindTestService(*app_, service_));
    auto st = app_->Start();
    ASSERT_TRUE(st) << st.error().message;
    port_ = app_->Port();
    token_ = StartToken(*app_);
    cookie_ = SessionCookie(*app_);
  }

  std::string Host() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string Origin() const { return "http://" + Host(); }

  RawResponse Get(const std::string& path) { return Exchange(port_, {"GET", path, {{"Cookie", cookie_}}, ""}); }
  // Takes the extra headers by value and adds the session cookie to that copy, so a test can set
  // an Origin, for example, and still be let in.
  RawResponse Post(const std::string& path, const std::string& body,
                   std::vector<std::pair<std::string, std::string>> extra = {}) {
    extra.emplace_back("Cookie", cookie_);
    return Exchange(port_, {"POST", path, extra, body});
  }
  RawResponse Call(std::uint64_t method, const Json& args) { return Post("/kit/call", CallBody(method, args)); }

  // Takes a copy of the counts, so the lookup and the read see the same state. A method that isn't
  // in the map counts as 0 instead of making at() throw.
  int Runs(const std::string& name) {
    auto runs = service_.Runs();
    return runs.contains(name) ? runs.at(name) : 0;
  }

  // Declared before app_ and so destroyed after it: the application's bound methods refer to this
  // object and must not outlive it.
  TestService service_;
  std::unique_ptr<kit::Application> app_;
  int port_ = 0;
  std::string token_;
  std::string cookie_;
};

// The token in the address is good for one step: the server answers 303 to the same path without
// the query and hands the token over as the cookie's value. The cookie's name holds the port, so
// port 8080 would give tarvo_kit_8080.
TEST_F(KitServer, TokenIsExchangedForAStrictHttpOnlyCookie) {
  EXPECT_THAT(token_, ::testing::MatchesRegex("[0-9a-f]{64}"));
  for (const std::string& path : std::vector<std::string>{"/", "/kit/runtime.js"}) {
    RawResponse r = Exchange(port_, {"GET", path + "?token=" + token_, {}, ""});
    EXPECT_EQ(r.status, 303) << path;
    EXPECT_EQ(r.Header("Location"), path);
    std::string cookie = r.Header("Set-Cookie");
    EXPECT_THAT(cookie, ::testing::StartsWith("tarvo_kit_" + std::to_string(port_) + "=" + token_ + ";"));
    EXPECT_THAT(cookie, HasSubstr("HttpOnly"));
    EXPECT_THAT(cookie, HasSubstr("SameSite=Strict"));
  }
  RawResponse wrong = Exchange(port_, {"GET", "/?token=" + std::string(64, '0'), {}, ""});
  EXPECT_EQ(wrong.status, 403);
  // A refusal that still set the cookie would let the caller in on its next request.
  EXPECT_FALSE(wrong.HasHeader("Set-Cookie"));
}

TEST_F(KitServer, EveryRouteRefusesARequestWithoutTheCookie) {
  struct Case {
    std::string method, path, body;
  };
  // One request for each route, with a body the route could act on, so that the missing cookie is
  // the reason for the refusal and not a malformed request. A new route belongs in this list as
  // well.
  const std::vector<Case> cases = {
      {"GET", "/", ""},
      {"GET", "/kit/runtime.js", ""},
      {"GET", "/kit/events", ""},
      {"POST", "/kit/call", CallBody(test_ids::Test::Add.id, {1, 2})},
      {"POST", "/kit/fs/list", R"({"path": "/"})"},
      {"POST", "/kit/dialog/open", R"({"title": "x"})"},
      {"POST", "/kit/open-url", R"({"url": "https://example.org/"})"},
  };
  const std::string name = app_->CookieName();
  // The cases are no cookie at all, the right name with an empty or a wrong value, and the right
  // token under a wrong name. The last one uses the name a server on port 1 would have, so the
  // token alone isn't enough. Five cookies against seven requests make 35 exchanges.
  const std::vector<std::string> cookies = {"", name + "=", name + "=" + std::string(64, 'a'), "other=" + token_,
                                            "tarvo_kit_1=" + token_};
  for (const std::string& cookie : cookies) {
    for (const Case& c : cases) {
      std::vector<std::pair<std::string, std::string>> headers;
      if (!cookie.empty()) headers.emplace_back("Cookie", cookie);
      RawResponse r = Exchange(port_, {c.method, c.path, headers, c.body});
      EXPECT_EQ(r.status, 403) << c.method << " " << c.path << " with cookie '" << cookie << "'";
      EXPECT_EQ(Json::parse(r.body, nullptr, false).value("code", ""), "kit.token") << c.path;
    }
  }
  // The status alone wouldn't show that a handler ran before the refusal was sent, so the
  // service's own records are checked too.
  EXPECT_EQ(Runs("Add"), 0);
  EXPECT_TRUE(service_.OpenedUrls().empty());
}

// A browser keeps cookies per host, whatever the port, and sends them all.
TEST_F(KitServer, ASecondProgramOnThisMachineNeverDisplacesTheFirstOnesCookie) {
  TestService other_service;
  kit::AppOptions options = TestAppOptions(other_service);
  options.announce = nullptr;
  kit::Application other(std::move(options));
  ASSERT_TRUE(BindTestService(other, other_service));
  ASSERT_TRUE(other.Start());
  // With equal names the second program's cookie would replace the first one's in a browser, and
  // the jar below would prove nothing.
  ASSERT_NE(other.CookieName(), app_->CookieName());
  // Both cookies in one header, as a browser sends them to either port. Each server has to pick
  // out its own and ignore the other.
  std::string jar = cookie_ + "; " + SessionCookie(other);
  RawResponse mine =
      Exchange(port_, {"POST", "/kit/call", {{"Cookie", jar}}, CallBody(test_ids::Test::Add.id, {1, 2})});
  EXPECT_EQ(mine.status, 200) << mine.body;
  RawResponse theirs =
      Exchange(other.Port(), {"POST", "/kit/call", {{"Cookie", jar}}, CallBody(test_ids::Test::Add.id, {1, 2})});
  EXPECT_EQ(theirs.status, 200) << theirs.body;
  other.Stop();
}

TEST_F(KitServer, RefusesAHostThatIsNotTheListeningAddress) {
  // A page of another site that rebinds its name to 127.0.0.1 still sends its own name.
  const std::vector<std::string> hosts = {"evil.example:" + std::to_string(port_), "localhost:" + std::to_string(port_),
                                          "127.0.0.1:1", "127.0.0.1", ""};
  for (const std::string& host : hosts) {
    RawResponse r = Exchange(
        port_, {"POST", "/kit/call", {{"Host", host}, {"Cookie", cookie_}}, CallBody(test_ids::Test::Add.id, {1, 2})});
    EXPECT_EQ(r.status, 403) << "Host: " << host;
    EXPECT_EQ(Json::parse(r.body, nullptr, false).value("code", ""), "kit.host");
  }
  EXPECT_EQ(Runs("Add"), 0);
}

TEST_F(KitServer, RefusesAPostFromAnotherOrigin) {
  // "null" is what browsers send for a page with an opaque origin, such as a sandboxed frame. The
  // last entry differs from the server's own origin in the scheme alone.
  const std::vector<std::string> origins = {"http://evil.example", "null", "http://127.0.0.1:1", "https://" + Host()};
  for (const std::string& origin : origins) {
    RawResponse r = Post("/kit/call", CallBody(test_ids::Test::Add.id, {1, 2}), {{"Origin", origin}});
    EXPECT_EQ(r.status, 403) << "Origin: " << origin;
    EXPECT_EQ(Json::parse(r.body, nullptr, false).value("code", ""), "kit.origin");
  }
  EXPECT_EQ(Runs("Add"), 0);
  EXPECT_EQ(Post("/kit/call", CallBody(test_ids::Test::Add.id, {1, 2}), {{"Origin", Origin()}}).status, 200);
  // A request with no Origin header passes, as the cookie and Host checks still apply to it.
  // Together with the call before it, this makes the two runs counted below.
  EXPECT_EQ(Post("/kit/call", CallBody(test_ids::Test::Add.id, {1, 2})).status, 200);
  EXPECT_EQ(Runs("Add"), 2);
}

// Covers a preflight request, a page fetched with a foreign Origin and a plain call. Without these
// headers a browser won't let a script from another origin read the answers. The preflight's
// status is left open: it only has to be an answer, since 0 means that none came.
TEST_F(KitServer, SendsNoCorsHeaders) {
  std::vector<RawResponse> answers = {
      Exchange(port_,
               {"OPTIONS",
                "/kit/call",
                {{"Cookie", cookie_}, {"Origin", "http://evil.example"}, {"Access-Control-Request-Method", "POST"}},
                ""}),
      Exchange(port_, {"GET", "/", {{"Cookie", cookie_}, {"Origin", "http://evil.example"}}, ""}),
      Call(test_ids::Test::Add.id, {1, 2}),
  };
  for (const RawResponse& r : answers) {
    EXPECT_NE(r.status, 0);
    for (const auto& [name, value] : r.headers) EXPECT_THAT(name, Not(HasSubstr("access-control"))) << value;
  }
}

TEST_F(KitServer, AnswersCallsWithResultsAndErrors) {
  struct Case {
    std::string what;
    std::string body;
    int status;
    Json answer;  // the expected body
  };
  using test_ids::Test::Add;
  using test_ids::Test::Echo;
  using test_ids::Test::Fail;
  using test_ids::Test::Greet;
  // A refused call keeps its id in the answer as long as one could be read; the last two bodies
  // never yield an id, so their answers have none. Messages count arguments from 1: in {"1", 2}
  // the text is argument 1. The number 4294967296 is 2^32, too big for Add's signed 32-bit
  // argument and one past the largest call id, so it appears in two cases with different codes.
  const std::vector<Case> cases = {
      {"result", CallBody(Add.id, {2, 3}), 200, {{"id", 7}, {"result", 5}}},
      {"id above 2^31",
       CallBody(Echo.id, {{{"a", {1, nullptr}}}}),
       200,
       {{"id", 7}, {"result", {{"a", {1, nullptr}}}}}},
      {"void is null", CallBody(test_ids::Test::Sleep.id, {0}), 200, {{"id", 7}, {"result", nullptr}}},
      {"records ignore key case",
       CallBody(Greet.id, Json::parse(R"([{"name": "Ana", "TIMES": 2}])")),
       200,
       {{"id", 7}, {"result", "Hello, Ana! Hello, Ana!"}}},
      {"method error",
       CallBody(Fail.id, {"disk full"}),
       500,
       {{"id", 7}, {"error", "disk full"}, {"code", "test.failed"}}},
      {"result error",
       CallBody(Greet.id, {{{"Name", ""}}}),
       500,
       {{"id", 7}, {"error", "a greeting needs a name"}, {"code", "test.greet"}}},
      {"unknown id",
       CallBody(99, Json::array()),
       404,
       {{"id", 7}, {"error", "no method has the call id 99"}, {"code", "kit.unknown_method"}}},
      {"too few",
       CallBody(Add.id, {1}),
       400,
       {{"id", 7}, {"error", "call Test.Add: want 2 arguments, got 1"}, {"code", "kit.arity"}}},
      {"wrong type",
       CallBody(Add.id, {"1", 2}),
       400,
       {{"id", 7}, {"error", "call Test.Add: argument 1: want whole number, got text"}, {"code", "kit.argument"}}},
      {"out of range",
       CallBody(Add.id, {1, 4294967296.0}),
       400,
       {{"id", 7},
        {"error", "call Test.Add: argument 2: number 4294967296 is out of range [-2147483648, 2147483647]"},
        {"code", "kit.argument"}}},
      {"no method",
       R"({"id": 7, "args": []})",
       400,
       {{"id", 7}, {"error", "the call id must be an unsigned 32-bit number"}, {"code", "kit.request"}}},
      {"id too big",
       CallBody(4294967296u, Json::array()),
       400,
       {{"id", 7}, {"error", "the call id must be an unsigned 32-bit number"}, {"code", "kit.request"}}},
      {"not JSON",
       "{",
       400,
       {{"error", "the request body: not one JSON value (error at byte 2)"}, {"code", "kit.request"}}},
      {"not an object", "[]", 400, {{"error", "the request body is not a JSON object"}, {"code", "kit.request"}}},
  };
  for (const Case& c : cases) {
    RawResponse r = Post("/kit/call", c.body);
    EXPECT_EQ(r.status, c.status) << c.what;
    // The whole body is compared, so an extra or missing key fails the case. A body that isn't
    // JSON parses to a discarded value, which equals no answer; the case then fails with the body
    // printed instead of throwing.
    EXPECT_EQ(Json::parse(r.body, nullptr, false), c.answer) << c.what << ": " << r.body;
    EXPECT_THAT(r.Header("Content-Type"), HasSubstr("application/json")) << c.what;
  }
  EXPECT_EQ(Runs("Add"), 1);  // only the good call reached the method
}

TEST_F(KitServer, RefusesDeeplyNestedBodiesAndKeepsAnswering) {
  for (const auto& d : testing_support::DeepJsonDocuments()) {
    // Joined as text, so the test never has to build or write the deep value as a Json itself.
    const std::string call =
        R"({"id": 7, "method": )" + std::to_string(test_ids::Test::Echo.id) + R"(, "args": [)" + d.text + "]}";
    const std::string url = R"({"url": )" + d.text + "}";
    for (const auto& [route, body] : {std::pair{"/kit/call", call}, std::pair{"/kit/open-url", url}}) {
      RawResponse r = Post(route, body);
      // Fatal on purpose: the lines after it read the body as an error object, which only a
      // refusal is sure to be.
      ASSERT_EQ(r.status, 400) << d.name << " to " << route;
      Json answer = Json::parse(r.body, nullptr, false);
      EXPECT_EQ(answer.value("code", ""), "kit.request") << d.name << " to " << route;
      EXPECT_THAT(answer.value("error", ""), HasSubstr("nested deeper than 512 levels")) << d.name << " to " << route;
    }
  }
  EXPECT_EQ(Runs("Echo"), 0);
  // A call after the refusals shows that the server survived them and still decodes ordinary
  // bodies.
  EXPECT_EQ(Json::parse(Call(test_ids::Test::Add.id, {2, 3}).body, nullptr, false).value("result", 0), 5);
  // As deep as a body may be (the call and its argument list are two of
  // the levels): copied, decoded and written back on a request thread.
  for (bool objects : {false, true}) {
    // The largest value that fits: the body's object and the args array take one level each, and
    // this text takes the rest. If the call's wrapping gains a level, the 2 has to grow with it.
    const std::string deepest = testing_support::DeepJsonText(kMaxJsonNesting - 2, objects);
    RawResponse r = Post("/kit/call", R"({"id": 7, "method": )" + std::to_string(test_ids::Test::Echo.id) +
                                          R"(, "args": [)" + deepest + "]}");
    ASSERT_EQ(r.status, 200) << r.body.substr(0, 200);
    EXPECT_EQ(Json::parse(r.body)["result"], Json::parse(deepest));
  }
}

TEST_F(KitServer, WritesThirtyTwoBitFloatsInShortestForm) {
  // 5.6 as a 32-bit float is about 5.5999999, and its half written as a double would read
  // 2.799999952316284. The check is on the raw text because the written form is what matters here.
  RawResponse r = Call(test_ids::Test::Half.id, {5.6});
  EXPECT_EQ(r.status, 200);
  EXPECT_THAT(r.body, HasSubstr(R"("result":2.8)"));
}

TEST_F(KitServer, OpensOnlyHttpAndHttpsAddresses) {
  // Beyond other schemes, the list has http addresses that are malformed (a space, a line break,
  // no host), an empty text and one that looks like a command-line option.
  for (const std::string& url :
       std::vector<std::string>{"file:///etc/passwd", "javascript:alert(1)", "ftp://example.org/",
                                "https://exa mple.org/", "https://", "", "--help", "https://a\nb"}) {
    RawResponse r = Post("/kit/open-url", DumpJson(Json{{"url", url}}));
    EXPECT_EQ(r.status, 400) << url;
    EXPECT_EQ(Json::parse(r.body, nullptr, false).value("code", ""), "kit.open_url.refused") << url;
  }
  EXPECT_TRUE(service_.OpenedUrls().empty());
  RawResponse ok = Post("/kit/open-url", R"({"url": "https://example.org/device?code=AB-12"})");
  EXPECT_EQ(ok.status, 200);
  // Comparing the whole list shows that the address was opened once, with its query unchanged, and
  // that nothing from the loop got through.
  EXPECT_EQ(service_.OpenedUrls(), std::vector<std::string>{"https://example.org/device?code=AB-12"});
}

// Having no dialog is a normal answer with status 200, not an error, so the page can tell the two
// apart and turn to its own chooser.
TEST_F(KitServer, HasNoNativeDialogWithoutAWindow) {
  RawResponse r = Post("/kit/dialog/open", R"({"title": "Choose Audio File", "filters": [], "folders": false})");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(Json::parse(r.body, nullptr, false), (Json{{"result", {{"nativeDialog", false}}}}));
}

TEST_F(KitServer, ListsFoldersForTheInPageChooser) {
  // The process id in the name keeps test programs that run at the same time out of each other's
  // folder.
  auto dir = std::filesystem::temp_directory_path() / ("kit-fs-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "sub");
  std::ofstream(dir / "tone.wav") << "x";
  std::ofstream(dir / "notes.txt") << "x";
  // One pattern holds several globs, split by semicolons. It applies to files only: notes.txt is
  // left out, while the folder sub is listed though it matches neither glob, or the user couldn't
  // walk into it.
  RawResponse r = Post("/kit/fs/list", DumpJson(Json{
                                           {"path", dir.string()},
                                           {"filters", {{{"name", "Audio"}, {"pattern", "*.wav;*.mp3"}}}},
                                       }));
  EXPECT_EQ(r.status, 200) << r.body;
  Json want = {{"path", dir.string()},
               {"parent", dir.parent_path().string()},
               {"entries", {{{"name", "sub"}, {"dir", true}}, {{"name", "tone.wav"}, {"dir", false}}}}};
  EXPECT_EQ(Json::parse(r.body, nullptr, false).value("result", Json()), want);
  // Only absolute paths are listed; a relative one would depend on the server's working directory.
  EXPECT_EQ(Post("/kit/fs/list", R"({"path": "relative/dir"})").status, 400);
  std::filesystem::remove_all(dir);
}

TEST_F(KitServer, ServesTheEmbeddedFiles) {
  RawResponse index = Get("/");
  EXPECT_EQ(index.status, 200);
  // Compared with the source files on disk, so an embedded copy that is stale or cut short fails
  // here.
  EXPECT_EQ(index.body, ReadFile(KIT_TEST_PAGE_DIR "/index.html"));
  EXPECT_EQ(index.Header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(index.Header("X-Content-Type-Options"), "nosniff");
  RawResponse runtime = Get("/kit/runtime.js");
  EXPECT_EQ(runtime.status, 200);
  EXPECT_EQ(runtime.body, ReadFile(KIT_RUNTIME_JS));
  EXPECT_EQ(runtime.Header("Content-Type"), "text/javascript; charset=utf-8");
  EXPECT_EQ(Get("/missing.js").status, 404);
  EXPECT_EQ(Get("/../../etc/passwd").status, 404);
}

// An open event stream: the request, then everything the server sends.
class EventPage {
 public:
  // Only sends the request and doesn't wait. A test must read up to ": open" before it emits, or
  // the event may go out before the server has added this stream.
  EventPage(int port, const std::string& cookie) : conn_(port) {
    conn_.Send("GET /kit/events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nCookie: " + cookie +
               "\r\nAccept: text/event-stream\r\n\r\n");
  }
  RawConnection& conn() { return conn_; }

 private:
  RawConnection conn_;
};

TEST_F(KitServer, DeliversEveryEventToEveryOpenPage) {
  EventPage a(port_, cookie_), b(port_, cookie_);
  ASSERT_TRUE(a.conn().ReadUntil(": open"));
  ASSERT_TRUE(b.conn().ReadUntil(": open"));
  EXPECT_THAT(a.conn().received(), HasSubstr("Content-Type: text/event-stream"));
  // EmitTicks with 3 sends n = 0, 1 and 2, with 0.25 * n as the first iq value, so the last tick
  // has 0.5.
  EXPECT_EQ(Call(test_ids::Test::EmitTicks.id, {3}).status, 200);
  for (EventPage* page : {&a, &b}) {
    // Waiting for the last tick means the earlier ones must already be in the received text, so
    // the searches below need no waiting of their own.
    ASSERT_TRUE(page->conn().ReadUntil("event: test:tick\ndata: {\"iq\":[0.5,-1e-05],\"n\":2}\n\n"));
    const std::string& got = page->conn().received();
    auto first = got.find("event: test:tick\ndata: {\"iq\":[0,-1e-05],\"n\":0}\n\n");
    auto second = got.find("event: test:tick\ndata: {\"iq\":[0.25,-1e-05],\"n\":1}\n\n");
    ASSERT_NE(first, std::string::npos);
    ASSERT_NE(second, std::string::npos);
    EXPECT_LT(first, second);
  }
  EXPECT_EQ(app_->EventStreamCount(), 2u);
  // An event name that was never registered is an error for the emitter, not a silent loss.
  EXPECT_FALSE(app_->Emit("test:unregistered", nullptr));
}

TEST_F(KitServer, TheSharedEmitterReachesPagesOnceStartUpHandsItTheKitsEmit) {
  EventEmitter emitter;
  EventPage page(port_, cookie_);
  ASSERT_TRUE(page.conn().ReadUntil(": open"));
  // The page is already open at this point, so if the event is missing later, the emitter dropped
  // it and neither sent it nor kept it for SetEmit.
  emitter.Send(kTickEvent, Json{{"n", -1}});  // before start-up set it: lost
  emitter.SetEmit([this](std::string_view name, const Json& data) {
    IgnoreError(app_->Emit(name, data), "the test watches what the page receives");
  });
  // Sends from another thread, as code outside the request threads would. The join makes sure that
  // Send has returned before the page is read.
  std::thread([&] { emitter.Send(kTickEvent, Json{{"n", 9}}); }).join();
  ASSERT_TRUE(page.conn().ReadUntil("event: test:tick\ndata: {\"n\":9}\n\n"));
  // Proves the loss without a timeout: the later event has arrived, so an earlier one on the same
  // stream would be in the text by now.
  EXPECT_EQ(page.conn().received().find("\"n\":-1"), std::string::npos);
}

// Runs the server with a queue of only 16 events for the stalled page, far fewer than the test
// emits. It has to replace SetUp because the limit is part of the options the application is built
// from.
class KitServerSlowPage : public KitServer {
 protected:
  void SetUp() override {
    kit::AppOptions options = TestAppOptions(service_);
    options.event_queue_limit = 16;
    StartApp(std::move(options));
  }
};

TEST_F(KitServerSlowPage, AStalledPageNeverBlocksTheEmitter) {
  // This page reads the stream's head and then never again, so the
  // socket buffers fill after a few events.
  EventPage stalled(port_, cookie_);
  ASSERT_TRUE(stalled.conn().ReadUntil(": open"));
  // 200 events of 64 KiB come to 12.5 MiB, far more than 16 queued events can hold.
  Json big = std::string(64 * 1024, 'x');
  // Runs on its own thread so that the test can put a time limit on it.
  auto emitted = std::async(std::launch::async, [&] {
    int ok = 0;
    for (int i = 0; i < 200; ++i) ok += app_->Emit(kTickEvent, Json{{"n", i}, {"pad", big}}) ? 1 : 0;
    return ok;
  });
  // Generous: a blocked emitter would never finish at all.
  ASSERT_EQ(emitted.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  // A page that can't keep up is no error for the emitter: all 200 calls report success, and the
  // stream still counts as open afterwards.
  EXPECT_EQ(emitted.get(), 200);
  EXPECT_EQ(app_->EventStreamCount(), 1u);
  app_->Stop();  // ends the stalled stream too
}

// An application that is bound but not started.
class KitRun : public ::testing::Test {
 protected:
  // Leaves Start to the tests, since one of them calls Quit and Run without it.
  void SetUp() override {
    kit::AppOptions options = TestAppOptions(service_);
    options.announce = nullptr;
    app_ = std::make_unique<kit::Application>(std::move(options));
    ASSERT_TRUE(BindTestService(*app_, service_));
  }
  TestService service_;
  std::unique_ptr<kit::Application> app_;
};

TEST_F(KitRun, QuitEndsRunAndTheShutdownHookRunsOnce) {
  kit::Application& app = *app_;
  // Atomic because Run, and the hook with it, works on another thread than the one that reads the
  // count.
  std::atomic<int> hooks{0};
  app.OnShutdown([&] { ++hooks; });
  ASSERT_TRUE(app.Start());
  auto run = std::async(std::launch::async, [&] { return app.Run(); });
  // Run may or may not have begun on its thread when this comes, and it must end in both cases.
  // The second Quit, and the one after Run has returned, must not run the hook again.
  app.Quit();
  app.Quit();
  ASSERT_EQ(run.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_TRUE(run.get());
  app.Quit();
  EXPECT_EQ(hooks.load(), 1);
  // After Run the address no longer answers.
  EXPECT_EQ(Exchange(app.Port(), {"GET", "/", {}, ""}).status, 0);
}

// Quit is remembered: Run finds the request already made and returns, with the hook run once. Run
// is called on the test's own thread here, so a forgotten request would hang the test.
TEST_F(KitRun, QuitBeforeRunMakesRunReturnAtOnce) {
  kit::Application& app = *app_;
  int hooks = 0;
  app.OnShutdown([&] { ++hooks; });
  app.Quit();
  EXPECT_TRUE(app.Run());
  EXPECT_EQ(hooks, 1);
}

TEST(KitStart, RefusesAnIncompleteMethodTable) {
  TestService service;
  kit::AppOptions options = TestAppOptions(service);
  kit::Application app(std::move(options));
  // Binds a single method of the table. Start must name the gap as an error now, rather than leave
  // a page to find it on its first call.
  ASSERT_TRUE(app.Bindings().Bind(test_ids::Test::Add, service, &TestService::Add));
  auto st = app.Start();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().code, kit::kErrBinding);
  EXPECT_THAT(st.error().message, HasSubstr("is not bound"));
}

TEST(KitStart, ListensOnlyOnLoopbackAddresses) {
  struct Case {
    std::string text;
    bool ok;
    std::string host;
    int port;
  };
  const std::vector<Case> cases = {
      {"127.0.0.1:0", true, "127.0.0.1", 0},
      {"127.0.0.1:8080", true, "127.0.0.1", 8080},
      {"127.1.2.3:1", true, "127.1.2.3", 1},
      {"localhost:5", true, "127.0.0.1", 5},
      {"[::1]:9", true, "::1", 9},
      {"0.0.0.0:80", false, "", 0},
      {"192.168.1.2:80", false, "", 0},
      {"example.com:80", false, "", 0},
      {"[::]:80", false, "", 0},
      {"127.0.0.1:65536", false, "", 0},
      {"127.0.0.1:-1", false, "", 0},
      {"127.0.0.1", false, "", 0},
      {"127.0.0.1:80x", false, "", 0},
  };
  for (const Case& c : cases) {
    auto r = kit::ParseListenAddress(c.text);
    ASSERT_EQ(r.has_value(), c.ok) << c.text;
    if (r) {
      EXPECT_EQ(r->host, c.host) << c.text;
      EXPECT_EQ(r->port, c.port) << c.text;
    } else {
      EXPECT_EQ(r.error().code, kit::kErrListen) << c.text;
    }
  }
}

using testing_support::HeldPort;

TEST(KitStart, TheUsualPortFallsBackToAFreeOneWithOneLine) {
  HeldPort held;
  ASSERT_NE(held.port(), 0);
  struct Case {
    std::string name;
    std::string listen, default_listen;
    bool starts;
  };
  // Both cases meet the same taken port. An address that was merely the default may be given up
  // for a free port; one that was set may not, even though the default of the second case would be
  // free.
  const std::vector<Case> cases = {
      {"usual port taken", "", held.address(), true},
      {"set address taken", held.address(), "127.0.0.1:0", false},
  };
  for (const Case& c : cases) {
    TestService service;
    kit::AppOptions options = TestAppOptions(service);
    options.announce = nullptr;
    options.listen = c.listen;
    options.default_listen = c.default_listen;
    std::FILE* notices = std::tmpfile();
    options.notices = notices;
    kit::Application app(std::move(options));
    ASSERT_TRUE(BindTestService(app, service));
    auto st = app.Start();
    // Start has written its notices through this same stream, so it must go back to the beginning
    // before the text can be read.
    std::rewind(notices);
    std::string said;
    for (int ch; (ch = std::fgetc(notices)) != EOF;) said += char(ch);
    std::fclose(notices);
    ASSERT_EQ(st.has_value(), c.starts) << c.name;
    if (c.starts) {
      EXPECT_NE(app.Port(), held.port()) << c.name;
      EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << c.name << ": " << said;
      EXPECT_THAT(said, HasSubstr(held.address())) << c.name;
      EXPECT_THAT(said, HasSubstr(std::to_string(app.Port()))) << c.name;
    } else {
      EXPECT_EQ(st.error().code, kit::kErrListen) << c.name;
      // A failed start reports through its error alone; a notice here as well would tell the user
      // the same thing twice.
      EXPECT_EQ(said, "") << c.name;
    }
  }
}

// The program in the no-window mode, ended by a signal: kit_test_server
// with `args`, its environment the test's own with `env` set.
testing_support::ChildProcess TestServer(std::vector<std::string> args = {},
                                         std::vector<std::pair<std::string, std::string>> env = {}) {
  return testing_support::ChildProcess(KIT_TEST_SERVER, std::move(args), std::move(env));
}

TEST(KitProcess, SigintAndSigtermRunTheShutdownHookOnceAndExitCleanly) {
  for (int sig : {SIGTERM, SIGINT}) {
    auto server = TestServer();
    ASSERT_GT(server.pid(), 0);
    // The signal must wait for the first line of output, so that it reaches a server that is up
    // and not one still starting.
    ASSERT_TRUE(server.WaitStdout("\n")) << server.Stdout();
    EXPECT_THAT(server.Stdout(),
                ::testing::MatchesRegex("tarvo: interface at http://127\\.0\\.0\\.1:[0-9]+/\\?token=[0-9a-f]{64}\n"));
    ASSERT_TRUE(server.Signal(sig));
    server.ReadToEnd();
    server.Wait();
    // Without a status, -1 stands in, and WIFEXITED doesn't take that for a normal exit. A death
    // by the signal itself fails the same check, which is how the test knows that the program
    // handled the signal.
    int status = server.wait_status().value_or(-1);
    EXPECT_TRUE(WIFEXITED(status)) << "signal " << sig << ": status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "signal " << sig;
    std::string out = server.Stdout();
    std::size_t hooks = 0;
    for (auto pos = out.find("shutdown hook"); pos != std::string::npos; pos = out.find("shutdown hook", pos + 1)) {
      ++hooks;
    }
    EXPECT_EQ(hooks, 1u) << "signal " << sig << ":\n" << out;
  }
}

// Two programs on one address: the second never shares the first one's
// port (the kernel would split the page's calls between them), so a set
// address that is taken ends it, and a taken usual address makes it take
// a free port with its one line.
TEST(KitProcess, ASecondProgramNeverListensOnTheFirstOnesAddress) {
  auto first = TestServer({}, {{"TARVO_LISTEN", "127.0.0.1:0"}});
  ASSERT_GT(first.pid(), 0);
  ASSERT_TRUE(first.WaitInterface()) << first.Stdout();
  const int port = first.port();
  const std::string address = "127.0.0.1:" + std::to_string(port);

  auto set = TestServer({}, {{"TARVO_LISTEN", address}});
  // The second program has to end by itself, without a signal. If it is still running after 20
  // seconds there is no exit status, and the check below fails.
  set.Wait(std::chrono::seconds(20));
  set.ReadToEnd();
  std::optional<int> status = set.wait_status();
  EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) != 0)
      << "status " << status.value_or(-1) << ", stdout: " << set.Stdout();
  EXPECT_THAT(set.Stdout(), Not(HasSubstr("interface at")));
  std::string said = set.Stderr();
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  EXPECT_THAT(said, HasSubstr(address));

  auto usual = TestServer({"--usual", address});
  EXPECT_TRUE(usual.WaitInterface()) << usual.Stdout();
  int other = usual.port();
  EXPECT_NE(other, port);
  // The notice comes through stderr, apart from the interface line on stdout, so seeing that line
  // doesn't mean the notice has been read yet.
  usual.WaitStderr("\n");
  said = usual.Stderr();
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  EXPECT_THAT(said, HasSubstr(address));
  EXPECT_THAT(said, HasSubstr(std::to_string(other)));

  // Only these two are still running; the program with the set address has already ended.
  for (testing_support::ChildProcess* p : {&first, &usual}) {
    ASSERT_GT(p->pid(), 0);
    ASSERT_TRUE(p->Signal(SIGTERM));
    p->ReadToEnd();
    EXPECT_EQ(p->Wait(), 0);
  }
}

}  // namespace
}  // namespace tarvo::kit_test
