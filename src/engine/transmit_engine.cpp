// The engine record, its settings and the run machinery shared by every
// kind of run. The run bodies live in the *_run.cpp files.
#include "engine/transmit_engine.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "audio/pipewire_capture.h"

namespace tarvo {

namespace {

Result<std::unique_ptr<AudioSource>> LoadAudioFileSource(const std::string& path,
                                                          ChannelChoice channels) {
  auto src = LoadAudioFile(path, channels);
  if (!src) return Fail(src.error());
  return std::make_unique<MemoryAudioSource>(std::move(*src));
}

Result<std::unique_ptr<AudioSource>> OpenMicrophoneSource(const CaptureDeviceEntry& device,
                                                          int sample_rate, ChannelChoice channels) {
  auto src = OpenMicrophone(device, sample_rate, channels);
  if (!src) return Fail(src.error());
  return std::unique_ptr<AudioSource>(std::move(*src));
}

Result<std::unique_ptr<AudioSource>> StartPipewireSource(int channels, int sample_rate) {
  auto src = StartPipewireCapture(channels, sample_rate);
  if (!src) return Fail(src.error());
  return std::unique_ptr<AudioSource>(std::move(*src));
}

EngineDeps WithDefaults(EngineDeps deps) {
  if (!deps.new_link) deps.new_link = SessionRunLinkFactory();
  if (!deps.load_audio_file) deps.load_audio_file = LoadAudioFileSource;
  if (!deps.open_microphone) deps.open_microphone = OpenMicrophoneSource;
  if (!deps.start_pipewire) deps.start_pipewire = StartPipewireSource;
  if (!deps.start_iq_input) {
    deps.start_iq_input = [](int port, int rate) { return StartIqInput(port, rate); };
  }
  return deps;
}

}  // namespace

std::string DescribeRun(const AntennaSpec& a) {
  return fmt::format("{} height={}m wire={}m azimuth={}deg feedline={}dB", a.Type.Text(),
                     a.HeightMeters, a.WireLengthMeters, a.AzimuthDeg, a.FeedlineLossDb);
}

TransmitEngine::TransmitEngine(LogSink logger, EngineDeps deps)
    : log_(std::move(logger)),
      deps_(WithDefaults(std::move(deps))),
      clock_(deps_.clock ? deps_.clock : &SystemEngineClock()) {}

TransmitEngine::~TransmitEngine() { Close(); }

void TransmitEngine::SetGameTicket(std::string ticket) {
  std::lock_guard lock(mu_);
  game_ticket_ = std::move(ticket);
}

void TransmitEngine::SetLoopAudio(bool loop) {
  std::lock_guard lock(mu_);
  loop_audio_ = loop;
}

void TransmitEngine::SetAudioAddOns(AudioAddOnFactories factories) {
  std::lock_guard lock(mu_);
  add_on_factories_ = std::move(factories);
}

void TransmitEngine::SetSessionEventListener(std::shared_ptr<SessionEventListener> listener) {
  std::lock_guard lock(mu_);
  listener_ = std::move(listener);
}

bool TransmitEngine::IsRunning() const {
  std::lock_guard lock(mu_);
  return running_;
}

bool TransmitEngine::LoopAudio() const {
  std::lock_guard lock(mu_);
  return loop_audio_;
}

std::shared_ptr<SessionEventListener> TransmitEngine::CurrentListener() const {
  std::lock_guard lock(mu_);
  return listener_;
}

AudioAddOnFactories TransmitEngine::AddOnFactoriesSnapshot() const {
  std::lock_guard lock(mu_);
  return add_on_factories_;
}

int TransmitEngine::LiveRunThreads() const {
  std::lock_guard lock(mu_);
  return run_group_;
}

void TransmitEngine::LogStart(std::string_view kind, const std::string& host, int port,
                              const TransmitterConfig& config,
                              std::initializer_list<LogAttr> extra) const {
  std::vector<LogAttr> attrs{{"kind", std::string(kind)},
                             {"host", host},
                             {"port", Attr(port)},
                             {"name", config.Name},
                             {"freqHz", Attr(config.FrequencyHz)},
                             {"antenna", DescribeRun(config.Antenna)}};
  attrs.insert(attrs.end(), extra.begin(), extra.end());
  log_.Sink()(LogLevel::Info, "starting transmit run", attrs);
}

Status TransmitEngine::BeginRun(std::function<void(RunHandle)> body) {
  std::vector<std::shared_ptr<RunThread>> finished;
  {
    std::lock_guard lock(mu_);
    if (running_) return Fail(kAlreadyRunning, "a transmission is already running");
    running_ = true;
    ++generation_;
    cancel_ = std::make_shared<std::stop_source>();
    RunHandle handle{cancel_->get_token(), generation_, this};
    ++run_group_;
    finished = TakeFinishedLocked();
    auto entry = std::make_shared<RunThread>();
    entry->number = ++threads_started_;
    // Made under the lock: the thread's last step takes the lock too, so
    // nobody joins the thread object before it is stored.
    entry->thread = std::jthread([this, self = entry.get(), handle, body = std::move(body)] {
      body(handle);
      std::lock_guard end_lock(mu_);
      self->done = true;
      --run_group_;
      run_ended_.notify_all();
    });
    threads_.push_back(std::move(entry));
  }
  JoinFinished(std::move(finished));
  return {};
}

std::vector<std::shared_ptr<TransmitEngine::RunThread>> TransmitEngine::TakeFinishedLocked() {
  std::vector<std::shared_ptr<RunThread>> finished;
  std::erase_if(threads_, [&](const std::shared_ptr<RunThread>& t) {
    if (!t->done) return false;
    finished.push_back(t);
    return true;
  });
  return finished;
}

void TransmitEngine::JoinFinished(std::vector<std::shared_ptr<RunThread>> threads) {
  // Each thread is taken out of threads_ by exactly one caller, so no two
  // join the same one; a finished body leaves only its thread's exit.
  for (auto& t : threads) {
    if (t->thread.joinable()) t->thread.join();
  }
}

bool TransmitEngine::IsCurrentRun(int64_t generation) const {
  std::lock_guard lock(mu_);
  return IsCurrentLocked(generation);
}

std::shared_ptr<RunLink> TransmitEngine::NewRunLink(const std::string& host, int port) {
  std::string ticket;
  {
    std::lock_guard lock(mu_);
    ticket = game_ticket_;
  }
  return deps_.new_link(host, port, ticket);
}

Status TransmitEngine::ConnectRunLink(const RunHandle& run, const std::shared_ptr<RunLink>& link,
                                      ConnectionRole role, TransmitterConfig config,
                                      const TelemetryCallback& on_telemetry) {
  {
    std::lock_guard lock(mu_);
    if (!IsCurrentLocked(run.generation) || run.Cancelled()) {
      return Fail(kRunStopped, "the run was stopped before it connected");
    }
    connecting_ = link;  // Stop closes it, which ends a Connect in progress
  }
  // A none callback stays none; otherwise each record is passed on as is.
  auto st = link->Connect(role, std::move(config), on_telemetry, CurrentListener());
  {
    std::lock_guard lock(mu_);
    if (connecting_ == link) connecting_.reset();
  }
  if (!st) {
    if (!IsCurrentRun(run.generation) || run.Cancelled()) {
      return Fail(Error(kRunStopped, st.error().message).Wrap("the run was stopped while connecting"));
    }
    return st;
  }
  if (!AttachLink(run.generation, link)) {
    // Admitted after a Stop: nobody would send on this session.
    link->Close();
    return Fail(kRunStopped, "the run was stopped while connecting");
  }
  return {};
}

bool TransmitEngine::AttachLink(int64_t generation, std::shared_ptr<RunLink> link) {
  std::lock_guard lock(mu_);
  if (!IsCurrentLocked(generation)) return false;
  link_ = std::move(link);
  return true;
}

void TransmitEngine::FinishRun(int64_t generation) {
  std::lock_guard lock(mu_);
  if (generation_ != generation) return;
  running_ = false;
  link_.reset();
  connecting_.reset();
}

Status TransmitEngine::FlushWithStats(RunLink& link, const std::string& host, int port,
                                      const RunHandle* run) {
  const auto started = clock_->Now();
  auto st = link.Flush();
  const auto elapsed = clock_->Now() - started;
  if (elapsed > kSlowFlush) {
    const int64_t ms = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count() / 1'000'000;
    log_.Warn("slow flush to the game server",
              {{"host", host}, {"port", Attr(port)}, {"flushMs", Attr(ms)}});
  }
  if (!st && !(run && (run->Cancelled() || !IsCurrentRun(run->generation)))) {
    log_.Error("flush to the game server failed",
               {{"host", host}, {"port", Attr(port)}, {"err", st.error().message}});
  }
  return st;
}

void TransmitEngine::EndRunLink(RunLink& link) {
  if (link.IsSessionAlive()) (void)link.Flush();
  (void)link.Close();
}

Result<std::shared_ptr<IqInput>> TransmitEngine::EnsureIqServer(int port, int sample_rate,
                                                                 const RunHandle* run) {
  std::lock_guard lock(mu_);
  // Checked under the lock Stop bumps the generation with: a Stop either
  // comes later and closes what is opened here, or came first and nothing
  // is opened.
  if (run && (run->Cancelled() || !IsCurrentLocked(run->generation))) {
    return Fail(kRunStopped, "the run was stopped before it opened the IQ port");
  }
  if (iq_server_ && iq_port_ == port && iq_sample_rate_ == sample_rate) {
    iq_server_->SetLogger(log_.Sink());
    return iq_server_;
  }
  if (iq_server_) {
    (void)iq_server_->Close();
    iq_server_.reset();
  }
  auto started = deps_.start_iq_input(port, sample_rate);
  if (!started) return Fail(started.error());
  iq_server_ = std::shared_ptr<IqInput>(std::move(*started));
  iq_server_->SetLogger(log_.Sink());
  iq_port_ = port;
  iq_sample_rate_ = sample_rate;
  return iq_server_;
}

void TransmitEngine::CloseIqServer() {
  std::lock_guard lock(mu_);
  if (!iq_server_) return;
  (void)iq_server_->Close();
  iq_server_.reset();
}

int TransmitEngine::IqServerPort() const {
  std::lock_guard lock(mu_);
  return iq_server_ ? iq_server_->LocalPort() : 0;
}

void TransmitEngine::LogDroppedAddOns(AddOnChain& chain) const {
  for (auto& d : chain.TakeDropped()) {
    log_.Warn("audio add-on failed and was removed from the run",
              {{"addon", d.name}, {"err", d.reason}});
  }
}

void TransmitEngine::Stop() {
  log_.Info("stopping the transmission");
  std::shared_ptr<std::stop_source> cancel;
  std::shared_ptr<RunLink> link;
  std::shared_ptr<RunLink> connecting;
  int64_t started_before = 0;
  {
    std::lock_guard lock(mu_);
    running_ = false;
    ++generation_;
    cancel = std::exchange(cancel_, nullptr);
    link = std::exchange(link_, nullptr);
    connecting = std::exchange(connecting_, nullptr);
    // Every run thread started so far; a run started while this Stop
    // unwinds is not waited for.
    started_before = threads_started_;
  }
  if (cancel) cancel->request_stop();
  if (link) (void)link->Close();
  if (connecting) (void)connecting->Close();
  CloseIqServer();
  std::vector<std::shared_ptr<RunThread>> finished;
  {
    std::unique_lock lock(mu_);
    // A Stop from a run's own thread (a listener callback made while the
    // run connects) does not wait for that thread, which ends once the
    // callback returns: the run is no longer current.
    const auto self = std::this_thread::get_id();
    const auto ended = [&] {
      return std::ranges::none_of(threads_, [&](const std::shared_ptr<RunThread>& t) {
        return t->number <= started_before && !t->done && t->thread.get_id() != self;
      });
    };
    // A Close that lands after the run published its link but before the
    // link's Connect began is only a plain close, so the run would dial
    // and wait out a whole admission. Closing again while waiting cancels
    // that Connect as soon as it has begun.
    while (!run_ended_.wait_for(lock, std::chrono::milliseconds(50), ended)) {
      if (!connecting) continue;
      lock.unlock();
      (void)connecting->Close();
      lock.lock();
    }
    finished = TakeFinishedLocked();
  }
  JoinFinished(std::move(finished));
}

bool TransmitEngine::UpdateLiveParams(std::vector<LiveEditField> updates) {
  std::shared_ptr<RunLink> link;
  {
    std::lock_guard lock(mu_);
    if (!link_ || !running_) return false;
    link = link_;
  }
  auto st = link->UpdateParams(std::move(updates));
  if (!st) {
    log_.Warn("live parameter update failed", {{"err", st.error().message}});
    return false;
  }
  return true;
}

}  // namespace tarvo
