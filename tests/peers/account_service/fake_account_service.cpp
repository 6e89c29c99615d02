// Fake account service on cpp-httplib.
#include "fake_account_service.h"

#include <httplib.h>

#include <atomic>
#include <chrono>

#include "account/records.h"
#include "account/service_api.h"
#include "base/json.h"
#include "base/random.h"
#include "base/text.h"
#include "kit/http_listen.h"

namespace tarvo::fake {
namespace {

constexpr std::string_view kVerifyPath = "/verify";

std::string RandomToken(std::string_view prefix) {
  std::byte b[16];
  SecureRandomBytes(b);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(prefix);
  for (std::byte x : b) {
    out += kHex[std::to_integer<int>(x) >> 4];
    out += kHex[std::to_integer<int>(x) & 15];
  }
  return out;
}

ApiTimestamp InSeconds(int64_t seconds) {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  auto s = std::chrono::duration_cast<std::chrono::seconds>(now).count();
  return ApiTimestamp::FromUnix(s + seconds, 0);
}

ScriptedAnswer JsonAnswer(int status, std::string body) {
  ScriptedAnswer a;
  a.status = status;
  a.body = std::move(body);
  return a;
}

ScriptedAnswer ErrorAnswer(int status, std::string_view code, std::string_view message) {
  ApiErrorBody e;
  e.Code = std::string(code);
  e.Message = std::string(message);
  e.RequestId = RandomToken("req-");
  return JsonAnswer(status, EncodeJsonText(e));
}

}  // namespace

std::string RecordedRequest::Header(std::string_view name) const {
  auto it = headers.find(AsciiLower(name));
  return it == headers.end() ? std::string() : it->second;
}

bool RecordedRequest::HasHeader(std::string_view name) const { return headers.count(AsciiLower(name)) > 0; }

struct FakeAccountService::Impl {
  FakeAccountOptions options;
  httplib::Server server;
  std::thread thread;

  mutable std::mutex mu;
  std::condition_variable stopping_cv;
  bool stopping = false;
  std::map<std::string, std::deque<ScriptedAnswer>, std::less<>> scripts;
  std::vector<RecordedRequest> requests;
  std::set<int> ports;
  std::map<std::string, int> device_polls;  // device code -> polls so far
  std::set<std::string> refresh_credentials;
  std::set<std::string> access_credentials;
  std::vector<std::string> issued;

  std::string base_url;

  // Under mu.
  std::string Issue(std::string_view prefix) {
    std::string t = RandomToken(prefix);
    issued.push_back(t);
    return t;
  }

  ScriptedAnswer Grant() {
    CredentialResponse c;
    c.AccessCredential = Issue("at-");
    c.RefreshCredential = Issue("rt-");
    c.CredentialType = "Bearer";
    c.ExpiresIn = options.access_lifetime_seconds;
    c.Scope = "play";
    access_credentials.insert(c.AccessCredential);
    refresh_credentials.insert(c.RefreshCredential);
    return JsonAnswer(200, EncodeJsonText(c));
  }

  bool Authorised(const httplib::Request& req) const {
    std::string h = req.get_header_value(std::string(api::kCredentialHeader));
    if (!h.starts_with(api::kBearerPrefix)) return false;
    return access_credentials.count(h.substr(api::kBearerPrefix.size())) > 0;
  }

  // The default behaviour of each path. Under mu.
  ScriptedAnswer Default(const httplib::Request& req) {
    const std::string& path = req.path;
    auto body = Json::parse(req.body, nullptr, false);
    auto member = [&](std::string_view name) -> std::string {
      if (!body.is_object()) return {};
      auto it = body.find(name);
      return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    if (req.method == "POST" && path == api::kDeviceAuthorizationPath) {
      if (member(api::kClientIdMember).empty()) return ErrorAnswer(400, "invalid_request", "client id missing");
      DeviceAuthorizationResponse d;
      d.DeviceCode = Issue("dc-");
      d.UserCode = options.user_code;
      d.VerificationUri = base_url + std::string(kVerifyPath);
      d.VerificationUriComplete = base_url + std::string(kVerifyPath) + "?user_code=" + options.user_code;
      d.ExpiresIn = options.login_expires_in_seconds;
      d.Interval = options.poll_interval_seconds;
      d.ExpiresAt = InSeconds(options.login_expires_in_seconds);
      device_polls[d.DeviceCode] = 0;
      return JsonAnswer(200, EncodeJsonText(d));
    }
    if (req.method == "POST" && path == api::kDeviceTokenPath) {
      auto it = device_polls.find(member(api::kDeviceCodeMember));
      if (it == device_polls.end()) return ErrorAnswer(400, "invalid_request", "unknown device code");
      if (it->second < 0) return ErrorAnswer(400, api::kExpiredToken, "device code already used");
      if (it->second++ < options.pending_polls) {
        return ErrorAnswer(400, api::kAuthorizationPending, "waiting for the user to approve");
      }
      it->second = -1;
      return Grant();
    }
    if (req.method == "POST" && path == api::kRefreshPath) {
      auto it = refresh_credentials.find(member(api::kRefreshCredentialMember));
      if (it == refresh_credentials.end()) return ErrorAnswer(400, api::kInvalidGrant, "refresh not accepted");
      refresh_credentials.erase(it);
      return Grant();
    }
    if (path == api::kServersPath && req.method == "GET") {
      if (!Authorised(req)) return ErrorAnswer(401, "unauthorized", "sign in first");
      ServerListResponse list;
      list.Servers = options.servers;
      if (list.Servers.empty()) {
        list.Servers.push_back(ServerEntry{"local", "Local test server", options.game_server_host,
                                           options.game_server_port, "The fake game server on this machine"});
      }
      return JsonAnswer(200, EncodeJsonText(list));
    }
    if (req.method == "POST" && path == api::kGameTicketPath) {
      if (!Authorised(req)) return ErrorAnswer(401, "unauthorized", "sign in first");
      GameTicketResponse t;
      t.Ticket = Issue("gt-");
      t.ExpiresAt = InSeconds(60);
      return JsonAnswer(200, EncodeJsonText(t));
    }
    if (req.method == "POST" && path == api::kConsumeTicketPath) {
      PrincipalResponse p;
      p.Principal.Handle = "tester";
      p.Principal.DisplayName = "Test Operator";
      p.Principal.Permissions = {"transmit"};
      p.Principal.LeaseExpiresAt = InSeconds(300);
      return JsonAnswer(200, EncodeJsonText(p));
    }
    if (req.method == "POST" && (path == api::kServerSessionOpenPath || path == api::kServerSessionHeartbeatPath)) {
      ServerSessionResponse s;
      s.LeaseSeconds = 60;
      s.HeartbeatSeconds = 20;
      return JsonAnswer(200, EncodeJsonText(s));
    }
    if (req.method == "POST" && path == api::kServerSessionClosePath) return JsonAnswer(204, "");
    if (req.method == "GET" && path == kVerifyPath) {
      ScriptedAnswer page = JsonAnswer(200,
                                       "tarvo fake account service: every device code is approved by itself "
                                       "after a few polls; nothing to do here.\n");
      page.content_type = "text/plain";
      return page;
    }
    return ErrorAnswer(404, "not_found", "no such endpoint");
  }

  void Handle(const httplib::Request& req, httplib::Response& res) {
    ScriptedAnswer answer;
    RecordedRequest r;
    {
      std::lock_guard lock(mu);
      r.method = req.method;
      r.path = req.path;
      for (const auto& [k, v] : req.headers) r.headers.emplace(AsciiLower(k), v);
      r.body = req.body;
      r.remote_port = req.remote_port;
      requests.push_back(r);
      ports.insert(req.remote_port);
      auto it = scripts.find(req.path);
      if (it != scripts.end() && !it->second.empty()) {
        answer = std::move(it->second.front());
        it->second.pop_front();
      } else {
        answer = Default(req);
      }
    }
    if (options.on_answer) options.on_answer(r, answer);
    if (answer.delay.count() > 0) {
      std::unique_lock lock(mu);
      stopping_cv.wait_for(lock, answer.delay, [&] { return stopping; });
    }
    res.status = answer.status;
    for (const auto& [k, v] : answer.headers) res.set_header(k, v);
    if (!answer.body.empty() || answer.status != 204) res.set_content(answer.body, answer.content_type);
  }
};

FakeAccountService::FakeAccountService(FakeAccountOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
}

FakeAccountService::~FakeAccountService() { Stop(); }

Status FakeAccountService::Start(int port) {
  Impl& m = *impl_;
  auto handler = [&m](const httplib::Request& req, httplib::Response& res) { m.Handle(req, res); };
  m.server.Get(".*", handler);
  m.server.Post(".*", handler);
  m.server.set_keep_alive_max_count(100000);
  m.server.set_keep_alive_timeout(5);
  m.server.set_tcp_nodelay(true);
  m.server.set_payload_max_length(16 * 1024 * 1024);
  auto bound = kit::BindHttpServer(m.server, "127.0.0.1", port);
  if (!bound) return Fail(codes::kUnavailable, "fake account service: " + bound.error().message);
  port_ = *bound;
  m.base_url = BaseUrl();
  m.thread = std::thread([&m] { m.server.listen_after_bind(); });
  for (int i = 0; i < 5000 && !m.server.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (!m.server.is_running()) return Fail(codes::kUnavailable, "fake account service: server did not start");
  return {};
}

void FakeAccountService::Stop() {
  Impl& m = *impl_;
  {
    std::lock_guard lock(m.mu);
    m.stopping = true;
  }
  m.stopping_cv.notify_all();
  m.server.stop();
  if (m.thread.joinable()) m.thread.join();
}

std::string FakeAccountService::BaseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }

void FakeAccountService::Script(std::string_view path, ScriptedAnswer answer) {
  std::lock_guard lock(impl_->mu);
  impl_->scripts[std::string(path)].push_back(std::move(answer));
}

std::vector<RecordedRequest> FakeAccountService::Requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->requests;
}

std::size_t FakeAccountService::CountFor(std::string_view path) const {
  std::lock_guard lock(impl_->mu);
  std::size_t n = 0;
  for (const auto& r : impl_->requests) n += r.path == path;
  return n;
}

std::size_t FakeAccountService::Connections() const {
  std::lock_guard lock(impl_->mu);
  return impl_->ports.size();
}

void FakeAccountService::SetServers(std::vector<ServerEntry> servers) {
  std::lock_guard lock(impl_->mu);
  impl_->options.servers = std::move(servers);
}

void FakeAccountService::AddRefreshCredential(const std::string& refresh) {
  std::lock_guard lock(impl_->mu);
  impl_->refresh_credentials.insert(refresh);
}

std::vector<std::string> FakeAccountService::IssuedSecrets() const {
  std::lock_guard lock(impl_->mu);
  return impl_->issued;
}

}  // namespace tarvo::fake
