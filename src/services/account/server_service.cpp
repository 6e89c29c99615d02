// The control connection, its supervisor, the requests over it and the
// server callbacks that become interface events.
#include "services/account/server_service.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <utility>

#include "base/record_codec.h"
#include "base/scope_exit.h"
#include "base/thread_annotations.h"
#include "services/account/server_events.h"

namespace tarvo {

namespace {

Error NotConnected() { return Error(kServerNotConnected, "not connected to a game server"); }

// Close always succeeds; the link is let go either way.
void CloseLink(ServerLink& link) { IgnoreError(link.Close(), "the link is let go; it is gone either way"); }

}  // namespace

ServerService::ServerService(EventEmitter& emitter, SessionAccountPort& account, ServerServiceOptions options)
    : emitter_(emitter), account_(account), options_(options) {}

ServerService::~ServerService() {
  std::shared_ptr<ServerLink> link;
  std::vector<std::shared_ptr<ServerLink>> lost;
  std::vector<Supervisor> supervisors;
  {
    MutexLock lock(mu_);
    stay_connected_ = false;
    ++generation_;
    RetireSupervisor();
    supervisors = std::move(retired_supervisors_);
    retired_supervisors_.clear();
    link = std::move(link_);
    lost = std::move(lost_links_);
    lost_links_.clear();
  }
  if (link) CloseLink(*link);
  for (auto& l : lost) CloseLink(*l);
  supervisors.clear();  // joins: a supervisor may still be dialling, and closes what it made
}

void ServerService::RetireSupervisor() {
  if (!supervisor_.thread.joinable()) return;
  supervisor_.thread.request_stop();
  retired_supervisors_.push_back(std::move(supervisor_));
  supervisor_ = Supervisor{};
}

std::vector<ServerService::Supervisor> ServerService::TakeEndedSupervisors() {
  std::vector<Supervisor> ended;
  auto it = std::partition(retired_supervisors_.begin(), retired_supervisors_.end(),
                           [](const Supervisor& s) { return !s.ended->load(); });
  std::move(it, retired_supervisors_.end(), std::back_inserter(ended));
  retired_supervisors_.erase(it, retired_supervisors_.end());
  return ended;
}

void ServerService::Emit(std::string_view name, const Json& data) const { emitter_.Send(name, data); }

void ServerService::CloseLostLinks() {
  std::vector<std::shared_ptr<ServerLink>> lost;
  {
    MutexLock lock(mu_);
    lost = std::move(lost_links_);
    lost_links_.clear();
  }
  for (auto& l : lost) CloseLink(*l);
}

Result<std::shared_ptr<ServerLink>> ServerService::Dial(const ServerInfo& server) {
  if (server.port < 1 || server.port > 65535) {
    return Fail(kServerBadPort, fmt::format("server {} has no usable port ({})", server.serverId, server.port));
  }
  auto ticket = account_.GameTicket(server.serverId, "control");
  if (!ticket) return Fail(std::move(ticket.error()));
  // The link calls back into this service, which outlives every link it
  // builds: the handler is not owned.
  std::shared_ptr<ServerEventHandler> handler(std::shared_ptr<ServerEventHandler>(), this);
  auto self = std::make_shared<const ServerLink*>(nullptr);
  auto link = std::make_shared<ServerLink>(
      server.host, static_cast<int>(server.port), [this, self] { OnLinkClosed(*self); }, std::move(handler),
      options_.link);
  *self = link.get();  // before Connect: the callback comes only after it
  link->GameTicket(std::move(*ticket));
  if (auto st = link->Connect(); !st) return Fail(std::move(st.error()));
  return link;
}

Status ServerService::Connect(ServerInfo server) {
  uint64_t generation = 0;
  {
    MutexLock lock(mu_);
    if (connecting_) return Fail(kServerConnectBusy, "a connect is already in progress");
    connecting_ = true;
    generation = generation_;
  }
  ScopeExit done_connecting([this] {
    MutexLock lock(mu_);
    connecting_ = false;
  });
  CloseLostLinks();

  auto link = Dial(server);
  if (!link) return Fail(std::move(link.error()));

  std::shared_ptr<ServerLink> previous;
  std::vector<Supervisor> finished;  // joined on the way out, outside the lock
  bool cancelled = false;
  bool lost = false;
  {
    MutexLock lock(mu_);
    if (generation_ != generation) {
      cancelled = true;
    } else {
      server_ = server;
      previous = std::move(link_);
      // Lost before it was stored: its close callback found another link
      // current and said nothing, so the loss is told here.
      lost = !(*link)->IsConnected();
      if (lost) {
        lost_links_.push_back(*link);
        link_.reset();
      } else {
        link_ = *link;
      }
      stay_connected_ = true;
      RetireSupervisor();
      // It waits a whole interval before it looks: the event below goes first.
      supervisor_.thread = std::jthread([this, server, ended = supervisor_.ended](std::stop_token done) {
        SuperviseLink(done, server);
        ended->store(true);
      });
      finished = TakeEndedSupervisors();
    }
  }
  if (cancelled) {
    CloseLink(**link);
    return Fail(codes::kCancelled, "the connection was cancelled by a disconnect");
  }
  if (previous) CloseLink(*previous);
  Emit(kConnectionEvent, ConnectionEvent{.connected = true, .server = server, .message = {}}.ToJson());
  if (lost) {
    Emit(kConnectionEvent,
         ConnectionEvent{.connected = false, .server = std::move(server), .message = std::string(kLinkLostMessage)}
             .ToJson());
  }
  return {};
}

void ServerService::Disconnect() {
  std::shared_ptr<ServerLink> link;
  std::vector<Supervisor> finished;
  {
    MutexLock lock(mu_);
    stay_connected_ = false;
    ++generation_;
    RetireSupervisor();
    finished = TakeEndedSupervisors();
    link = std::move(link_);
    link_.reset();
    server_.reset();
    stations_.clear();
    monitored_.clear();
  }
  if (link) CloseLink(*link);
  CloseLostLinks();
  Emit(kConnectionEvent,
       ConnectionEvent{.connected = false, .server = std::nullopt, .message = std::string(kDisconnectedMessage)}
           .ToJson());
}

void ServerService::OnLinkClosed(const ServerLink* link) {
  std::optional<ServerInfo> server;
  {
    MutexLock lock(mu_);
    if (link_.get() != link) return;  // not the current link: nobody is told
    // Closed later from another thread: this is the link's reader thread.
    lost_links_.push_back(std::move(link_));
    link_.reset();
    server = server_;
  }
  if (server) {
    Emit(kConnectionEvent,
         ConnectionEvent{.connected = false, .server = std::move(server), .message = std::string(kLinkLostMessage)}
             .ToJson());
  }
}

void ServerService::SuperviseLink(std::stop_token done, ServerInfo server) {
  for (;;) {
    {
      MutexLock lock(mu_);
      wake_.wait_for(lock, done, options_.supervise_interval, [] { return false; });
      if (done.stop_requested() || !stay_connected_ || link_) return;
    }
    CloseLostLinks();
    auto link = Dial(server);  // a fresh ticket for every attempt
    if (!link) continue;
    bool keep = false;
    bool lost = false;
    {
      MutexLock lock(mu_);
      keep = !done.stop_requested() && stay_connected_ && !link_;
      lost = !(*link)->IsConnected();  // dropped already: dial again
      if (keep && !lost) link_ = *link;
    }
    if (keep && lost) {
      CloseLink(**link);
      continue;
    }
    if (!keep) {
      CloseLink(**link);
      return;
    }
    Emit(kConnectionEvent,
         ConnectionEvent{.connected = true, .server = std::move(server), .message = std::string(kReconnectedMessage)}
             .ToJson());
    return;
  }
}

bool ServerService::IsConnected() const {
  MutexLock lock(mu_);
  return link_ && link_->IsConnected();
}

std::optional<ServerInfo> ServerService::Selected() const {
  MutexLock lock(mu_);
  return server_;
}

std::vector<StationInfo> ServerService::Stations() const {
  MutexLock lock(mu_);
  return stations_;
}

std::string ServerService::MonitorUUID() const {
  MutexLock lock(mu_);
  return monitored_;
}

Status ServerService::WithLink(const std::function<Status(ServerLink&)>& request) {
  std::shared_ptr<ServerLink> link;
  {
    MutexLock lock(mu_);
    link = link_;
  }
  if (!link || !link->IsConnected()) return Fail(NotConnected());
  return request(*link);
}

Status ServerService::RequestStations() {
  return WithLink([](ServerLink& l) { return l.RequestStations(); });
}

Status ServerService::RequestHealth() {
  return WithLink([](ServerLink& l) { return l.RequestServerHealth(); });
}

Status ServerService::RequestCoverage(CoverageRequest request) {
  CoverageMapRequestMsg m;
  m.requestId = request.RequestID;
  m.location = GeoLocation{request.Location.LatDeg, request.Location.LonDeg, request.Location.AltMeters};
  m.antenna.Type = AntennaType(request.Antenna.Type);
  m.antenna.HeightMeters = request.Antenna.HeightMeters;
  m.antenna.AzimuthDeg = request.Antenna.AzimuthDeg;
  m.antenna.FeedlineLossDb = request.Antenna.FeedlineLossDb;
  m.antenna.WireLengthMeters = request.Antenna.WireLengthMeters;
  m.antenna.NecDeck = std::move(request.Antenna.NecDeck);
  m.mode = EmissionMode(request.Modulation);
  m.frequencyHz = request.FrequencyHz;
  m.valueB = request.PowerWatts;
  m.valueC = request.BandwidthHz;
  m.width = request.Width;
  m.height = request.Height;
  return WithLink([&](ServerLink& l) { return l.RequestCoverageMap(std::move(m)); });
}

Status ServerService::StartMonitor(std::string station_uuid) {
  auto st = WithLink([&](ServerLink& l) { return l.StartMonitor(station_uuid); });
  if (!st) return st;
  MutexLock lock(mu_);
  monitored_ = std::move(station_uuid);
  return {};
}

Status ServerService::StopMonitor(std::string station_uuid) {
  auto st = WithLink([&](ServerLink& l) { return l.StopMonitor(station_uuid); });
  if (!st) return st;
  MutexLock lock(mu_);
  if (monitored_ == station_uuid) monitored_.clear();
  return {};
}

Status ServerService::CatalogList() {
  return WithLink([](ServerLink& l) { return l.RequestCatalog(); });
}

Status ServerService::CatalogFetch(int64_t entry_id) {
  return WithLink([&](ServerLink& l) { return l.FetchCatalogEntry(entry_id); });
}

Status ServerService::CatalogUpload(std::string kind, std::string name, std::string description,
                                    std::vector<std::string> tags, std::vector<PackageFile> files) {
  CatalogUploadMsg m{std::move(kind), std::move(name), std::move(description), std::move(tags), std::move(files)};
  return WithLink([&](ServerLink& l) { return l.UploadCatalogItem(std::move(m)); });
}

Status ServerService::CatalogDelete(int64_t entry_id) {
  return WithLink([&](ServerLink& l) { return l.DeleteCatalogItem(entry_id); });
}

void ServerService::OnBanner(uint8_t level, const std::string& text, int64_t expiresAt) {
  Emit(kBannerEvent, EncodeJson(MakeBanNotice(level, text, expiresAt)));
}

void ServerService::OnCatalogDeleteResult(bool ok, const std::string& message, int64_t entryId) {
  Emit(kCatalogDoneEvent, CatalogDoneJson(CatalogOperation::Delete, ok, message, entryId));
}

void ServerService::OnCatalogEntry(const CatalogEntryMsg& entry) { Emit(kCatalogEntryEvent, EncodeJson(entry)); }

void ServerService::OnCatalogList(const std::vector<CatalogListing>& listings) {
  Emit(kCatalogEvent, EncodeJson(listings));
}

void ServerService::OnCatalogUploadResult(bool ok, const std::string& message, int64_t entryId) {
  Emit(kCatalogDoneEvent, CatalogDoneJson(CatalogOperation::Upload, ok, message, entryId));
}

void ServerService::OnCoverageMap(const CoverageMsg& coverage) { Emit(kCoverageEvent, EncodeJson(coverage)); }

void ServerService::OnMonitorBlock(const std::string& stationUuid, int64_t sampleRate, const std::vector<float>& iq) {
  Emit(kMonitorEvent, MonitorBlockJson(stationUuid, sampleRate, iq));
}

void ServerService::OnMonitorEnd(const std::string& stationUuid, const std::string& reason) {
  {
    MutexLock lock(mu_);
    if (monitored_ == stationUuid) monitored_.clear();
  }
  Emit(kMonitorEndEvent, EncodeJson(MonitorEndEvent{stationUuid, reason}));
}

void ServerService::OnServerHealth(const HealthReportMsg& report) { Emit(kHealthEvent, EncodeJson(report)); }

void ServerService::OnStations(const std::vector<StationInfo>& stations) {
  {
    MutexLock lock(mu_);
    stations_ = stations;
  }
  Emit(kStationsEvent, EncodeJson(stations));
}

}  // namespace tarvo
