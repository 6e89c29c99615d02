// The transmit session service: the session table, the bound methods, the
// per-session task (run, supervision, reconnection) and the event relay.
#include "services/session/session_service.h"

#include <fmt/format.h>

#include <climits>
#include <limits>

#include "audio/audio_file.h"
#include "audio/capture_device.h"
#include "base/record_codec.h"
#include "base/text.h"
#include "base/thread_annotations.h"
#include "engine/modulation_pump.h"
#include "protocol/hello.h"
#include "protocol/links/session_link.h"
#include "protocol/session_uplink.h"
#include "reference/emission_mode.h"
#include "reference/knobs.h"
#include "reference/source_kind.h"
#include "reference/transmitter_config.h"
#include "services/session/lua_modulator_adapter.h"
#include "services/session/tx_config.h"

namespace tarvo {

struct SessionService::Record {
  // Set before the record enters the table; read without the lock. The
  // request's floats and knobs are the exception: a live edit the server
  // accepted rewrites them under mu_ (nothing else reads them unlocked).
  int64_t id = 0;
  std::string label;
  TxRequest request;
  LuaModulationRef lua;  // the builder's decision; the source kind is config.Source

  // Under mu_.
  TransmitterConfig config;  // what each run announces, accepted live edits included
  std::shared_ptr<TransmitEngine> engine;
  std::string state;
  std::string status;
  bool stopRequested = false;
  bool accepted = false;
  std::shared_ptr<const SessionTelemetry> telemetry;
  int64_t queueAhead = 0;
  int64_t queueTotal = 0;
};

struct SessionService::RunArgs {
  std::string ticket;
  uint8_t role = 0;
  std::string roleName;
  ServerInfo server;
  TransmitterConfig config;
};

struct SessionService::Task {
  std::jthread thread;
  std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
};

namespace {

constexpr std::string_view kFailedPrefix = "Failed: ";
constexpr std::string_view kStoppedStatus = "Stopped";

bool IsFinished(std::string_view state) {
  return state == kStateStopped || state == kStateEnded || state == kStateFailed || state == kStateKicked;
}

int ServerPort(const ServerInfo& server) {
  return server.port >= 0 && server.port <= 65535 ? static_cast<int>(server.port) : 0;
}

// "Reconnecting in 3 s — <why the last run failed>", or without the
// reason when the run gave none.
std::string ReconnectingStatus(std::chrono::milliseconds delay, std::string_view reason) {
  std::string status = fmt::format("Reconnecting in {} s", std::chrono::duration<double>(delay).count());
  if (!reason.empty()) status += fmt::format(" — {}", reason);
  return status;
}

// The interface's field numbers as the link's: each must fit the byte a
// field number travels in. Values pass as they are; the server judges them.
Result<std::vector<LiveEditField>> LiveEditFields(const std::vector<LiveEditValue>& fields) {
  std::vector<LiveEditField> out;
  out.reserve(fields.size());
  for (const LiveEditValue& f : fields) {
    if (f.ID < 0 || f.ID > UINT8_MAX) {
      return Fail(kSessionLiveFieldInvalid,
                  fmt::format("live edit field {} is no configuration field number (0..255)", f.ID));
    }
    out.push_back({static_cast<uint8_t>(f.ID), f.Value});
  }
  return out;
}

// Writes a live edit the configuration took into the request, by the
// configuration's field number. Field 13, a fixed ratio, has no place in
// the request; a set bandwidth is no longer the mode's automatic one.
void SetRequestField(TxRequest& request, int field, float value) {
  switch (static_cast<TransmitterField>(field)) {
    case TransmitterField::FrequencyHz:
      request.frequencyHz = value;
      break;
    case TransmitterField::PowerWatts:
      request.powerWatts = value;
      break;
    case TransmitterField::Gain:
      request.gain = value;
      break;
    case TransmitterField::BandwidthHz:
      request.bandwidthHz = value;
      request.autoBandwidth = false;
      break;
    case TransmitterField::LowCutHz:
      request.lowCutHz = value;
      break;
    default:
      if (field >= kFirstKnobField && field <= kTransmitterFieldCount) {
        request.knobs[std::string(Knobs()[static_cast<std::size_t>(field - kFirstKnobField)].key)] = value;
      }
  }
}

}  // namespace

Json SessionInfo::ToJson() const {
  Json j = Json::object();
  j["id"] = id;
  j["label"] = label;
  j["state"] = state;
  j["status"] = status;
  j["frequencyHz"] = EncodeJson(frequencyHz);
  if (iqPort != 0) j["iqPort"] = iqPort;
  if (telemetry) j["telemetry"] = EncodeJson(*telemetry);
  j["queueAhead"] = queueAhead;
  j["queueTotal"] = queueTotal;
  return j;
}

Json UpdateAckEvent::ToJson() const {
  Json list = Json::array();
  for (const LiveEditResult& r : results) {
    list.push_back({{"fieldId", r.FieldID}, {"accepted", r.Accepted}, {"value", EncodeJson(r.Value)}});
  }
  return {{"sessionId", sessionId}, {"results", std::move(list)}};
}

namespace {

// Passes each call through the service's gate (callbacks_).
class GatedListener final : public SessionEventListener {
 public:
  GatedListener(std::shared_ptr<CallGate> gate, std::shared_ptr<SessionEventListener> inner)
      : gate_(std::move(gate)), inner_(std::move(inner)) {}
  void OnAccepted() override {
    gate_->Run([&] { inner_->OnAccepted(); });
  }
  void OnKicked(const std::string& reason) override {
    gate_->Run([&] { inner_->OnKicked(reason); });
  }
  void OnQueueUpdate(int64_t ahead, int64_t total) override {
    gate_->Run([&] { inner_->OnQueueUpdate(ahead, total); });
  }
  void OnUpdateAck(const std::vector<LiveEditResult>& results) override {
    gate_->Run([&] { inner_->OnUpdateAck(results); });
  }

 private:
  const std::shared_ptr<CallGate> gate_;
  const std::shared_ptr<SessionEventListener> inner_;
};

}  // namespace

// The session link's answers for one run of one session. Every call looks
// the id up again, so a session removed from the table is left alone (its
// events still go out), and a stop that was asked for is never replaced.
class SessionService::Relay final : public SessionEventListener {
 public:
  Relay(SessionService& service, int64_t id) : service_(service), id_(id) {}

  void OnQueueUpdate(int64_t ahead, int64_t total) override {
    {
      MutexLock lock(service_.mu_);
      if (auto it = service_.sessions_.find(id_); it != service_.sessions_.end()) {
        Record& r = *it->second;
        if (!r.stopRequested) {
          r.state = kStateQueued;
          const int64_t position = ahead == std::numeric_limits<int64_t>::max() ? ahead : ahead + 1;
          r.status = fmt::format("Queued: position {} of {}", position, total);
        }
        r.queueAhead = ahead;
        r.queueTotal = total;
      }
    }
    service_.emitter_.Send(kEventQueue, EncodeJson(QueueEvent{id_, ahead, total}));
    service_.EmitSessions();
  }

  void OnAccepted() override {
    {
      MutexLock lock(service_.mu_);
      if (auto it = service_.sessions_.find(id_); it != service_.sessions_.end()) {
        Record& r = *it->second;
        r.accepted = true;
        if (!r.stopRequested) {
          r.state = kStateRunning;
          r.status = "On air";
        }
      }
    }
    service_.EmitSessions();
  }

  void OnKicked(const std::string& reason) override {
    {
      MutexLock lock(service_.mu_);
      if (auto it = service_.sessions_.find(id_); it != service_.sessions_.end()) {
        Record& r = *it->second;
        if (!r.stopRequested) {
          r.state = kStateKicked;
          r.status = "Kicked: " + reason;
        }
      }
    }
    service_.EmitSessions();
  }

  // A field the server accepted is the session's from now on: its request
  // (so the row shows a retune) and its configuration take it, and so does
  // the engine's copy, which the next pass of a looped file announces.
  void OnUpdateAck(const std::vector<LiveEditResult>& results) override {
    std::shared_ptr<TransmitEngine> engine;
    bool changed = false;
    {
      MutexLock lock(service_.mu_);
      if (auto it = service_.sessions_.find(id_); it != service_.sessions_.end()) {
        engine = it->second->engine;
        changed = TakeAccepted(*it->second, results);
      }
    }
    if (engine) engine->ApplyAcceptedEdits(results);
    service_.emitter_.Send(kEventUpdateAck, EncodeJson(UpdateAckEvent{id_, results}));
    if (changed) service_.EmitSessions();
  }

 private:
  // Under the service lock. A value the configuration cannot hold is left
  // out of both (the engine logs it).
  static bool TakeAccepted(Record& r, const std::vector<LiveEditResult>& results) {
    bool changed = false;
    for (const LiveEditResult& res : results) {
      if (!res.Accepted) continue;
      auto next = WithLiveField(r.config, res.FieldID, res.Value);
      if (!next) continue;
      r.config = std::move(*next);
      SetRequestField(r.request, res.FieldID, res.Value);
      changed = true;
    }
    return changed;
  }

  SessionService& service_;
  const int64_t id_;
};

SessionService::SessionService(EventEmitter& emitter, SessionAccountPort& account, SessionServerPort& server,
                               SessionServiceOptions options)
    : emitter_(emitter), account_(account), server_(server), options_(std::move(options)) {}

SessionService::~SessionService() {
  {
    MutexLock lock(tasks_mu_);
    closing_ = true;
  }
  std::vector<std::shared_ptr<TransmitEngine>> engines;
  {
    MutexLock lock(mu_);
    for (auto& [id, r] : sessions_) {
      r->stopRequested = true;
      if (r->engine) engines.push_back(r->engine);
    }
  }
  std::list<std::shared_ptr<Task>> tasks;
  {
    MutexLock lock(tasks_mu_);
    tasks.swap(tasks_);
  }
  for (auto& t : tasks) t->thread.request_stop();
  for (auto& e : engines) e->Stop();
  tasks.clear();        // joins
  callbacks_->Close();  // a call a link's Close let run on ends before the service does
  // The engines go while every member they might still reach is alive.
  std::map<int64_t, std::shared_ptr<Record>> records;
  {
    MutexLock lock(mu_);
    records.swap(sessions_);
  }
  records.clear();
}

void SessionService::SetExtensionService(std::shared_ptr<SessionExtensionPort> extensions) {
  MutexLock lock(mu_);
  extensions_ = std::move(extensions);
}

std::shared_ptr<SessionExtensionPort> SessionService::Extensions() const {
  MutexLock lock(mu_);
  return extensions_;
}

AudioAddOnFactories SessionService::AddOnFactories() const {
  auto ext = Extensions();
  return ext ? ext->EnabledAddonFactories() : AudioAddOnFactories{};
}

bool SessionService::AutoReconnect() const { return auto_reconnect_.load(); }
void SessionService::SetAutoReconnect(bool on) { auto_reconnect_.store(on); }

Result<std::vector<std::string>> SessionService::ListMicrophones() const {
  return tarvo::ListMicrophones(options_.list_devices);
}

Result<NecSummary> SessionService::ImportNecDeck(std::string path) const { return tarvo::ImportNecDeck(path); }

std::vector<SessionInfo> SessionService::Sessions() const {
  std::vector<SessionInfo> rows;
  MutexLock lock(mu_);
  rows.reserve(sessions_.size());
  for (const auto& [id, r] : sessions_) {
    // The page sends its IQ port field with every request; only an IQ
    // relay listens on it, so only its row names the port.
    const int64_t iq_port = r->config.Source == SourceKind::GNU_RADIO_IQ ? r->request.iqPort : 0;
    rows.push_back({id, r->label, r->state, r->status, r->request.frequencyHz, iq_port, r->telemetry, r->queueAhead,
                    r->queueTotal});
  }
  return rows;
}

void SessionService::EmitSessions() const {
  // Lists go out in the order they were read, so the interface never ends
  // on an older one (a relay's "QUEUED" after a Stop's "STOPPING").
  std::lock_guard order(emit_mu_);  // orders the emits; guards no field
  emitter_.Send(kEventSession, EncodeJson(Sessions()));
}

void SessionService::SetStatus(Record& record, std::string_view state, std::string status) {
  {
    MutexLock lock(mu_);
    record.state = state;
    if (!status.empty()) record.status = std::move(status);
  }
  EmitSessions();
}

bool SessionService::IsListed(const Record& record) const {
  auto it = sessions_.find(record.id);
  return it != sessions_.end() && it->second.get() == &record;
}

std::function<void(SessionTelemetry)> SessionService::TelemetryHandler(int64_t id) {
  return [this, id, gate = callbacks_](SessionTelemetry t) {
    gate->Run([&] {
      auto snapshot = std::make_shared<const SessionTelemetry>(t);
      {
        MutexLock lock(mu_);
        if (auto it = sessions_.find(id); it != sessions_.end()) it->second->telemetry = std::move(snapshot);
      }
      emitter_.Send(kEventTelemetry, EncodeJson(TelemetryEvent{id, t}));
    });
  };
}

Result<int64_t> SessionService::Start(TxRequest request) {
  auto server = server_.Selected();
  if (!server || !server_.IsConnected()) return Fail(kSessionNoServer, "no game server is connected");
  auto setup = buildTransmitterConfig(request, Extensions().get());
  if (!setup) return Fail(setup.error());
  // A generated signal needs no samples from us, unless a Lua modulation makes them.
  const bool generated = setup->config.Source.IsGenerated() && !setup->lua.isLua;
  const uint8_t role = static_cast<uint8_t>(generated ? ConnectionRole::Generated : ConnectionRole::Transmitter);
  auto role_name = ClientRoleName(role);
  if (!role_name) return Fail(role_name.error());
  auto ticket = account_.GameTicket(server->serverId, std::string(*role_name));
  if (!ticket) return Fail(ticket.error());

  auto record = std::make_shared<Record>();
  record->id = ++next_id_;
  record->label = std::move(setup->label);
  record->request = std::move(request);
  record->lua = std::move(setup->lua);
  record->config = setup->config;
  record->state = kStateStarting;
  record->status = "Starting";
  {
    MutexLock lock(mu_);
    sessions_[record->id] = record;
  }
  EmitSessions();
  const int64_t id = record->id;
  SpawnChain(std::move(record),
             RunArgs{std::move(*ticket), role, std::string(*role_name), std::move(*server), std::move(setup->config)});
  return id;
}

void SessionService::ReapTasks() {
  std::list<std::shared_ptr<Task>> done;
  {
    MutexLock lock(tasks_mu_);
    for (auto it = tasks_.begin(); it != tasks_.end();) {
      auto next = std::next(it);
      if ((*it)->done->load()) done.splice(done.end(), tasks_, it);
      it = next;
    }
  }
  // Joined here, outside the lock: each has returned or is returning.
}

void SessionService::SpawnChain(std::shared_ptr<Record> record, RunArgs args) {
  ReapTasks();
  MutexLock lock(tasks_mu_);
  if (closing_) return;
  auto task = std::make_shared<Task>();
  task->thread = std::jthread(
      [this, record = std::move(record), args = std::move(args), done = task->done](std::stop_token stop) mutable {
        RunChain(stop, record, std::move(args));
        done->store(true);
      });
  tasks_.push_back(std::move(task));
}

int SessionService::LiveTasksForTesting() const {
  MutexLock lock(tasks_mu_);
  int n = 0;
  for (const auto& t : tasks_) n += t->done->load() ? 0 : 1;
  return n;
}

// One session's task: its runs one after the other, each supervised, with
// a fresh game ticket before every reconnection.
void SessionService::RunChain(std::stop_token stop, const std::shared_ptr<Record>& record, RunArgs args) {
  for (;;) {
    {
      MutexLock lock(mu_);
      args.config = record->config;  // with the live edits the server accepted
    }
    if (RunSession(stop, record, args) == RunEnd::NotStarted) return;
    SuperviseEnd end = Supervise(stop, record);
    if (!end.retry) return;
    for (;;) {
      if (!WaitToReconnect(stop, record, end.reason)) return;
      auto ticket = account_.GameTicket(args.server.serverId, args.roleName);
      if (ticket) {
        args.ticket = std::move(*ticket);
        break;
      }
      // No ticket is a failed run: it is retried like one.
      end.reason = ticket.error().message;
      SetStatus(*record, kStateFailed, std::string(kFailedPrefix) + end.reason);
    }
  }
}

SessionService::RunEnd SessionService::RunSession(std::stop_token stop, const std::shared_ptr<Record>& record,
                                                  const RunArgs& args) {
  auto engine = std::make_shared<TransmitEngine>(options_.log, options_.engine);
  engine->SetGameTicket(args.ticket);
  engine->SetLoopAudio(record->request.repeat);
  engine->SetSessionEventListener(
      std::make_shared<GatedListener>(callbacks_, std::make_shared<Relay>(*this, record->id)));
  engine->SetAudioAddOns(AddOnFactories());
  bool stopped = stop.stop_requested();
  {
    MutexLock lock(mu_);
    stopped = stopped || record->stopRequested;
    if (!stopped) record->engine = engine;
  }
  if (stopped) {
    SetStatus(*record, kStateStopped, std::string(kStoppedStatus));
    return RunEnd::NotStarted;
  }
  if (auto st = StartSource(*engine, *record, args); !st) {
    SetStatus(*record, kStateFailed, std::string(kFailedPrefix) + st.error().message);
    return RunEnd::NotStarted;
  }
  // A Stop that came while the engine was starting found it not yet there.
  {
    MutexLock lock(mu_);
    stopped = record->stopRequested;
  }
  if (stopped || stop.stop_requested()) engine->Stop();
  return RunEnd::Supervised;
}

Status SessionService::StartSource(TransmitEngine& engine, const Record& record, const RunArgs& args) {
  const TxRequest& req = record.request;
  if (record.lua.isLua) return StartLuaModulation(engine, record, record.lua.name, args);
  const std::string& host = args.server.host;
  const int port = ServerPort(args.server);
  auto on_telemetry = TelemetryHandler(record.id);
  const SourceKind& kind = args.config.Source;
  if (kind == SourceKind::MICROPHONE) {
    auto device = FindMicrophone(req.micLabel, options_.list_devices);
    if (!device) return Fail(device.error());
    return engine.StartMicrophone(host, port, args.config, std::move(*device), std::move(on_telemetry));
  }
  if (kind == SourceKind::WHITE_NOISE) {
    return engine.StartGenerated(host, port, args.config, std::move(on_telemetry));
  }
  if (kind == SourceKind::AUDIO_STREAM) {
    if (req.fileUrl.empty()) return Fail(kSessionSourceInvalid, "no audio file was given");
    return engine.StartAudio(host, port, args.config, req.fileUrl, std::move(on_telemetry));
  }
  if (kind == SourceKind::GNU_RADIO_IQ) {
    if (req.iqPort < 1 || req.iqPort > 65535) {
      return Fail(kSessionSourceInvalid, fmt::format("IQ port {} is not within 1..65535", req.iqPort));
    }
    return engine.StartGnuRadioIQ(host, port, args.config, static_cast<int>(req.iqPort), std::move(on_telemetry));
  }
  if (kind == SourceKind::PIPEWIRE) {
    return Fail(kSessionSourceInvalid, "system audio (PIPEWIRE) cannot be the source of a session");
  }
  return Fail(kSessionSourceInvalid, "unknown source type \"" + kind.Text() + "\"");
}

Status SessionService::StartLuaModulation(TransmitEngine& engine, const Record& record, std::string_view name,
                                          const RunArgs& args) {
  auto ext = Extensions();
  if (!ext) return Fail(kTxNoExtensions, "Lua modulations need the extension service");
  auto binding = ext->FindModulation(name);
  if (!binding) return Fail(kSessionLuaInvalid, "no loaded Lua modulation \"" + std::string(name) + "\"");
  LuaModulatorStarter starter = options_.start_lua_modulator ? options_.start_lua_modulator : StartRuntimeLuaModulator;
  auto inputs = ext->ResolveInputs(*binding);
  if (!inputs) return Fail(inputs.error());
  const ModulationView& def = binding->definition;
  std::shared_ptr<AudioSource> source;
  for (const ModulationInputView& in : def.inputs) {
    if (in.type != "AUDIO") continue;
    auto opened = OpenMediaInputs(record.request, args.config);
    if (!opened) return Fail(opened.error());
    source = std::move(*opened);
    break;  // one audio source per run
  }
  LuaModulatorLaunch launch{*binding, ext->AllPackages(), std::move(*inputs), LowerSimple(binding->packageId),
                            ModulationRate(def.sampleRate, args.config.SampleRate)};
  LuaModulationRequest request{
      .definition = {.name = def.name,
                     .sampleRate = def.sampleRate,
                     .resampleAudio = def.resampleAudio,
                     .outputType = def.outputType},
      .start = [starter = std::move(starter), launch = std::move(launch)] { return starter(launch); }};
  auto st = engine.StartLuaModulation(args.server.host, ServerPort(args.server), args.config, source,
                                      std::move(request), TelemetryHandler(record.id));
  if (!st && source) IgnoreError(source->Close(), "the run never took the source; closing it can only free it");
  return st;
}

Result<std::shared_ptr<AudioSource>> SessionService::OpenMediaInputs(const TxRequest& request,
                                                                     const TransmitterConfig& config) const {
  // Wide FM carries stereo audio; the engine takes its first channel.
  const ChannelChoice channels = config.Mode == EmissionMode::WFM ? ChannelChoice::FirstOnly : ChannelChoice::Mix;
  if (config.Source == SourceKind::MICROPHONE) {
    auto device = FindMicrophone(request.micLabel, options_.list_devices);
    if (!device) return Fail(device.error());
    const int rate = request.micRate > 0 ? static_cast<int>(std::min<int64_t>(request.micRate, INT_MAX)) : 48000;
    if (options_.open_microphone) {
      auto mic = options_.open_microphone(*device, rate, channels);
      if (!mic) return Fail(mic.error());
      return std::shared_ptr<AudioSource>(std::move(*mic));
    }
    auto mic = OpenMicrophone(*device, rate, channels);
    if (!mic) return Fail(mic.error());
    return std::shared_ptr<AudioSource>(std::move(*mic));
  }
  if (config.Source == SourceKind::AUDIO_STREAM) {
    if (options_.load_audio_file) {
      auto file = options_.load_audio_file(request.fileUrl, channels);
      if (!file) return Fail(file.error());
      return std::shared_ptr<AudioSource>(std::move(*file));
    }
    auto file = LoadAudioFile(request.fileUrl, channels);
    if (!file) return Fail(file.error());
    return std::shared_ptr<AudioSource>(std::make_shared<MemoryAudioSource>(std::move(*file)));
  }
  if (config.Source == SourceKind::PIPEWIRE) {
    return Fail(kSessionLuaInvalid, "a Lua modulation's audio input cannot come from system audio (PIPEWIRE)");
  }
  return Fail(kSessionLuaInvalid, "Lua modulation \"" + request.modulation + "\" needs an audio input, which source " +
                                      config.Source.Text() + " cannot give");
}

bool SessionService::Sleep(std::stop_token stop, std::chrono::milliseconds d) const {
  MutexLock lock(sleep_mu_);
  sleep_cv_.wait_for(lock, stop, d, [] { return false; });
  return !stop.stop_requested();
}

SessionService::SuperviseEnd SessionService::Supervise(std::stop_token stop, const std::shared_ptr<Record>& record) {
  for (;;) {
    std::shared_ptr<TransmitEngine> engine;
    {
      MutexLock lock(mu_);
      engine = record->engine;
    }
    // The engine wakes its supervisor when its run ends; only a record
    // without one is looked at again after the poll period.
    const bool on_time = engine ? engine->WaitWhileRunning(stop) : Sleep(stop, options_.poll_period);
    bool stopping = false;
    {
      MutexLock lock(mu_);
      engine = record->engine;
      stopping = record->state == kStateStopping;
    }
    if (!on_time && engine) engine->Stop();  // the service is closing
    if (engine && engine->IsRunning()) continue;

    std::string state;
    bool stop_requested = false;
    bool accepted = false;
    {
      MutexLock lock(mu_);
      state = record->state;
      stop_requested = record->stopRequested;
      accepted = record->accepted;
    }
    if (stopping || stop_requested || !on_time) {
      SetStatus(*record, kStateStopped, std::string(kStoppedStatus));
      return {};
    }
    if (state == kStateKicked) return {};
    if (accepted) {
      SetStatus(*record, kStateEnded, "Transmission ended");
      return {};
    }
    // A refusal, a rejection and a run that failed on its own (its device,
    // say) are all retried alike.
    std::optional<Error> why = engine ? engine->LastRunError() : std::nullopt;
    std::string reason = why ? why->message : std::string();
    SetStatus(*record, kStateFailed,
              "Failed before the server admitted the session" + (why ? ": " + reason : std::string()));
    return {.retry = true, .reason = std::move(reason)};
  }
}

bool SessionService::WaitToReconnect(std::stop_token stop, const std::shared_ptr<Record>& record,
                                     std::string_view reason) {
  const auto delay = options_.reconnect_delay;
  {
    MutexLock lock(mu_);
    // ClearFinished may have taken the failed session off the list.
    if (!IsListed(*record) || record->state != kStateFailed || record->stopRequested) return false;
    if (!auto_reconnect_.load()) return false;
    record->state = kStateReconnecting;
    // The failure stays in view through the wait: the row is where the
    // user looks, and the next attempt may fail for the same reason.
    record->status = ReconnectingStatus(delay, reason);
  }
  EmitSessions();
  const bool on_time = Sleep(stop, delay);
  bool restart = false;
  {
    MutexLock lock(mu_);
    restart = on_time && IsListed(*record) && record->state == kStateReconnecting && !record->stopRequested;
  }
  if (!restart) SetStatus(*record, kStateStopped, std::string(kStoppedStatus));
  return restart;
}

Status SessionService::Stop(int64_t id) {
  std::shared_ptr<TransmitEngine> engine;
  {
    MutexLock lock(mu_);
    auto it = sessions_.find(id);
    if (it == sessions_.end()) return Fail(kSessionNotFound, fmt::format("no session {}", id));
    Record& r = *it->second;
    if (IsFinished(r.state)) return {};
    r.stopRequested = true;
    r.state = kStateStopping;
    r.status = "Stopping";
    engine = r.engine;
  }
  EmitSessions();
  if (engine) engine->Stop();
  return {};
}

void SessionService::StopAll() {
  std::vector<int64_t> ids;
  {
    MutexLock lock(mu_);
    for (const auto& [id, r] : sessions_) ids.push_back(id);
  }
  for (int64_t id : ids) {
    IgnoreError(Stop(id), "a session cleared meanwhile is simply skipped");
  }
}

void SessionService::ClearFinished() {
  std::vector<std::shared_ptr<TransmitEngine>> engines;
  {
    MutexLock lock(mu_);
    for (auto it = sessions_.begin(); it != sessions_.end();) {
      Record& r = *it->second;
      if (!IsFinished(r.state)) {
        ++it;
        continue;
      }
      r.stopRequested = true;  // a supervision about to reconnect it lets it go
      if (r.engine) engines.push_back(r.engine);
      it = sessions_.erase(it);
    }
  }
  EmitSessions();
  for (auto& e : engines) e->Stop();
  ReapTasks();
}

Status SessionService::LiveEdit(int64_t id, std::vector<LiveEditValue> fields) {
  std::shared_ptr<TransmitEngine> engine;
  std::string state;
  {
    MutexLock lock(mu_);
    auto it = sessions_.find(id);
    if (it == sessions_.end()) return Fail(kSessionNotFound, fmt::format("no session {}", id));
    engine = it->second->engine;
    state = it->second->state;
  }
  if (state != kStateRunning || !engine) return Fail(kSessionNotOnAir, fmt::format("session {} is not on air", id));
  auto edits = LiveEditFields(fields);
  if (!edits) return Fail(edits.error());
  // A list the message cannot carry (none, or too many) is refused with
  // the message's own error; past the engine it would only be "not sent".
  if (auto msg = NewLiveEditMsg(*edits); !msg) return Fail(msg.error());
  if (!engine->UpdateLiveParams(std::move(*edits))) {
    return Fail(kSessionUpdateNotSent, fmt::format("the live edit of session {} was not sent", id));
  }
  return {};
}

}  // namespace tarvo
