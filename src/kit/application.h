// The desktop application: the loopback bridge between the page and the
// services, and the loop that runs until the user quits.
//
// The program serves the embedded interface and the bridge on a loopback
// HTTP server:
//
//   GET  /?token=T         exchanges the run's token for a cookie, then "/"
//   GET  /<path>           the embedded interface files ("/" is index.html)
//   POST /kit/call         {"id", "method": <call id>, "args": [...]}
//                          -> 200 {"id", "result"} | 4xx/5xx {"id", "error", "code"}
//   GET  /kit/events       server-sent events, "event: <name>" "data: <json>"
//   POST /kit/dialog/open  {"title", "filters", "folders"} -> the native dialog's path
//                          (null: cancelled), or {"nativeDialog": false} without one
//   POST /kit/fs/list      {"path", "filters", "folders"} -> a folder listing
//   POST /kit/open-url     {"url"} -> opens an http/https address in the browser
//
// A connection waits for its request head without a request thread
// (kit/gated_server.h), and is dropped unless the whole head arrives
// within a second, so slow clients never hold the threads the page's
// calls need.
//
// Only loopback addresses are listened on. A random 256-bit token is made
// per run; every request needs the cookie it was exchanged for, a Host
// header naming the listening address (against DNS rebinding), and a POST
// whose Origin header is present must come from the page's own origin. No
// CORS headers are ever sent.
//
// The program links tarvo_web_assets ("kit/web_assets.h": the built
// interface, tarvo::WebAssets()), tarvo_method_ids ("kit/method_ids.h":
// the method table generated from web/methods.json, which the page's
// call ids come from too) and tarvo_kit_window ("kit/window/gtk_window.h"):
//
//   Application app({.name = "Tarvo Station", .assets = WebAssets(), .methods = method_ids::kAll});
//   app.RegisterEvent("tarvo:session");
//   app.Bindings().Bind(method_ids::SessionService::StopAll, sessions, &SessionService::StopAll);
//   app.SetWindow({.title = "Tarvo"});
//   if (WindowWanted()) if (auto host = OpenGtkWindowHost()) app.SetWindowHost(std::move(*host));
//   app.OnShutdown([&] { sessions.StopAll(); });
//   Status st = app.Run();   // window closed, or SIGINT/SIGTERM
//
// With a window host the page opens in the window; without one (no
// display, or TARVO_NO_WINDOW set) Run prints one line
// "tarvo: interface at http://127.0.0.1:PORT/?token=..." and serves until
// SIGINT or SIGTERM. Either way the shutdown hook runs once before Run
// returns.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/thread_annotations.h"
#include "kit/assets.h"
#include "kit/bindings.h"
#include "kit/event_hub.h"
#include "kit/fs_list.h"

namespace tarvo::kit {

inline constexpr std::string_view kErrListen = "kit.listen";
inline constexpr std::string_view kErrRun = "kit.run";
inline constexpr std::string_view kErrDialogUnavailable = "kit.dialog.unavailable";
inline constexpr std::string_view kErrRequest = "kit.request";

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
};

struct WindowOptions {
  std::string title = "Tarvo";
  int width = 1280;
  int height = 800;
  std::string url = "/";
  Rgba background{13, 17, 23, 255};
};

enum class ChooseKind { Files, Folders };

struct DialogRequest {
  std::string title;
  std::vector<FileFilter> filters;
  ChooseKind choose = ChooseKind::Files;
};

// The window side, supplied by the window library (kit/window) so that
// this library, its tests and the no-window mode need no display.
struct WindowHost {
  // Opens the window on the calling thread over `address` (absolute, with
  // the token) and runs its loop until the window closes or quit is called.
  std::function<Status(const WindowOptions& options, const std::string& address)> run;
  // Ends run; safe from any thread.
  std::function<void()> quit;
  // Shows the native file chooser; blocks the calling request thread
  // until the user answers. nullopt when the user cancels.
  std::function<Result<std::optional<std::string>>(const DialogRequest&)> open_dialog;
};

// False when TARVO_NO_WINDOW is set or no display is named (DISPLAY,
// WAYLAND_DISPLAY): the program then serves without a window.
bool WindowWanted();

struct ListenAddress {
  std::string host;  // "127.0.0.1" or "::1"
  int port = 0;      // 0: a free port
};

// Parses "host:port" or "[::1]:port"; only loopback hosts are accepted.
Result<ListenAddress> ParseListenAddress(std::string_view text);

struct AppOptions {
  std::string name = "Tarvo Station";
  std::string description;
  AssetTree assets;
  // "host:port"; empty means TARVO_LISTEN, else `default_listen`, else
  // 127.0.0.1 on a free port.
  std::string listen;
  // The usual address when neither of the above is set: a fixed port keeps
  // the page's origin, and with it the page's local storage, from one run
  // to the next. When it cannot be listened on (another program holds
  // it), a free port is taken and one line says so on `notices`. A set
  // `listen` or TARVO_LISTEN never falls back.
  std::string default_listen;
  std::FILE* notices = stderr;
  // When set, Start fails unless every row is bound.
  std::span<const MethodSpec> methods;
  std::size_t event_queue_limit = 1024;        // events held for each page
  std::size_t max_event_streams = 32;          // open pages at once
  std::chrono::milliseconds heartbeat{15000};  // keeps idle streams alive, finds closed ones
  // Threads that run requests; a connection waits for its request head
  // without one, and is dropped unless the whole head arrives within
  // `head_timeout` of its start or of its last answer.
  std::size_t request_threads = 64;
  std::chrono::milliseconds head_timeout{1000};
  // Opens a checked address; defaults to OpenInBrowser (xdg-open).
  std::function<Status(const std::string& url)> open_url;
  // Where the no-window line goes; nullptr: nowhere.
  std::FILE* announce = stdout;
};

class Application {
 public:
  explicit Application(AppOptions options);
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  BindingTable& Bindings() { return bindings_; }
  Status RegisterEvent(std::string_view name) { return hub_.Register(name); }

  // Delivers an event to every open page; safe from any thread.
  Status Emit(std::string_view name, const Json& data) { return hub_.Emit(name, data); }

  void SetWindow(WindowOptions options) { window_ = std::move(options); }
  void SetWindowHost(WindowHost host) { host_ = std::move(host); }

  // The one function run while quitting, before Run returns.
  void OnShutdown(std::function<void()> hook) { shutdown_hook_ = std::move(hook); }

  // Binds and starts serving (Run calls it when needed).
  Status Start();

  // Blocks until the window closes, Quit is called, or SIGINT/SIGTERM
  // arrives; runs the shutdown hook once; stops serving.
  Status Run();

  // Makes Run return; safe from any thread, also before Run.
  void Quit();

  // Stops serving without running the hook (Run does both).
  void Stop();

  // "http://127.0.0.1:PORT", valid after Start.
  std::string Origin() const;
  // Origin + "/?token=...": the address a window or browser opens.
  std::string StartAddress() const;
  int Port() const { return port_; }
  // The name of the cookie the token is exchanged for ("tarvo_kit_PORT").
  const std::string& CookieName() const { return cookie_name_; }
  std::size_t EventStreamCount() const { return hub_.StreamCount(); }

 private:
  // The HTTP server with a named handler for each route (application.cpp).
  struct Server;

  void RunShutdownHookOnce();

  AppOptions options_;
  BindingTable bindings_;
  EventHub hub_;
  WindowOptions window_;
  std::optional<WindowHost> host_;
  std::function<void()> shutdown_hook_;
  std::once_flag hook_once_;

  std::string token_;
  std::string host_header_;  // "127.0.0.1:PORT"
  std::string cookie_name_;
  int port_ = 0;
  std::unique_ptr<Server> server_;
  std::jthread listen_thread_;

  Mutex quit_mu_;
  CondVar quit_cv_;
  bool quit_ GUARDED_BY(quit_mu_) = false;
  std::atomic<bool> in_window_{false};
};

}  // namespace tarvo::kit
