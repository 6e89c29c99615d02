// The kit's HTTP server: cpp-httplib's request handling, with connections
// that wait for a request head costing no request thread.
//
// cpp-httplib hands each accepted connection to a pool thread, which then
// waits for the request; its read timeout counts per read, so a client
// that sends a byte now and then keeps the thread for good, and a few
// dozen such clients, with no credentials at all, hold every thread and
// stall the page. Here one thread watches every connection that waits
// for a request head (a new one, or a kept one between requests): a head
// that has not all arrived within the head timeout gets its connection
// dropped, and only a complete head goes to a request thread, which reads
// the body, runs the handler and answers.
//
//   GatedHttpServer http({.request_threads = 64, .head_timeout = std::chrono::seconds(1)});
//   http.Get("/", handler);                     // the library's routes and handlers
//   auto port = BindHttpServer(http, "127.0.0.1", 0);
//   std::jthread serving([&] { http.listen_after_bind(); });
//   ...
//   http.stop();          // no more connections; then the destructor ends
//   serving.join();       // the watch and the request threads
#pragma once

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "base/thread_annotations.h"
#include "base/unique_fd.h"

namespace tarvo::kit {

struct GatedServerOptions {
  std::size_t request_threads = 64;
  // For the whole head, from the connection's start or its last answer;
  // a kept connection that stays idle this long is closed too.
  std::chrono::milliseconds head_timeout{1000};
};

class GatedHttpServer : public httplib::Server {
 public:
  explicit GatedHttpServer(GatedServerOptions options);
  ~GatedHttpServer() override;
  GatedHttpServer(const GatedHttpServer&) = delete;
  GatedHttpServer& operator=(const GatedHttpServer&) = delete;

  // Fails when the watch could not be set up (no descriptors left).
  Status Ready() const;

  // The largest request head taken; a longer one is answered 431.
  static constexpr std::size_t kMaxHeadBytes = 64 * 1024;

 private:
  using Clock = std::chrono::steady_clock;
  struct Connection;

  // The library calls this on its accept thread for each new connection.
  bool process_and_close_socket(socket_t sock) override;

  // From any thread: the connection waits for its next head (or has it).
  void Watch(std::shared_ptr<Connection> c);
  void Wake();
  void WatchLoop(std::stop_token stop);
  void TakeIncoming();
  void ReadHead(int fd);
  void Dispatch(std::shared_ptr<Connection> c);
  void Drop(int fd, std::string_view answer);
  void DropExpired(Clock::time_point now);
  int NextWaitMs(Clock::time_point now) const;

  // On a request thread: one request and its answer.
  void Serve(const std::shared_ptr<Connection>& c);

  const GatedServerOptions options_;
  UniqueFd epoll_;
  UniqueFd wake_;       // an eventfd: new connections to watch, or the end
  std::string broken_;  // why the watch could not start

  Mutex mu_;
  std::vector<std::shared_ptr<Connection>> incoming_ GUARDED_BY(mu_);
  bool closed_ GUARDED_BY(mu_) = false;

  // The watch thread's own.
  std::unordered_map<int, std::shared_ptr<Connection>> waiting_;
  struct Deadline {
    Clock::time_point deadline;
    std::weak_ptr<Connection> connection;
  };
  std::deque<Deadline> by_deadline_;  // in the order they were watched, so by deadline

  std::unique_ptr<httplib::ThreadPool> requests_;
  std::jthread watch_;
};

}  // namespace tarvo::kit
