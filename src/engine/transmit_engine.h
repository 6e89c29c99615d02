// TransmitEngine: runs one transmit session at a time. The session service
// sets it up, starts one run, polls IsRunning, passes live edits and stops
// it:
//
//   TransmitEngine engine(logger);
//   engine.SetGameTicket(ticket);
//   engine.SetSessionEventListener(listener);
//   engine.StartAudio("game.example.net", 7000, cfg, "/music/take.wav", OnTelemetry);
//   engine.UpdateLiveParams({{5, 7.1e6f}});
//   engine.Stop();   // cancels, closes the link and the IQ port, waits for the thread
//
// Every start operation runs its body on a thread of its own; the run
// connects its own session link, streams, and ends on Stop, on its own
// (end of file, lost link, a failure: logged, and seen as IsRunning
// turning false), or when a newer run replaced it. Runs are numbered by a
// generation: Stop and each start bump it, and every write a run makes to
// the engine checks that its number is still current, so a run that is
// still unwinding changes nothing.
//
// Links never outlive their run: a run or a pass of a looped file that
// ends flushes and closes its link, so no session stays admitted on the
// server with nobody sending; a link that Connect admits after a Stop is
// closed at once. IsRunning turns false only after the run's link is
// closed.
//
// The engine lock guards only the engine's fields and is never held while
// calling a link, a source, the logger or a callback (EnsureIqServer holds
// it while starting or closing the IQ port). Stop waits for the run
// threads, except for the one it is called on.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio_file.h"
#include "audio/audio_source.h"
#include "audio/capture_device.h"
#include "base/log_sink.h"
#include "base/error.h"
#include "engine/add_on_chain.h"
#include "engine/engine_clock.h"
#include "engine/engine_log.h"
#include "engine/iq_input.h"
#include "engine/modulator.h"
#include "engine/run_link.h"
#include "reference/antenna.h"
#include "reference/transmitter_config.h"

namespace tarvo {

inline constexpr std::string_view kAlreadyRunning = "engine.already_running";
inline constexpr std::string_view kRunStopped = "engine.run_stopped";

using AudioFileLoader =
    std::function<Result<std::unique_ptr<AudioSource>>(const std::string& path, ChannelChoice channels)>;
// Opens a capture device at a sample rate, mixing its channels or taking
// the first one.
using MicrophoneOpener = std::function<Result<std::unique_ptr<AudioSource>>(
    const CaptureDeviceEntry& device, int sample_rate, ChannelChoice channels)>;
// Opens the system-audio capture with a channel count and a sample rate.
using PipewireStarter = std::function<Result<std::unique_ptr<AudioSource>>(int channels, int sample_rate)>;

// What the engine reaches outside itself. Empty members take the real
// ones: SessionLink, LoadAudioFile, the capture entry points of the audio
// sources, StartIqTcpServer, steady_clock.
struct EngineDeps {
  RunLinkFactory new_link = {};
  AudioFileLoader load_audio_file = {};
  MicrophoneOpener open_microphone = {};
  PipewireStarter start_pipewire = {};
  IqInputStarter start_iq_input = {};
  EngineClock* clock = nullptr;  // not owned; outlives the engine
};

class TransmitEngine;

// What a run body receives.
struct RunHandle {
  std::stop_token stop = {};  // the run's cancellable context
  int64_t generation = 0;
  TransmitEngine* engine = nullptr;

  bool Cancelled() const { return stop.stop_requested(); }
};

class TransmitEngine {
 public:
  explicit TransmitEngine(LogSink logger = {}, EngineDeps deps = {});
  TransmitEngine(const TransmitEngine&) = delete;
  TransmitEngine& operator=(const TransmitEngine&) = delete;
  ~TransmitEngine();  // Close()

  // Settings; each may change at any time. A run reads the ticket when it
  // makes its link, the add-ons and the listener when it connects, and the
  // loop flag when its file ends.
  void SetGameTicket(std::string ticket);
  void SetLoopAudio(bool loop);
  void SetAudioAddOns(AudioAddOnFactories factories);  // an empty list is stored as none
  void SetSessionEventListener(std::shared_ptr<SessionEventListener> listener);
  bool IsRunning() const;
  bool LoopAudio() const;
  std::shared_ptr<SessionEventListener> CurrentListener() const;

  // Start operations. The only error is kAlreadyRunning (a run is active;
  // it goes on untouched); everything that fails later is logged by the
  // run and seen as IsRunning turning false.
  Status StartAudio(std::string host, int port, TransmitterConfig config, std::string path,
                    TelemetryCallback on_telemetry);
  Status StartMicrophone(std::string host, int port, TransmitterConfig config,
                         CaptureDeviceEntry device, TelemetryCallback on_telemetry);
  Status StartPipewire(std::string host, int port, TransmitterConfig config,
                       TelemetryCallback on_telemetry);
  Status StartGnuRadioIQ(std::string host, int port, TransmitterConfig config, int iq_port,
                         TelemetryCallback on_telemetry);
  Status StartGenerated(std::string host, int port, TransmitterConfig config,
                        TelemetryCallback on_telemetry);
  // source may be null (the modulation generates its signal); the run
  // closes it when it ends.
  Status StartLuaModulation(std::string host, int port, TransmitterConfig config,
                            std::shared_ptr<AudioSource> source, LuaModulationRequest request,
                            TelemetryCallback on_telemetry);

  // Cancels the run, closes its link (also one still connecting) and the
  // IQ port, and waits until every run thread started before it has
  // returned, also when another Stop is waiting for them (called on a run
  // thread, from a listener callback, it does not wait for that thread
  // itself). On an idle
  // engine it only logs, bumps the generation and closes the IQ port.
  void Stop();
  void Close() { Stop(); }

  // Sends a live parameter update on the current run's link. False, with
  // nothing sent, when no run is connected; false with a warning when the
  // link refuses it. The server's answer arrives through OnUpdateAck.
  bool UpdateLiveParams(std::vector<LiveEditField> updates);

  // --- Run machinery, used by the run bodies ---

  Status BeginRun(std::function<void(RunHandle)> body);
  bool IsCurrentRun(int64_t generation) const;
  // The run's own new link, in the closed state until Connect.
  std::shared_ptr<RunLink> NewRunLink(const std::string& host, int port);
  // Connects link for the run: Stop closes it while it connects, and it is
  // attached only while the run is still current; otherwise it is closed
  // and kRunStopped returned.
  Status ConnectRunLink(const RunHandle& run, const std::shared_ptr<RunLink>& link,
                        ConnectionRole role, TransmitterConfig config,
                        const TelemetryCallback& on_telemetry);
  // Stores link as the engine's current one if generation is current.
  bool AttachLink(int64_t generation, std::shared_ptr<RunLink> link);
  // Marks the engine idle if generation is still current.
  void FinishRun(int64_t generation);
  AudioAddOnFactories AddOnFactoriesSnapshot() const;
  // Flush with a warning when it takes more than 2 s and an error record
  // when it fails; returns Flush's result. Given the run, a failure after
  // the run was stopped gets no error record: Stop closing the link under
  // a flush is no failure.
  Status FlushWithStats(RunLink& link, const std::string& host, int port,
                        const RunHandle* run = nullptr);
  // Flushes a link that is still alive (errors ignored) and closes it.
  void EndRunLink(RunLink& link);
  // The IQ port server for port and rate: the kept one when both match,
  // else a new one (the old one closed). Given the run, nothing is opened
  // once it was stopped (kRunStopped), so no port outlives a Stop.
  Result<std::shared_ptr<IqInput>> EnsureIqServer(int port, int sample_rate,
                                                  const RunHandle* run = nullptr);
  void CloseIqServer();
  // The listening port of the kept IQ server, 0 when there is none.
  int IqServerPort() const;
  // Logs each add-on the chain dropped (and closed) since the last call.
  void LogDroppedAddOns(AddOnChain& chain) const;

  const EngineLog& Log() const { return log_; }
  EngineClock& Clock() const { return *clock_; }
  const EngineDeps& Deps() const { return deps_; }

  // Number of run threads not yet returned (for tests).
  int LiveRunThreads() const;

 private:
  struct RunThread {
    std::jthread thread;
    int64_t number = 0;  // order of start
    bool done = false;   // under mu_: the body has returned
  };

  void LogStart(std::string_view kind, const std::string& host, int port,
                const TransmitterConfig& config, std::initializer_list<LogAttr> extra) const;
  // The run of generation is the one in progress (mu_ held).
  bool IsCurrentLocked(int64_t generation) const { return running_ && generation_ == generation; }
  // Takes the threads whose body has returned out of threads_ (mu_ held).
  std::vector<std::shared_ptr<RunThread>> TakeFinishedLocked();
  void JoinFinished(std::vector<std::shared_ptr<RunThread>> threads);

  const EngineLog log_;
  EngineDeps deps_;
  EngineClock* clock_;

  mutable std::mutex mu_;
  bool running_ = false;
  int64_t generation_ = 0;
  std::shared_ptr<std::stop_source> cancel_;
  int run_group_ = 0;
  std::condition_variable run_ended_;  // a run body returned
  int64_t threads_started_ = 0;
  std::vector<std::shared_ptr<RunThread>> threads_;  // not joined yet
  std::shared_ptr<RunLink> link_;        // attached after Connect succeeded
  std::shared_ptr<RunLink> connecting_;  // the current run's link while it connects
  std::shared_ptr<IqInput> iq_server_;
  int iq_port_ = 0;
  int iq_sample_rate_ = 0;
  std::string game_ticket_;
  bool loop_audio_ = false;
  AudioAddOnFactories add_on_factories_;
  std::shared_ptr<SessionEventListener> listener_;
};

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
