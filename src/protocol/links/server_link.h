// ServerLink: the program's one control connection to the chosen game
// server. It sends the world and catalog requests (stations, coverage,
// health, monitor taps, catalog) and hands every answer to a
// ServerEventHandler; no request waits for its answer.
//
//   ServerLink link("game.example.net", 7000, [&] { supervisor.Lost(); }, handler);
//   link.GameTicket(ticket);
//   if (auto st = link.Connect(); !st) ...   // preamble, then the session answer
//   link.RequestStations();                   // later: handler->OnStations(rows)
//   link.Close();                             // waits for the reader thread
//
// Threads: every callback runs on the link's reader thread, one at a time
// and in the order of arrival, except OnMonitorBlock, which runs on the
// monitor dispatcher's worker and sees only the newest frame when frames
// come faster than it returns (event_dispatcher.h). Every callback, and
// onClose, runs inside a guard that drops an exception escaping it.
//
// Locks: a state lock guards the fields and is never held across network
// I/O or a callback; a write lock orders requests, each written whole
// (encoded first, so a failed encoding leaves nothing on the wire) under
// a write deadline. A request that runs past the deadline ends the
// connection, since its frame may be cut. Close never waits for a blocked
// request: it shuts the socket down, which wakes it.
//
// Lifecycle: when an open connection is lost (read or decode failure, an
// unknown downlink kind), the link returns to idle and onClose runs once,
// on the reader thread. After Close, onClose is not called. The link may
// be connected again either way; onClose must not call Close (Close waits
// for the thread onClose runs on) and should reconnect from another
// thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/thread_annotations.h"
#include "protocol/catalog_downlink.h"
#include "protocol/control_requests.h"
#include "protocol/health_downlink.h"
#include "protocol/links/event_dispatcher.h"
#include "protocol/links/link_wire.h"
#include "protocol/world_downlink.h"

namespace tarvo {

inline constexpr std::string_view kControlAlreadyConnected = "server_link.already_connected";
inline constexpr std::string_view kControlNotConnected = "server_link.not_connected";
// The server sent a notice (banner) instead of its session answer.
inline constexpr std::string_view kControlBanner = "server_link.banner";
inline constexpr std::string_view kControlUnexpected = "server_link.unexpected";
// Close ended a Connect still in its handshake.
inline constexpr std::string_view kControlCancelled = codes::kCancelled;

// What the server service hears from the control connection.
class ServerEventHandler {
 public:
  virtual ~ServerEventHandler() = default;
  virtual void OnBanner(uint8_t level, const std::string& text, int64_t expiresAt) = 0;
  virtual void OnCatalogDeleteResult(bool ok, const std::string& message, int64_t entryId) = 0;
  virtual void OnCatalogEntry(const CatalogEntryMsg& entry) = 0;
  virtual void OnCatalogList(const std::vector<CatalogListing>& listings) = 0;
  virtual void OnCatalogUploadResult(bool ok, const std::string& message, int64_t entryId) = 0;
  virtual void OnCoverageMap(const CoverageMsg& coverage) = 0;
  virtual void OnMonitorBlock(const std::string& stationUuid, int64_t sampleRate, const std::vector<float>& iq) = 0;
  virtual void OnMonitorEnd(const std::string& stationUuid, const std::string& reason) = 0;
  virtual void OnServerHealth(const HealthReportMsg& report) = 0;
  virtual void OnStations(const std::vector<StationInfo>& stations) = 0;
};

// The link's periods; tests shorten them.
struct ServerLinkTiming {
  int dial_timeout_ms = 5000;
  // From the preamble to the session answer.
  std::chrono::milliseconds answer_deadline{5000};
  // One request's write; past it the connection is ended.
  std::chrono::milliseconds write_deadline{15000};
};

inline constexpr std::size_t kControlBufferBytes = 32'768;

class ServerLink {
 public:
  ServerLink(std::string host, int port, std::function<void()> on_close, std::shared_ptr<ServerEventHandler> handler,
             ServerLinkTiming timing = {});
  ServerLink(const ServerLink&) = delete;
  ServerLink& operator=(const ServerLink&) = delete;
  ~ServerLink();  // Close()

  // Stores the ticket the next Connect sends.
  void GameTicket(std::string ticket);

  // Dials (TLS, or plain TCP under the loopback override), sends the hello
  // preamble with the control role and reads the server's first frame:
  // a session answer opens the link, whatever its status. Errors: the
  // dial's own; kControlAlreadyConnected (the open connection is
  // untouched); kControlBanner with the banner's text, after OnBanner;
  // kControlUnexpected naming the frame; codes::kTimeout when nothing
  // comes within answer_deadline.
  Status Connect();

  bool IsConnected() const { return connected_.load(); }

  // The requests; each returns once its frame is sent. kControlNotConnected
  // when the link is not open; a write error is returned as it is.
  Status RequestStations();
  Status RequestCoverageMap(CoverageMapRequestMsg request);
  Status RequestServerHealth();
  Status StartMonitor(std::string stationUuid);
  Status StopMonitor(std::string stationUuid);
  Status RequestCatalog();
  Status FetchCatalogEntry(int64_t entryId);
  // Checked first against the limits the server reads it with
  // (ValidateCatalogUpload); an upload over them sends nothing.
  Status UploadCatalogItem(CatalogUploadMsg upload);
  Status DeleteCatalogItem(int64_t entryId);
  // The common sender of all of them.
  Status SendMessage(const WireMessage& message);

  // Ends the connection and waits for the reader thread (not when called
  // on that thread, from a callback). No callback runs after it returns,
  // unless it was called from one. Always succeeds; a second call
  // returns at once. It waits for an OnMonitorBlock call in progress: do
  // not call it while holding a lock that OnMonitorBlock takes.
  Status Close();

 private:
  void ReadLoop(std::shared_ptr<LinkWire> wire, std::shared_ptr<EventDispatcher<WireMessage>> monitor);
  void Dispatch(const WireMessage& message);
  void ExitPath(const std::shared_ptr<LinkWire>& wire);

  const std::string host_;
  const int port_;
  const std::function<void()> on_close_;
  const std::shared_ptr<ServerEventHandler> handler_;
  const ServerLinkTiming timing_;

  Mutex connect_mu_;  // one Connect at a time

  mutable Mutex state_mu_;  // guards every field below but write_mu_
  std::string ticket_ GUARDED_BY(state_mu_);
  std::shared_ptr<LinkWire> wire_ GUARDED_BY(state_mu_);
  std::shared_ptr<LinkWire> handshake_ GUARDED_BY(state_mu_);  // a Connect in progress, so Close can end it
  uint64_t close_count_ GUARDED_BY(state_mu_) = 0;             // tells a Connect that a Close came in between
  std::shared_ptr<EventDispatcher<WireMessage>> monitor_ GUARDED_BY(state_mu_);
  // The dispatcher of a connection that was lost, closed but not waited
  // for (its worker may be the thread that ends the link); Close and the
  // next Connect wait for it, so no OnMonitorBlock outlives Close.
  std::shared_ptr<EventDispatcher<WireMessage>> lost_monitor_ GUARDED_BY(state_mu_);
  std::jthread reader_ GUARDED_BY(state_mu_);
  std::atomic<bool> connected_{false};

  Mutex write_mu_;  // one request at a time
};

}  // namespace tarvo
