// ServerService: the bound service that holds the program's one control
// connection to the chosen game server, sends the interface's requests
// over it and turns every server message into an interface event.
//
//   ServerService server(emitter, account);
//   if (auto st = server.Connect(chosen); !st) ...   // "tarvo:connection" on success
//   server.RequestStations();                        // later "tarvo:stations"
//   server.Disconnect();                             // "tarvo:connection", connected false
//
// Reconnect: 3 seconds after each successful Connect a supervisor looks
// at the link once. A link lost before then is dialled again every 3
// seconds, each time with a fresh "control" ticket, until a dial works,
// Disconnect, or the next Connect. A link lost later stays lost: the
// interface hears of it and the user connects again.
//
// A Disconnect that comes while a Connect is under way wins: the Connect
// closes the link it made, sends no event and fails as cancelled.
//
// Threads: the kit's request threads, the session service, the link's
// reader thread (the callbacks, the loss of the link), its monitor thread
// (OnMonitorBlock) and the supervisors all come here. One lock guards the
// fields; it is never held while a ticket is fetched, a link connects or
// closes, a request is sent or an event is emitted.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/event_emitter.h"
#include "base/thread_annotations.h"
#include "packages/manifest.h"
#include "protocol/links/server_link.h"
#include "services/account/coverage_request.h"
#include "services/account/server_info.h"
#include "services/session/session_ports.h"

namespace tarvo {

// A Connect is already running.
inline constexpr std::string_view kServerConnectBusy = "server.connect_busy";
// No control link, or it is down.
inline constexpr std::string_view kServerNotConnected = "server.not_connected";
// The server record's port is not a TCP port.
inline constexpr std::string_view kServerBadPort = "server.port";

// The texts of the connection events.
inline constexpr std::string_view kDisconnectedMessage = "Disconnected from the game server";
inline constexpr std::string_view kLinkLostMessage = "Connection to the game server lost";
inline constexpr std::string_view kReconnectedMessage = "Reconnected to the game server";

struct ServerServiceOptions {
  std::chrono::milliseconds supervise_interval{3000};
  ServerLinkTiming link;
};

class ServerService final : public ServerEventHandler, public SessionServerPort {
 public:
  // `account` gives the game tickets (the account service).
  ServerService(EventEmitter& emitter, SessionAccountPort& account, ServerServiceOptions options = {});
  ~ServerService() override;  // closes the link and ends the supervisors, sending nothing
  ServerService(const ServerService&) = delete;
  ServerService& operator=(const ServerService&) = delete;

  // Connection.
  Status Connect(ServerInfo server);
  void Disconnect();
  bool IsConnected() const override;
  // A copy: the record the last Connect stored, kept over a lost link.
  std::optional<ServerInfo> Selected() const override;
  std::vector<StationInfo> Stations() const;
  std::string MonitorUUID() const;

  // Requests: each sends one message and returns; the answer comes as an event.
  Status RequestStations();
  Status RequestHealth();
  Status RequestCoverage(CoverageRequest request);
  Status StartMonitor(std::string station_uuid);
  Status StopMonitor(std::string station_uuid);
  Status CatalogList();
  Status CatalogFetch(int64_t entry_id);
  // More than 12 tags, or anything else the server would refuse, is
  // refused by the link before anything is sent.
  Status CatalogUpload(std::string kind, std::string name, std::string description, std::vector<std::string> tags,
                       std::vector<PackageFile> files);
  Status CatalogDelete(int64_t entry_id);

  // Runs `request` on the current link outside the lock, or fails as not
  // connected. The library service's catalog calls come this way.
  Status WithLink(const std::function<Status(ServerLink&)>& request);

  // Server callbacks (the link calls them); each emits one event.
  void OnBanner(uint8_t level, const std::string& text, int64_t expiresAt) override;
  void OnCatalogDeleteResult(bool ok, const std::string& message, int64_t entryId) override;
  void OnCatalogEntry(const CatalogEntryMsg& entry) override;
  void OnCatalogList(const std::vector<CatalogListing>& listings) override;
  void OnCatalogUploadResult(bool ok, const std::string& message, int64_t entryId) override;
  void OnCoverageMap(const CoverageMsg& coverage) override;
  void OnMonitorBlock(const std::string& stationUuid, int64_t sampleRate, const std::vector<float>& iq) override;
  void OnMonitorEnd(const std::string& stationUuid, const std::string& reason) override;
  void OnServerHealth(const HealthReportMsg& report) override;
  void OnStations(const std::vector<StationInfo>& stations) override;

 private:
  // Fetches a "control" ticket and connects a new link with it.
  Result<std::shared_ptr<ServerLink>> Dial(const ServerInfo& server);
  void OnLinkClosed(const ServerLink* link);
  // Closes, outside the lock, the links lost since the last call.
  void CloseLostLinks();
  void SuperviseLink(std::stop_token done, ServerInfo server);
  void Emit(std::string_view name, const Json& data) const;

  EventEmitter& emitter_;
  SessionAccountPort& account_;
  const ServerServiceOptions options_;

  mutable Mutex mu_;  // guards the fields below
  std::shared_ptr<ServerLink> link_ GUARDED_BY(mu_);
  std::optional<ServerInfo> server_ GUARDED_BY(mu_);
  bool connecting_ GUARDED_BY(mu_) = false;
  bool stay_connected_ GUARDED_BY(mu_) = false;
  // Bumped by every Disconnect: a Connect that began before one keeps nothing.
  uint64_t generation_ GUARDED_BY(mu_) = 0;
  // A supervisor thread; its stop token is the done signal.
  struct Supervisor {
    std::shared_ptr<std::atomic<bool>> ended = std::make_shared<std::atomic<bool>>(false);
    std::jthread thread;
  };
  // Under the lock: fires the current supervisor's done signal and keeps
  // it among the retired until it has ended.
  void RetireSupervisor() REQUIRES(mu_);
  // Under the lock: the retired supervisors that have ended, for joining
  // (at once) outside it.
  std::vector<Supervisor> TakeEndedSupervisors() REQUIRES(mu_);

  Supervisor supervisor_ GUARDED_BY(mu_);
  std::vector<Supervisor> retired_supervisors_ GUARDED_BY(mu_);
  std::condition_variable_any wake_;  // the supervisors' wait; their stop tokens end it
  // Links lost on their reader thread, which cannot close them itself.
  std::vector<std::shared_ptr<ServerLink>> lost_links_ GUARDED_BY(mu_);
  std::vector<StationInfo> stations_ GUARDED_BY(mu_);
  std::string monitored_ GUARDED_BY(mu_);
};

}  // namespace tarvo
