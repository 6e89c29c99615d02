// SessionService: the bound service through which the interface starts,
// lists, edits live and stops transmit sessions. Each session runs on a
// task of its own with a fresh TransmitEngine per run: the task starts the
// engine with the request's source, then supervises it, and reconnects a
// session whose run failed before the server admitted it (a fresh game
// ticket each time) while auto-reconnect is on.
//
//   SessionService sessions(emitter, account, servers, {.engine = deps});
//   sessions.SetExtensionService(extensions);
//   auto id = sessions.Start(request);          // returns at once
//   // tarvo:session, tarvo:queue, tarvo:telemetry, tarvo:update-ack follow
//   sessions.LiveEdit(*id, {{5, 7.1e6f}});
//   sessions.Stop(*id);                         // waits for the engine's run
//
// States: "STARTING", "QUEUED", "RUNNING", "STOPPING" and "RECONNECTING"
// are active; "STOPPED", "ENDED", "FAILED" and "KICKED" are finished.
//
// Every method may be called from any thread. One lock guards the session
// table and every record's changing fields; it is never held while an
// engine, another service or the emitter is called, and no event is sent
// under it; lists are sent one at a time, in the order they were read.
// The destructor stops every session and waits for its task.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "base/call_gate.h"
#include "base/error.h"
#include "base/event_emitter.h"
#include "base/json.h"
#include "base/log_sink.h"
#include "base/thread_annotations.h"
#include "engine/modulator.h"
#include "engine/transmit_engine.h"
#include "protocol/session_downlink.h"
#include "reference/session_telemetry.h"
#include "services/session/microphones.h"
#include "services/session/nec_import.h"
#include "services/session/session_ports.h"
#include "services/session/tx_request.h"

namespace tarvo {

// Session states.
inline constexpr std::string_view kStateStarting = "STARTING";
inline constexpr std::string_view kStateQueued = "QUEUED";
inline constexpr std::string_view kStateRunning = "RUNNING";
inline constexpr std::string_view kStateStopping = "STOPPING";  // a stop was requested
inline constexpr std::string_view kStateReconnecting = "RECONNECTING";
inline constexpr std::string_view kStateStopped = "STOPPED";
inline constexpr std::string_view kStateEnded = "ENDED";  // was on air, the run ended
inline constexpr std::string_view kStateFailed = "FAILED";
inline constexpr std::string_view kStateKicked = "KICKED";

inline constexpr std::string_view kSessionNoServer = "session.no_server";
inline constexpr std::string_view kSessionNotFound = "session.not_found";
inline constexpr std::string_view kSessionNotOnAir = "session.not_on_air";
inline constexpr std::string_view kSessionUpdateNotSent = "session.update_not_sent";
inline constexpr std::string_view kSessionLiveFieldInvalid = "session.live_field";
// A run that could not start its source (device, file, port, kind).
inline constexpr std::string_view kSessionSourceInvalid = "session.source";
inline constexpr std::string_view kSessionLuaInvalid = "session.lua";

// The events of the service.
inline constexpr std::string_view kEventSession = "tarvo:session";
inline constexpr std::string_view kEventTelemetry = "tarvo:telemetry";
inline constexpr std::string_view kEventQueue = "tarvo:queue";
inline constexpr std::string_view kEventUpdateAck = "tarvo:update-ack";

// One row of the session list. The interface's JSON leaves out iqPort when
// it is 0 and telemetry when there is none yet.
struct SessionInfo {
  int64_t id = 0;
  std::string label;
  std::string state;
  std::string status;
  float frequencyHz = 0;
  int64_t iqPort = 0;
  std::shared_ptr<const SessionTelemetry> telemetry;  // the record's snapshot
  int64_t queueAhead = 0;
  int64_t queueTotal = 0;

  Json ToJson() const;
};

struct TelemetryEvent {
  int64_t sessionId = 0;
  SessionTelemetry telemetry;

  static auto JsonFields() {
    return std::tuple{std::pair{"sessionId", &TelemetryEvent::sessionId},
                      std::pair{"telemetry", &TelemetryEvent::telemetry}};
  }
};

struct QueueEvent {
  int64_t sessionId = 0;
  int64_t ahead = 0;
  int64_t total = 0;

  static auto JsonFields() {
    return std::tuple{std::pair{"sessionId", &QueueEvent::sessionId}, std::pair{"ahead", &QueueEvent::ahead},
                      std::pair{"total", &QueueEvent::total}};
  }
};

// The server's answer to a live edit; each result as
// {"fieldId": 5, "accepted": true, "value": 7100000}.
struct UpdateAckEvent {
  int64_t sessionId = 0;
  std::vector<LiveEditResult> results;

  Json ToJson() const;
};

// One field of a live edit as the interface sends it: a transmitter
// configuration field number (5 frequency, 6 power, 10 bandwidth) and
// its new value.
struct LiveEditValue {
  int64_t ID = 0;
  float Value = 0;

  static auto JsonFields() {
    return std::tuple{std::pair{"ID", &LiveEditValue::ID}, std::pair{"Value", &LiveEditValue::Value}};
  }
  bool operator==(const LiveEditValue&) const = default;
};

struct SessionServiceOptions {
  EngineDeps engine = {};  // every run's engine is built with these
  LogSink log = {};        // the engines' log
  // How often a session without an engine is looked at; one with an
  // engine is woken by its engine when the run ends.
  std::chrono::milliseconds poll_period = std::chrono::milliseconds(500);
  std::chrono::milliseconds reconnect_delay = std::chrono::seconds(3);
  CaptureDeviceLister list_devices = {};  // empty: ListCaptureDevices
  // A Lua modulation's audio input; empty: OpenMicrophone, LoadAudioFile.
  MicrophoneOpener open_microphone = {};
  AudioFileLoader load_audio_file = {};
  // Empty: the adapter over the extension runtime
  // (StartRuntimeLuaModulator, services/session/lua_modulator_adapter.h).
  LuaModulatorStarter start_lua_modulator = {};
};

class SessionService {
 public:
  SessionService(EventEmitter& emitter, SessionAccountPort& account, SessionServerPort& server,
                 SessionServiceOptions options = {});
  SessionService(const SessionService&) = delete;
  SessionService& operator=(const SessionService&) = delete;
  ~SessionService();

  // Called once by start-up.
  void SetExtensionService(std::shared_ptr<SessionExtensionPort> extensions);

  // Bound methods.
  Result<int64_t> Start(TxRequest request);
  Status Stop(int64_t id);
  void StopAll();
  void ClearFinished();
  // Sends the fields of a session on air as they are, for the server to
  // judge (its answer comes as tarvo:update-ack); refuses only an empty
  // list, more than 64 fields and a field number outside 0..255.
  Status LiveEdit(int64_t id, std::vector<LiveEditValue> fields);
  std::vector<SessionInfo> Sessions() const;  // in id order
  bool AutoReconnect() const;
  void SetAutoReconnect(bool on);
  Result<std::vector<std::string>> ListMicrophones() const;
  Result<NecSummary> ImportNecDeck(std::string path) const;

  // Session tasks not yet finished.
  int LiveTasksForTesting() const;

 private:
  struct Record;
  struct RunArgs;
  class Relay;
  struct Task;
  enum class RunEnd { NotStarted, Supervised };
  // How a supervised run ended: retried or not, and why it failed.
  struct SuperviseEnd {
    bool retry = false;
    std::string reason;  // the run's error, when it gave one
  };

  void EmitSessions() const;
  void SetStatus(Record& record, std::string_view state, std::string status);
  std::function<void(SessionTelemetry)> TelemetryHandler(int64_t id);
  std::shared_ptr<SessionExtensionPort> Extensions() const;
  AudioAddOnFactories AddOnFactories() const;

  void SpawnChain(std::shared_ptr<Record> record, RunArgs args);
  void ReapTasks();  // joins the tasks that have ended
  void RunChain(std::stop_token stop, const std::shared_ptr<Record>& record, RunArgs args);
  RunEnd RunSession(std::stop_token stop, const std::shared_ptr<Record>& record, const RunArgs& args);
  Status StartSource(TransmitEngine& engine, const Record& record, const RunArgs& args);
  Status StartLuaModulation(TransmitEngine& engine, const Record& record, std::string_view name, const RunArgs& args);
  Result<std::shared_ptr<AudioSource>> OpenMediaInputs(const TxRequest& request, const TransmitterConfig& config) const;
  SuperviseEnd Supervise(std::stop_token stop, const std::shared_ptr<Record>& record);
  bool WaitToReconnect(std::stop_token stop, const std::shared_ptr<Record>& record, std::string_view reason);
  bool Sleep(std::stop_token stop, std::chrono::milliseconds d) const;
  bool IsListed(const Record& record) const REQUIRES(mu_);  // mu_ held

  EventEmitter& emitter_;
  SessionAccountPort& account_;
  SessionServerPort& server_;
  const SessionServiceOptions options_;

  mutable Mutex mu_;  // guards the table, extensions_ and every record's changing fields
  std::map<int64_t, std::shared_ptr<Record>> sessions_ GUARDED_BY(mu_);
  std::shared_ptr<SessionExtensionPort> extensions_ GUARDED_BY(mu_);
  std::atomic<int64_t> next_id_{0};
  std::atomic<bool> auto_reconnect_{true};

  mutable Mutex tasks_mu_;  // guards tasks_ (never taken with mu_ held)
  std::list<std::shared_ptr<Task>> tasks_ GUARDED_BY(tasks_mu_);
  bool closing_ GUARDED_BY(tasks_mu_) = false;  // under tasks_mu_: no new task starts

  // Held while a session list is read and sent (never with mu_ held);
  // recursive, since an emit function may call back into the service.
  mutable std::recursive_mutex emit_mu_;

  mutable Mutex sleep_mu_;
  mutable std::condition_variable_any sleep_cv_;

  // Every telemetry and listener call of a session passes through it: a
  // link's Close does not wait for them past its bound, so the service
  // waits for them itself, once, as it goes.
  const std::shared_ptr<CallGate> callbacks_ = std::make_shared<CallGate>();
};

}  // namespace tarvo
