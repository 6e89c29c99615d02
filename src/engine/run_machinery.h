// RunMachinery: what the transmit engine's run bodies share, behind
// TransmitEngine's face (internal to the engine; tests reach it through
// MachineryForTesting). A start operation logs its start record and
// begins a run; the body gets one RunHandle and returns how the run ended:
//
//   return runs.BeginRun({.host = host, .port = port, .config = cfg, .on_telemetry = cb},
//                        [](const RunHandle& run) -> Status {
//     auto link = run.engine->NewRunLink(run);
//     ...connect, stream, flush with run.engine->FlushWithStats(*link, run)...
//     return {};  // or the failure the run ended with
//   });
//
// Runs are numbered by a generation: Stop and each start bump it, and
// every write a run makes to the engine checks that its number is still
// current, so a run that is still unwinding changes nothing. A run is
// cancelled in one way: Stop requests its thread's own stop token, which
// the run hands to the link's Connect, its sleeps and its blocking
// sources.
//
// The lock guards only the machinery's fields and is never held while
// calling a link, a source, the logger or a callback (EnsureIqServer
// holds it while starting or closing the IQ port). Stop waits for the run
// threads, except for the one it is called on.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/thread_annotations.h"
#include "engine/add_on_chain.h"
#include "engine/engine_clock.h"
#include "engine/engine_log.h"
#include "engine/iq_input.h"
#include "engine/run_link.h"
#include "engine/transmit_engine.h"
#include "reference/antenna.h"
#include "reference/transmitter_config.h"

namespace tarvo {

// A run found it was stopped (never a run's own failure).
inline constexpr std::string_view kRunStopped = "engine.run_stopped";

class RunMachinery;

// What a run body receives: its target, its configuration and telemetry
// callback (given by the start), and its stop token, log, generation and
// machinery (filled in by BeginRun).
struct RunHandle {
  std::string host;
  int port = 0;
  TransmitterConfig config = {};
  TelemetryCallback on_telemetry = {};  // none stays none
  std::stop_token stop = {};            // the run thread's own; Stop requests it
  EngineLog log = {};
  int64_t generation = 0;
  RunMachinery* engine = nullptr;

  bool Cancelled() const { return stop.stop_requested(); }
  // Still the engine's current run, and not cancelled.
  bool Current() const;
};

// A run body; it returns the failure the run ended with, or success (a
// stopped run's result is dropped by the generation fence).
using RunBody = std::function<Status(const RunHandle& run)>;

class RunMachinery {
 public:
  RunMachinery(LogSink logger, EngineDeps deps);
  RunMachinery(const RunMachinery&) = delete;
  RunMachinery& operator=(const RunMachinery&) = delete;
  ~RunMachinery();  // Stop()

  // TransmitEngine's settings and state, as its face describes them.
  void SetGameTicket(std::string ticket);
  void SetLoopAudio(bool loop);
  void SetAudioAddOns(AudioAddOnFactories factories);
  void SetSessionEventListener(std::shared_ptr<SessionEventListener> listener);
  bool IsRunning() const;
  bool WaitWhileRunning(std::stop_token stop) const;
  bool LoopAudio() const;
  std::shared_ptr<SessionEventListener> CurrentListener() const;
  AudioAddOnFactories AddOnFactoriesSnapshot() const;
  std::optional<Error> LastRunError() const;
  void Stop();
  bool UpdateLiveParams(std::vector<LiveEditField> updates);
  void ApplyAcceptedEdits(const std::vector<LiveEditResult>& results);
  // The current run's configuration as its next session announces it:
  // the start's, with the live edits the server has accepted since.
  TransmitterConfig RunConfig() const;

  // The start record: kind, host, port, name, frequency, antenna, extra.
  void LogStart(std::string_view kind, const RunHandle& run, std::initializer_list<LogAttr> extra) const;

  // Runs body on a thread of its own, with run completed by that thread's
  // stop token, the log, a new generation and this machinery; clears
  // LastRunError. When the body returns, the run is finished with its
  // result (FinishRun). The only error is kAlreadyRunning.
  Status BeginRun(RunHandle run, RunBody body);
  bool IsCurrentRun(int64_t generation) const;
  // The run's own new link, in the closed state until Connect.
  std::shared_ptr<RunLink> NewRunLink(const RunHandle& run);
  // Connects link for the run, with the run's telemetry callback and stop
  // token (a Stop cancels the Connect); it is attached only while the run
  // is still current, otherwise it is closed and kRunStopped returned.
  Status ConnectRunLink(const RunHandle& run, const std::shared_ptr<RunLink>& link, ConnectionRole role,
                        TransmitterConfig config);
  // Stores link as the engine's current one if generation is current. A
  // link an earlier run left open is closed: its session is replaced.
  bool AttachLink(int64_t generation, std::shared_ptr<RunLink> link);
  // Marks the engine idle if generation is still current, keeping a
  // failed outcome (but kRunStopped) as LastRunError. The run's link is
  // kept, open, until the server ends it or Stop closes it.
  void FinishRun(int64_t generation, const Status& outcome = {});
  // Flush (after sending `samples`, when given, with SendSamples) with a
  // warning when it takes more than 2 s and an error record when it fails;
  // returns the link's result. A failure after the run was stopped gets no
  // error record: Stop closing the link under a flush is no failure.
  Status FlushWithStats(RunLink& link, const RunHandle& run, std::span<const float> samples = {});
  // Closes the link of a pass that is over and lets go of it, so the next
  // pass of a looped file is the only session on the air.
  void ReleaseLink(const std::shared_ptr<RunLink>& link);
  // The IQ port server for port and rate: the kept one when both match,
  // else a new one (the old one closed). Given the run, nothing is opened
  // once it was stopped (kRunStopped), so no port outlives a Stop.
  Result<std::shared_ptr<IqInput>> EnsureIqServer(int port, int sample_rate, const RunHandle* run = nullptr);
  void CloseIqServer();
  // The listening port of the kept IQ server, 0 when there is none.
  int IqServerPort() const;
  // Logs each add-on the chain dropped (and closed) since the last call.
  void LogDroppedAddOns(AddOnChain& chain) const;

  const EngineLog& Log() const { return log_; }
  EngineClock& Clock() const { return *clock_; }
  const EngineDeps& Deps() const { return deps_; }

  // Number of run threads not yet returned.
  int LiveRunThreads() const;

 private:
  struct RunThread {
    std::jthread thread;
    int64_t number = 0;  // order of start
    bool done = false;   // under mu_: the body has returned
  };

  // The run of generation is the one in progress (mu_ held).
  bool IsCurrentLocked(int64_t generation) const REQUIRES(mu_) { return running_ && generation_ == generation; }
  // Takes the threads whose body has returned out of threads_ (mu_ held).
  std::vector<std::shared_ptr<RunThread>> TakeFinishedLocked() REQUIRES(mu_);
  void JoinFinished(std::vector<std::shared_ptr<RunThread>> threads);

  const EngineLog log_;
  EngineDeps deps_;
  EngineClock* clock_;

  mutable Mutex mu_;
  bool running_ GUARDED_BY(mu_) = false;
  int64_t generation_ GUARDED_BY(mu_) = 0;
  std::optional<Error> last_error_ GUARDED_BY(mu_);
  int run_group_ GUARDED_BY(mu_) = 0;
  mutable CondVar run_ended_;  // a run body returned, or the engine turned idle
  int64_t threads_started_ GUARDED_BY(mu_) = 0;
  std::vector<std::shared_ptr<RunThread>> threads_ GUARDED_BY(mu_);  // not joined yet
  // Attached after Connect succeeded; kept after its run ended.
  std::shared_ptr<RunLink> link_ GUARDED_BY(mu_);
  // The run that attached link_: a live edit goes only to the current run's
  // session, never to one an earlier run left for the server to end.
  int64_t link_generation_ GUARDED_BY(mu_) = 0;
  TransmitterConfig config_ GUARDED_BY(mu_);  // RunConfig
  std::shared_ptr<IqInput> iq_server_ GUARDED_BY(mu_);
  int iq_port_ GUARDED_BY(mu_) = 0;
  int iq_sample_rate_ GUARDED_BY(mu_) = 0;
  std::string game_ticket_ GUARDED_BY(mu_);
  bool loop_audio_ GUARDED_BY(mu_) = false;
  AudioAddOnFactories add_on_factories_ GUARDED_BY(mu_);
  std::shared_ptr<SessionEventListener> listener_ GUARDED_BY(mu_);
};

inline bool RunHandle::Current() const { return engine->IsCurrentRun(generation) && !Cancelled(); }

// The antenna in one line for the start record: its kind, then height,
// wire length, azimuth and feed-line loss (the deck is left out).
std::string DescribeRun(const AntennaSpec& antenna);

// Kind texts of the start records.
inline constexpr std::string_view kKindAudio = "audio";
inline constexpr std::string_view kKindPipewire = "pipewire";
inline constexpr std::string_view kKindMicrophone = "microphone";
inline constexpr std::string_view kKindIqRelay = "gnuradio-iq";
inline constexpr std::string_view kKindGenerated = "generated";
inline constexpr std::string_view kKindLuaIq = "lua-iq";
inline constexpr std::string_view kKindLuaAudio = "lua-audio";

// Periods of the runs.
inline constexpr auto kSlowFlush = std::chrono::seconds(2);
inline constexpr auto kIqStallWarning = std::chrono::seconds(10);
inline constexpr auto kStatsPeriod = std::chrono::seconds(15);
inline constexpr auto kGeneratedTick = std::chrono::seconds(1);

}  // namespace tarvo
