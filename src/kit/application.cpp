// The application: loopback server, request checks, routes and the run loop.
#include "kit/application.h"

#include <arpa/inet.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <cstdlib>
#include <functional>
#include <limits>

#include <fmt/format.h>
#include <httplib.h>

#include "base/random.h"
#include "base/text.h"
#include "base/thread_annotations.h"
#include "base/unique_fd.h"
#include "kit/gated_server.h"
#include "kit/http_listen.h"
#include "kit/open_url.h"

namespace tarvo::kit {

// Refusals of the request checks.
inline constexpr std::string_view kErrHost = "kit.host";
inline constexpr std::string_view kErrToken = "kit.token";
inline constexpr std::string_view kErrOrigin = "kit.origin";
// Sent with status 503 by Events, when the hub gives out no stream or too many are open; the gate
// does not use it.
inline constexpr std::string_view kErrBusy = "kit.busy";

namespace {

// Cookies are kept per host, not per port: each program names its own
// after its port, so a second program on this machine (or a page of an
// earlier run) never displaces the first one's.
constexpr std::string_view kCookiePrefix = "tarvo_kit_";

// Each byte becomes two hex digits with the leading zero kept (0x0a gives "0a"), so a token is 64
// characters whatever the random bytes are. SameSecret compares lengths first and relies on that.
std::string NewToken() {
  std::array<std::byte, 32> bytes{};
  SecureRandomBytes(bytes);
  std::string hex;
  hex.reserve(64);
  for (std::byte b : bytes) hex += fmt::format("{:02x}", static_cast<unsigned>(b));
  return hex;
}

// Compares without an early exit, so the time taken tells nothing.
bool SameSecret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  // Gathers the differing bits of all positions: 'a' against 'b' leaves 0x03 in diff, and no later
  // match can clear it.
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// Returns the text after "name=" in the first matching part of a Cookie header, so "a=1;
// tarvo_kit_8080=ff" gives "ff" for tarvo_kit_8080. A missing cookie gives an empty string, which
// can't match a token of 64 characters.
std::string CookieValue(std::string_view header, std::string_view name) {
  while (!header.empty()) {
    auto semi = header.find(';');
    std::string_view part = TrimSpace(header.substr(0, semi));
    // The '=' must follow the name directly, otherwise tarvo_kit_80 would match the cookie
    // tarvo_kit_8080. The size test comes first because it keeps the index inside the part.
    if (part.size() > name.size() && part.starts_with(name) && part[name.size()] == '=') {
      return std::string(part.substr(name.size() + 1));
    }
    if (semi == std::string_view::npos) break;
    header.remove_prefix(semi + 1);
  }
  return {};
}

void SetError(httplib::Response& res, int status, std::string_view code, std::string_view message,
              const Json& id = nullptr) {
  Json body = {{"error", message}, {"code", code}};
  // The id is left out when null, so routes without call ids share this helper and their answers
  // carry no id field.
  if (!id.is_null()) body["id"] = id;
  res.status = status;
  res.set_content(DumpJson(body), "application/json");
}

void SetError(httplib::Response& res, int status, const Error& e, const Json& id = nullptr) {
  SetError(res, status, e.code, e.message, id);
}

void SetResult(httplib::Response& res, const Json& result, const Json& id = nullptr) {
  Json body = {{"result", result}};
  if (!id.is_null()) body["id"] = id;
  res.status = 200;
  res.set_content(DumpJson(body), "application/json");
}

// Separates a call the page got wrong (404 for an unknown method, 400 for bad arguments or a bad
// body) from a failure of the method itself, which falls through to 500 with any code not listed
// here.
int StatusFor(std::string_view code) {
  if (code == kErrUnknownMethod) return 404;
  if (code == kErrArity || code == kErrDecode || code == kErrRequest) return 400;
  return 500;
}

Result<Json> ParseBody(const httplib::Request& req) {
  auto body = ParseJson(req.body);
  if (!body) return Fail(kErrRequest, "the request body: " + body.error().message);
  if (!body->is_object()) return Fail(kErrRequest, "the request body is not a JSON object");
  return body;
}

// The body as a JSON object decoded into T.
template <typename T>
Result<T> DecodeBody(const httplib::Request& req) {
  // Both steps report through the same Result, so a handler has one failure to check, and each of
  // them answers it with 400.
  auto body = ParseBody(req);
  if (!body) return std::unexpected(std::move(body.error()));
  auto decoded = DecodeJson<T>(*body);
  if (!decoded) return std::unexpected(AsArgumentError(std::move(decoded.error())));
  return decoded;
}

struct DialogBody {
  std::string title;
  std::vector<FileFilter> filters;
  bool folders = false;
  static auto JsonFields() {
    return std::tuple{std::pair{"title", &DialogBody::title}, std::pair{"filters", &DialogBody::filters},
                      std::pair{"folders", &DialogBody::folders}};
  }
};

struct OpenUrlBody {
  std::string url;
  static auto JsonFields() { return std::tuple{std::pair{"url", &OpenUrlBody::url}}; }
};

bool IsLoopbackV4(const std::string& host) {
  in_addr a{};
  if (inet_pton(AF_INET, host.c_str(), &a) != 1) return false;
  return (ntohl(a.s_addr) >> 24) == 127;
}

// SIGINT and SIGTERM end Run. The handler only writes a byte to a pipe;
// a watcher thread turns it into Quit.
std::atomic<int> g_signal_pipe{-1};

// Runs in signal context, where taking a lock or allocating is not allowed; an atomic load and
// write are. Quit takes a mutex, so it can't be called from here.
void OnQuitSignal(int) {
  int fd = g_signal_pipe.load();
  if (fd >= 0) {
    char c = 1;
    [[maybe_unused]] auto n = ::write(fd, &c, 1);
  }
}

// Lives for the length of Run. The constructor sets up the pipe, then the handlers, then the
// watcher thread; the destructor restores the earlier handlers before it stops the watcher. The
// callback runs on the watcher thread, and signals that arrive close together may lead to a single
// call.
class SignalWatch {
 public:
  explicit SignalWatch(std::function<void()> on_signal) {
    int fds[2] = {-1, -1};
    // Neither end may block: the handler must not hang on a full pipe, and the watcher's read loop
    // ends when the pipe is empty. If the pipe can't be made, no handler is installed and
    // read_end_ stays invalid, which the destructor tests.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    read_end_.Reset(fds[0]);
    write_end_.Reset(fds[1]);
    // Published before the handlers are installed, so that a signal arriving right after sigaction
    // finds a pipe to write to.
    g_signal_pipe.store(write_end_.Get());
    struct sigaction sa {};
    sa.sa_handler = OnQuitSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, &old_int_);
    sigaction(SIGTERM, &sa, &old_term_);
    watcher_ = std::jthread([this, on_signal = std::move(on_signal)](std::stop_token stop) {
      while (!stop.stop_requested()) {
        pollfd p{read_end_.Get(), POLLIN, 0};
        // The 100 ms timeout bounds how long the destructor waits, because a stop request doesn't
        // wake poll; the loop sees it on its next pass.
        if (::poll(&p, 1, 100) > 0) {
          char buf[16];
          while (::read(read_end_.Get(), buf, sizeof buf) > 0) {
          }
          on_signal();
        }
      }
    });
  }
  ~SignalWatch() {
    if (!read_end_.Valid()) return;
    sigaction(SIGINT, &old_int_, nullptr);
    sigaction(SIGTERM, &old_term_, nullptr);
    g_signal_pipe.store(-1);
    watcher_.request_stop();
    if (watcher_.joinable()) watcher_.join();
  }
  SignalWatch(const SignalWatch&) = delete;
  SignalWatch& operator=(const SignalWatch&) = delete;

 private:
  // Declared before watcher_, and so destroyed after it: the descriptors stay open for as long as
  // the thread can poll them.
  UniqueFd read_end_, write_end_;  // the pipe the signal handler writes to
  struct sigaction old_int_ {};
  struct sigaction old_term_ {};
  std::jthread watcher_;
};

}  // namespace

// A variable that is set but empty counts as unset, for all three names.
bool WindowWanted() {
  const char* no_window = std::getenv("TARVO_NO_WINDOW");
  if (no_window != nullptr && *no_window != '\0') return false;
  const char* x = std::getenv("DISPLAY");
  const char* wl = std::getenv("WAYLAND_DISPLAY");
  return (x != nullptr && *x != '\0') || (wl != nullptr && *wl != '\0');
}

Result<ListenAddress> ParseListenAddress(std::string_view text) {
  ListenAddress out;
  std::string_view port_text;
  if (text.starts_with('[')) {
    auto close = text.find(']');
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') {
      return Fail(kErrListen, fmt::format("listen address {:?} is not [host]:port", text));
    }
    out.host = std::string(text.substr(1, close - 1));
    port_text = text.substr(close + 2);
    if (out.host != "::1") {
      return Fail(kErrListen, fmt::format("listen address {:?} is not a loopback address", text));
    }
  } else {
    auto colon = text.rfind(':');
    if (colon == std::string_view::npos) {
      return Fail(kErrListen, fmt::format("listen address {:?} is not host:port", text));
    }
    out.host = std::string(text.substr(0, colon));
    port_text = text.substr(colon + 1);
    if (out.host == "localhost") out.host = "127.0.0.1";
    if (!IsLoopbackV4(out.host)) {
      return Fail(kErrListen, fmt::format("listen address {:?} is not a loopback address", text));
    }
  }
  int port = -1;
  auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  // The end test refuses trailing text such as "80x", and an empty port fails in from_chars. A
  // minus sign does parse, hence the test for a negative number.
  if (ec != std::errc() || end != port_text.data() + port_text.size() || port < 0 || port > 65535) {
    return Fail(kErrListen, fmt::format("listen port {:?} is not a number from 0 to 65535", port_text));
  }
  out.port = port;
  return out;
}

// The server and its routes, each handled by a named method.
struct Application::Server {
  Server(Application& owner, GatedServerOptions options) : app(owner), http(options) {}

  // The connection settings and each route with its handler; once Ready
  // has passed.
  void Route();

  // Every request passes the gate first: the Host, the token or its
  // cookie, and a POST's Origin.
  httplib::Server::HandlerResponse Gate(const httplib::Request& req, httplib::Response& res);
  void Events(const httplib::Request& req, httplib::Response& res);
  void Call(const httplib::Request& req, httplib::Response& res);
  void OpenDialog(const httplib::Request& req, httplib::Response& res);
  void FsList(const httplib::Request& req, httplib::Response& res);
  void OpenUrl(const httplib::Request& req, httplib::Response& res);
  void ServeAsset(const httplib::Request& req, httplib::Response& res);

  Application& app;
  GatedHttpServer http;
};

void Application::Server::Route() {
  // A page keeps its connection for as many calls as it makes; between
  // them it waits in the watch, which closes it once idle for the head
  // timeout.
  http.set_keep_alive_max_count(std::numeric_limits<std::size_t>::max());
  // Answers go out as header and body writes; without this each call
  // waits out the peer's delayed acknowledgement.
  http.set_tcp_nodelay(true);
  // 32 << 20 is 33,554,432 bytes, the largest request body accepted.
  http.set_payload_max_length(std::size_t{32} << 20);

  http.set_pre_routing_handler(std::bind_front(&Server::Gate, this));
  http.Get("/kit/events", std::bind_front(&Server::Events, this));
  http.Post("/kit/call", std::bind_front(&Server::Call, this));
  http.Post("/kit/dialog/open", std::bind_front(&Server::OpenDialog, this));
  http.Post("/kit/fs/list", std::bind_front(&Server::FsList, this));
  http.Post("/kit/open-url", std::bind_front(&Server::OpenUrl, this));
  // Must stay the last GET route: handlers are tried in the order they were added, and this
  // pattern matches every path, /kit/events included.
  http.Get(R"(/.*)", std::bind_front(&Server::ServeAsset, this));
}

// Handled means the response is already complete and no route runs; Unhandled lets routing go on.
// The Host check comes first, so a request under a foreign host name never reaches the token
// exchange.
httplib::Server::HandlerResponse Application::Server::Gate(const httplib::Request& req, httplib::Response& res) {
  using H = httplib::Server::HandlerResponse;
  // An exact comparison with the numeric address that was bound, so a page opened as
  // localhost:PORT is refused even though "localhost" is accepted as a listen address.
  if (req.get_header_value("Host") != app.host_header_) {
    SetError(res, 403, kErrHost, "the Host header does not name this program's address");
    return H::Handled;
  }
  if (req.has_param("token")) {
    if (!SameSecret(req.get_param_value("token"), app.token_)) {
      SetError(res, 403, kErrToken, "the token is not this run's token");
      return H::Handled;
    }
    // The cookie holds the token itself. HttpOnly hides it from page scripts, and SameSite=Strict
    // keeps browsers from sending it with requests that other sites start. A cookie left from an
    // earlier run fails the check below, since each Start makes a new token.
    res.set_header("Set-Cookie", fmt::format("{}={}; HttpOnly; SameSite=Strict; Path=/", app.cookie_name_, app.token_));
    // Only a path of this server, never "//host", which a browser reads as another site.
    std::string target = req.path.starts_with('/') && !req.path.starts_with("//") ? req.path : "/";
    // 303 makes the browser follow with a GET. Only the path is passed on, so the token does not
    // stay in the page's address.
    res.set_redirect(target, 303);
    return H::Handled;
  }
  if (!SameSecret(CookieValue(req.get_header_value("Cookie"), app.cookie_name_), app.token_)) {
    SetError(res, 403, kErrToken, "open the interface through the address with its token");
    return H::Handled;
  }
  // A POST without an Origin header passes, which lets clients other than browsers call with just
  // the cookie.
  if (req.method == "POST" && req.has_header("Origin") && req.get_header_value("Origin") != app.Origin()) {
    SetError(res, 403, kErrOrigin, "the request comes from another site");
    return H::Handled;
  }
  return H::Unhandled;
}

// Opens a stream in the hub and hands it to a content provider that the server calls again and
// again until the stream ends. An open page keeps a request thread busy all that time, so
// max_event_streams has to stay below request_threads or calls find no thread; the defaults are 32
// and 64.
void Application::Server::Events(const httplib::Request&, httplib::Response& res) {
  EventHub& hub = app.hub_;
  auto stream = hub.Open();
  if (!stream) {
    SetError(res, 503, kErrBusy, "the program is shutting down");
    return;
  }
  // The new stream is already open when the count is taken, so the test is "greater than": with a
  // limit of 32, the 32nd page is served and the 33rd is released and refused.
  if (hub.StreamCount() > app.options_.max_event_streams) {
    hub.Release(stream);
    SetError(res, 503, kErrBusy, "too many open pages");
    return;
  }
  res.set_header("Cache-Control", "no-store");
  auto heartbeat = app.options_.heartbeat;
  // Shared through a pointer because the provider is a copyable function object whose captures are
  // const; a plain bool could not be changed inside it.
  auto first = std::make_shared<bool>(true);
  res.set_chunked_content_provider(
      "text/event-stream",
      [stream, heartbeat, first](std::size_t, httplib::DataSink& sink) {
        std::string out;
        if (*first) {
          *first = false;
          // Sent at once, without waiting for an event, so the page sees its stream open. The
          // retry line asks the browser to reconnect 1000 ms after a loss.
          out = "retry: 1000\n: open\n\n";
          return sink.write(out.data(), out.size());
        }
        // Take waits up to one heartbeat. False means the stream has ended, and the response is
        // then finished normally.
        if (!stream->Take(out, heartbeat)) {
          sink.done();
          return true;
        }
        // No event arrived within the heartbeat. A line starting with a colon is a comment that
        // the page ignores, but writing it shows whether the connection is still there.
        if (out.empty()) out = ": ping\n\n";
        return sink.write(out.data(), out.size());
      },
      [&hub, stream](bool) { hub.Release(stream); });
}

void Application::Server::Call(const httplib::Request& req, httplib::Response& res) {
  auto body = ParseBody(req);
  if (!body) return SetError(res, 400, body.error());
  Json id = body->contains("id") ? (*body)["id"] : Json(nullptr);
  const Json& method = body->contains("method") ? (*body)["method"] : Json(nullptr);
  // A missing method is null here and fails the type test, as do negative numbers, fractions and
  // strings. The limit of 4294967295 is checked before the cast to MethodId below, so a larger
  // number can't turn into some other method's id.
  if (!method.is_number_unsigned() || method.get<std::uint64_t>() > 0xFFFFFFFFu) {
    return SetError(res, 400, kErrRequest, "the call id must be an unsigned 32-bit number", id);
  }
  // Missing or null arguments both mean an empty list. Any other value goes to the binding table
  // as it is.
  Json args = body->contains("args") ? (*body)["args"] : Json::array();
  if (args.is_null()) args = Json::array();
  auto r = app.bindings_.Call(static_cast<MethodId>(method.get<std::uint64_t>()), args);
  if (!r) return SetError(res, StatusFor(r.error().code), r.error(), id);
  SetResult(res, *r, id);
}

void Application::Server::OpenDialog(const httplib::Request& req, httplib::Response& res) {
  auto d = DecodeBody<DialogBody>(req);
  if (!d) return SetError(res, 400, d.error());
  // The page expects this and draws its own chooser, so it is an answer,
  // not a failed request in the page's log.
  const Json no_native_dialog = {{"nativeDialog", false}};
  const std::optional<WindowHost>& host = app.host_;
  // The native chooser is used only while Run has the window open; in_window_ is atomic because
  // request threads read it without quit_mu_.
  if (!app.in_window_ || !host || !host->open_dialog) return SetResult(res, no_native_dialog);
  DialogRequest request{d->title, d->filters, d->folders ? ChooseKind::Folders : ChooseKind::Files};
  auto r = host->open_dialog(request);
  if (!r && r.error().code == kErrDialogUnavailable) return SetResult(res, no_native_dialog);
  if (!r) return SetError(res, 500, r.error());
  // Null tells the page that the user cancelled, which differs from the nativeDialog answer above.
  SetResult(res, *r ? Json(**r) : Json(nullptr));
}

void Application::Server::FsList(const httplib::Request& req, httplib::Response& res) {
  auto request = DecodeBody<FolderRequest>(req);
  if (!request) return SetError(res, 400, request.error());
  auto listing = ListFolder(*request);
  if (!listing) return SetError(res, 400, listing.error());
  SetResult(res, EncodeJson(*listing));
}

void Application::Server::OpenUrl(const httplib::Request& req, httplib::Response& res) {
  auto u = DecodeBody<OpenUrlBody>(req);
  if (!u) return SetError(res, 400, u.error());
  // Checked before either opener is chosen, so a custom open_url also receives only addresses that
  // passed.
  if (auto st = CheckBrowserUrl(u->url); !st) return SetError(res, 400, st.error());
  Status st = app.options_.open_url ? app.options_.open_url(u->url) : OpenInBrowser(u->url);
  if (!st) return SetError(res, 500, st.error());
  SetResult(res, nullptr);
}

void Application::Server::ServeAsset(const httplib::Request& req, httplib::Response& res) {
  const Asset* a = app.options_.assets.Find(req.path);
  if (a == nullptr) return SetError(res, 404, codes::kNotFound, fmt::format("no file {}", req.path));
  // no-cache lets the browser store a file but makes it ask again before using it, so a new
  // build's interface isn't hidden by an old copy.
  res.set_header("Cache-Control", "no-cache");
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_content(reinterpret_cast<const char*>(a->data.data()), a->data.size(), a->content_type);
}

// The queue limit is read from options_, not from the parameter, which has been moved from by
// then. This needs options_ to stay declared before hub_.
Application::Application(AppOptions options)
    : options_(std::move(options)), hub_(EventHubOptions{.queue_limit = options_.event_queue_limit}) {}

// Only stops serving; the shutdown hook runs from Run alone.
Application::~Application() { Stop(); }

std::string Application::Origin() const { return "http://" + host_header_; }

// The token joins an existing query with "&": a window url of "/a?x=1" gives "/a?x=1&token=...",
// while "/" gives "/?token=...".
std::string Application::StartAddress() const {
  std::string path = window_.url.empty() ? "/" : window_.url;
  return Origin() + path + (path.find('?') == std::string::npos ? "?" : "&") + "token=" + token_;
}

// Does nothing when already serving. Bindings and address are checked before a server exists, and
// each later failure resets server_, because a leftover one would make the next Start report
// success.
Status Application::Start() {
  if (server_) return {};
  if (!options_.methods.empty()) {
    if (auto st = bindings_.CheckComplete(options_.methods); !st) return st;
  }
  std::string listen = options_.listen;
  // Covers only a failed bind of default_listen. A default that can't be parsed still makes Start
  // fail.
  bool may_fall_back = false;
  if (listen.empty()) {
    const char* env = std::getenv("TARVO_LISTEN");
    if (env != nullptr && *env != '\0') {
      listen = env;
    } else if (!options_.default_listen.empty()) {
      listen = options_.default_listen;
      may_fall_back = true;
    } else {
      listen = "127.0.0.1:0";
    }
  }
  auto addr = ParseListenAddress(listen);
  if (!addr) return std::unexpected(addr.error());

  // A page that went away must end its stream with an error, not the process.
  std::signal(SIGPIPE, SIG_IGN);

  token_ = NewToken();
  server_ = std::make_unique<Server>(
      *this, GatedServerOptions{.request_threads = options_.request_threads, .head_timeout = options_.head_timeout});
  if (auto st = server_->http.Ready(); !st) {
    server_.reset();
    return Fail(kErrListen, fmt::format("listen on {}: {}", listen, st.error().message));
  }
  server_->Route();
  GatedHttpServer& http = server_->http;

  auto bound = BindHttpServer(http, addr->host, addr->port);
  if (!bound && may_fall_back) {
    auto any = BindHttpServer(http, addr->host, 0);
    if (any && options_.notices != nullptr) {
      std::fprintf(options_.notices,
                   "tarvo: %s; serving on port %d instead, where the interface starts without its stored settings\n",
                   bound.error().message.c_str(), *any);
      std::fflush(options_.notices);
    }
    // If the free port failed as well, its error replaces the first one and is what Start returns.
    bound = std::move(any);
  }
  if (!bound) {
    server_.reset();
    return Fail(std::move(bound.error()));
  }
  // The port actually bound, which differs from the requested one after a fallback or a request
  // for port 0. Request threads read cookie_name_, host_header_ and token_ without a lock, so all
  // of them must be set before the listen thread starts.
  int port = *bound;
  port_ = port;
  cookie_name_ = fmt::format("{}{}", kCookiePrefix, port);
  host_header_ = HostAndPort(addr->host, port);
  listen_thread_ = std::jthread([this] { server_->http.listen_after_bind(); });
  // stop() is a no-op until the loop runs, so Stop right after Start
  // would otherwise wait forever.
  for (int i = 0; i < 5000 && !server_->http.is_running(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return {};
}

Status Application::Run() {
  if (auto st = Start(); !st) return st;
  // Stays in place until Run returns, so a signal during the shutdown hook just calls Quit again
  // and doesn't kill the process halfway through.
  SignalWatch signals([this] { Quit(); });
  Status result;
  bool window = host_ && host_->run && WindowWanted();
  if (window) {
    bool quit_early = false;
    {
      MutexLock lock(quit_mu_);
      // Reading quit_ and setting in_window_ under one lock leaves two outcomes: Quit came first
      // and the window is never opened, or Quit comes later, sees in_window_ and calls the host's
      // quit.
      quit_early = quit_;
      in_window_ = !quit_;
    }
    if (!quit_early) result = host_->run(window_, StartAddress());
    {
      MutexLock lock(quit_mu_);
      in_window_ = false;
    }
    if (!result) result = std::unexpected(result.error().Wrap("run the window"));
  } else {
    if (options_.announce != nullptr) {
      std::fprintf(options_.announce, "tarvo: interface at %s\n", StartAddress().c_str());
      std::fflush(options_.announce);
    }
    MutexLock lock(quit_mu_);
    // The predicate is tested before waiting, so a Quit made before Run returns at once.
    quit_cv_.wait(lock, [this]() REQUIRES(quit_mu_) { return quit_; });
  }
  // The hook runs while the server and the event hub are still up, so events it emits can still
  // reach open pages. A window that failed gets the same shutdown, and its error is returned
  // afterwards.
  RunShutdownHookOnce();
  Stop();
  return result;
}

void Application::Quit() {
  bool window = false;
  {
    MutexLock lock(quit_mu_);
    quit_ = true;
    window = in_window_;
  }
  quit_cv_.notify_all();
  // Called after the lock is released, so host code never runs while holding quit_mu_, which Run
  // takes again when the window ends.
  if (window && host_->quit) host_->quit();
}

// The order matters: closing the hub ends the event streams that would otherwise hold request
// threads, stop ends the listen loop, and the join comes before the reset because the listen
// thread uses server_. Calling it again is fine. A bound method should end the program with Quit,
// since Stop destroys the server its request is running in.
void Application::Stop() {
  hub_.Close();
  if (server_) server_->http.stop();
  if (listen_thread_.joinable()) listen_thread_.join();
  server_.reset();
}

void Application::RunShutdownHookOnce() {
  // The flag belongs to the object, so calling Run a second time does not repeat the hook.
  std::call_once(hook_once_, [this] {
    if (shutdown_hook_) shutdown_hook_();
  });
}

}  // namespace tarvo::kit
