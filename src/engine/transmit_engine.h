// TransmitEngine: runs one transmit session at a time. The session service
// sets it up, starts one run, follows it (WaitWhileRunning), passes live
// edits and stops it:
//
//   TransmitEngine engine(logger);
//   engine.SetGameTicket(ticket);
//   engine.SetSessionEventListener(listener);
//   engine.StartAudio("game.example.net", 7000, cfg, "/music/take.wav", OnTelemetry);
//   engine.UpdateLiveParams({{5, 7.1e6f}});
//   engine.ApplyAcceptedEdits(ack.results);  // what the server took, for the next pass
//   engine.Stop();   // cancels, closes the link and the IQ port, waits for the thread
//   if (auto err = engine.LastRunError()) ...   // why the last run ended, when it failed
//
// Every start operation runs its body on a thread of its own; the run
// connects its own session link, streams, and ends on Stop, on its own
// (end of file, lost link, a failure: logged, kept as LastRunError and
// seen as IsRunning turning false), or when a newer run replaced it.
//
// A run that ends by itself (a file at its end, a source that ended, a
// failure) leaves its link open: the server may still be playing out what
// it holds, and ends the session itself. The engine keeps that link, so
// Stop and Close (and the next run's admission) close one the server never
// ended. Each pass of a looped file is a session of its own, and the
// pass's link is closed after its last flush, before the next pass
// connects; only a pass that reached the end of the file is followed by
// another. A link that Connect admits after a Stop is closed at once.
//
// The machinery behind these calls (run threads, the generation fence,
// the IQ port kept between runs) is in run_machinery.h.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "audio/audio_file.h"
#include "audio/audio_source.h"
#include "audio/capture_device.h"
#include "base/error.h"
#include "base/log_sink.h"
#include "engine/add_on_chain.h"
#include "engine/engine_clock.h"
#include "engine/iq_input.h"
#include "engine/modulator.h"
#include "engine/run_link.h"
#include "reference/transmitter_config.h"

namespace tarvo {

inline constexpr std::string_view kAlreadyRunning = "engine.already_running";
// A run ended because its session link was lost (a kick, the server gone).
inline constexpr std::string_view kRunLinkLost = "engine.link_lost";
// An audio file run ended because the file held no samples to send.
inline constexpr std::string_view kAudioFileEmpty = "engine.audio_file_empty";

using AudioFileLoader =
    std::function<Result<std::unique_ptr<AudioSource>>(const std::string& path, ChannelChoice channels)>;
// Opens a capture device at a sample rate, mixing its channels or taking
// the first one.
using MicrophoneOpener = std::function<Result<std::unique_ptr<AudioSource>>(const CaptureDeviceEntry& device,
                                                                            int sample_rate, ChannelChoice channels)>;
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

class RunMachinery;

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
  // Blocks while a run is going: true once the engine is idle (a run
  // ended, or was stopped), false as soon as stop is requested. The way to
  // follow a run without polling IsRunning.
  bool WaitWhileRunning(std::stop_token stop) const;

  // The error the last run ended with, its code kept (a connect failure
  // keeps the link's: kSessionRejected for a rejection, with the server's
  // reason in the message); none while a run is going, after a run that
  // ended without a failure or by a Stop. Each start clears it.
  std::optional<Error> LastRunError() const;

  // Start operations. The only error is kAlreadyRunning (a run is active;
  // it goes on untouched); everything that fails later is logged by the
  // run, kept as LastRunError and seen as IsRunning turning false.
  Status StartAudio(std::string host, int port, TransmitterConfig config, std::string path,
                    TelemetryCallback on_telemetry);
  Status StartMicrophone(std::string host, int port, TransmitterConfig config, CaptureDeviceEntry device,
                         TelemetryCallback on_telemetry);
  Status StartPipewire(std::string host, int port, TransmitterConfig config, TelemetryCallback on_telemetry);
  Status StartGnuRadioIQ(std::string host, int port, TransmitterConfig config, int iq_port,
                         TelemetryCallback on_telemetry);
  Status StartGenerated(std::string host, int port, TransmitterConfig config, TelemetryCallback on_telemetry);
  // source may be null (the modulation generates its signal); the run
  // closes it when it ends.
  Status StartLuaModulation(std::string host, int port, TransmitterConfig config, std::shared_ptr<AudioSource> source,
                            LuaModulationRequest request, TelemetryCallback on_telemetry);

  // Cancels the run (a Connect in progress included), closes its link and
  // the IQ port, and waits until every run thread started before it has
  // returned, also when another Stop is waiting for them (called on a run
  // thread, from a listener callback, it does not wait for that thread
  // itself). On an idle engine it logs, closes the link the last run left
  // open, if the server has not ended it, and closes the IQ port.
  void Stop();
  void Close() { Stop(); }

  // Sends a live parameter update on the current run's link. False, with
  // nothing sent, when no run is connected; false with a warning when the
  // link refuses it. The server's answer arrives through OnUpdateAck.
  bool UpdateLiveParams(std::vector<LiveEditField> updates);
  // The server's answer to a live edit: each accepted field (by its
  // TransmitterConfig number, WithLiveField) goes into the configuration
  // that the run's next session announces, so the next pass of a looped
  // file keeps a retune. Refused fields change nothing; an accepted value
  // the configuration cannot hold is left out with a warning.
  void ApplyAcceptedEdits(const std::vector<LiveEditResult>& results);

  // The listening port of the IQ server kept for the IQ relay, 0 when
  // there is none.
  int IqServerPort() const;

  // The machinery, for tests that drive runs of their own; and the number
  // of run threads not yet returned.
  RunMachinery& MachineryForTesting() { return *runs_; }
  int LiveRunThreadsForTesting() const;

 private:
  std::unique_ptr<RunMachinery> runs_;
};

}  // namespace tarvo
