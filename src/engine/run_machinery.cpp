// The run machinery: run threads, the generation fence, links attached to
// the current run, the IQ port kept between runs, and Stop.
#include "engine/run_machinery.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "base/thread_annotations.h"

namespace tarvo {

std::string DescribeRun(const AntennaSpec& a) {
  return fmt::format("{} height={}m wire={}m azimuth={}deg feedline={}dB", a.Type.Text(), a.HeightMeters,
                     a.WireLengthMeters, a.AzimuthDeg, a.FeedlineLossDb);
}

RunMachinery::RunMachinery(LogSink logger, EngineDeps deps)
    : log_(std::move(logger)), deps_(std::move(deps)), clock_(deps_.clock ? deps_.clock : &SystemEngineClock()) {}

RunMachinery::~RunMachinery() { Stop(); }

void RunMachinery::SetGameTicket(std::string ticket) {
  MutexLock lock(mu_);
  game_ticket_ = std::move(ticket);
}

void RunMachinery::SetLoopAudio(bool loop) {
  MutexLock lock(mu_);
  loop_audio_ = loop;
}

void RunMachinery::SetAudioAddOns(AudioAddOnFactories factories) {
  MutexLock lock(mu_);
  add_on_factories_ = std::move(factories);
}

void RunMachinery::SetSessionEventListener(std::shared_ptr<SessionEventListener> listener) {
  MutexLock lock(mu_);
  listener_ = std::move(listener);
}

bool RunMachinery::IsRunning() const {
  MutexLock lock(mu_);
  return running_;
}

bool RunMachinery::WaitWhileRunning(std::stop_token stop) const {
  // Runs on the stopping thread, which holds none of the engine's locks.
  std::stop_callback wake(stop, [this] {
    MutexLock lock(mu_);
    run_ended_.notify_all();
  });
  MutexLock lock(mu_);
  run_ended_.wait(lock, [&]() REQUIRES(mu_) { return !running_ || stop.stop_requested(); });
  return !stop.stop_requested();
}

bool RunMachinery::LoopAudio() const {
  MutexLock lock(mu_);
  return loop_audio_;
}

std::shared_ptr<SessionEventListener> RunMachinery::CurrentListener() const {
  MutexLock lock(mu_);
  return listener_;
}

AudioAddOnFactories RunMachinery::AddOnFactoriesSnapshot() const {
  MutexLock lock(mu_);
  return add_on_factories_;
}

std::optional<Error> RunMachinery::LastRunError() const {
  MutexLock lock(mu_);
  return last_error_;
}

int RunMachinery::LiveRunThreads() const {
  MutexLock lock(mu_);
  return run_group_;
}

void RunMachinery::LogStart(std::string_view kind, const RunHandle& run, std::initializer_list<LogAttr> extra) const {
  std::vector<LogAttr> attrs{{"kind", std::string(kind)},
                             {"host", run.host},
                             {"port", Attr(run.port)},
                             {"name", run.config.Name},
                             {"freqHz", Attr(run.config.FrequencyHz)},
                             {"antenna", DescribeRun(run.config.Antenna)}};
  attrs.insert(attrs.end(), extra.begin(), extra.end());
  log_.Sink()(LogLevel::Info, "starting transmit run", attrs);
}

Status RunMachinery::BeginRun(RunHandle run, RunBody body) {
  std::vector<std::shared_ptr<RunThread>> finished;
  {
    MutexLock lock(mu_);
    if (running_) return Fail(kAlreadyRunning, "a transmission is already running");
    running_ = true;
    ++generation_;
    last_error_.reset();
    config_ = run.config;
    run.generation = generation_;
    run.engine = this;
    run.log = log_;
    ++run_group_;
    finished = TakeFinishedLocked();
    auto entry = std::make_shared<RunThread>();
    entry->number = ++threads_started_;
    // Made under the lock: the thread's last step takes the lock too, so
    // nobody joins the thread object before it is stored.
    entry->thread = std::jthread(
        [this, self = entry.get(), run = std::move(run), body = std::move(body)](std::stop_token stop) mutable {
          run.stop = std::move(stop);
          // The body's own resources are released when it returns, before
          // the run turns idle; its link is the engine's to close.
          const Status outcome = body(run);
          FinishRun(run.generation, outcome);
          MutexLock end_lock(mu_);
          self->done = true;
          --run_group_;
          run_ended_.notify_all();
        });
    threads_.push_back(std::move(entry));
  }
  JoinFinished(std::move(finished));
  return {};
}

std::vector<std::shared_ptr<RunMachinery::RunThread>> RunMachinery::TakeFinishedLocked() {
  std::vector<std::shared_ptr<RunThread>> finished;
  std::erase_if(threads_, [&](const std::shared_ptr<RunThread>& t) {
    if (!t->done) return false;
    finished.push_back(t);
    return true;
  });
  return finished;
}

void RunMachinery::JoinFinished(std::vector<std::shared_ptr<RunThread>> threads) {
  // Each thread is taken out of threads_ by exactly one caller, so no two
  // join the same one; a finished body leaves only its thread's exit.
  for (auto& t : threads) {
    if (t->thread.joinable()) t->thread.join();
  }
}

bool RunMachinery::IsCurrentRun(int64_t generation) const {
  MutexLock lock(mu_);
  return IsCurrentLocked(generation);
}

std::shared_ptr<RunLink> RunMachinery::NewRunLink(const RunHandle& run) {
  std::string ticket;
  {
    MutexLock lock(mu_);
    ticket = game_ticket_;
  }
  return deps_.new_link(run.host, run.port, ticket);
}

Status RunMachinery::ConnectRunLink(const RunHandle& run, const std::shared_ptr<RunLink>& link, ConnectionRole role,
                                    TransmitterConfig config) {
  if (!run.Current()) return Fail(kRunStopped, "the run was stopped before it connected");
  // A Stop from here on reaches the Connect through the token, also one
  // that lands before the Connect has begun.
  auto st = link->Connect(role, std::move(config), run.on_telemetry, CurrentListener(), run.stop);
  if (!st) {
    // Never admitted, so nobody's: whatever the attempt left is released.
    IgnoreError(link->Close(), "the connect failed; its error is the one reported");
    if (!run.Current()) {
      return Fail(Error(kRunStopped, st.error().message).Wrap("the run was stopped while connecting"));
    }
    return st;
  }
  if (!AttachLink(run.generation, link)) {
    // Admitted after a Stop: nobody would send on this session.
    IgnoreError(link->Close(), "the run was stopped; the session is released either way");
    return Fail(kRunStopped, "the run was stopped while connecting");
  }
  return {};
}

bool RunMachinery::AttachLink(int64_t generation, std::shared_ptr<RunLink> link) {
  std::shared_ptr<RunLink> previous;
  {
    MutexLock lock(mu_);
    if (!IsCurrentLocked(generation)) return false;
    if (link_ != link) previous = std::exchange(link_, std::move(link));
    link_generation_ = generation;
  }
  if (previous) IgnoreError(previous->Close(), "a new session replaces it; it is released either way");
  return true;
}

void RunMachinery::FinishRun(int64_t generation, const Status& outcome) {
  MutexLock lock(mu_);
  if (generation_ != generation) return;
  if (running_ && !outcome && outcome.error().code != kRunStopped) last_error_ = outcome.error();
  // The link stays: a run that ended by itself leaves its session for the
  // server to end (it may still be playing out what it holds), and Stop
  // or Close closes it if the server never does.
  running_ = false;
  run_ended_.notify_all();
}

Status RunMachinery::FlushWithStats(RunLink& link, const RunHandle& run, std::span<const float> samples) {
  const auto started = clock_->Now();
  auto st = samples.empty() ? link.Flush() : link.SendSamples(samples);
  const auto elapsed = clock_->Now() - started;
  if (elapsed > kSlowFlush) {
    const int64_t ms = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count() / 1'000'000;
    log_.Warn("slow flush to the game server", {{"host", run.host}, {"port", Attr(run.port)}, {"flushMs", Attr(ms)}});
  }
  if (!st && run.Current()) {
    log_.Error("flush to the game server failed",
               {{"host", run.host}, {"port", Attr(run.port)}, {"err", st.error().message}});
  }
  return st;
}

void RunMachinery::ReleaseLink(const std::shared_ptr<RunLink>& link) {
  {
    MutexLock lock(mu_);
    if (link_ == link) link_.reset();
  }
  IgnoreError(link->Close(), "the pass is over; its session is released either way");
}

Result<std::shared_ptr<IqInput>> RunMachinery::EnsureIqServer(int port, int sample_rate, const RunHandle* run) {
  MutexLock lock(mu_);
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
    IgnoreError(iq_server_->Close(), "the old IQ port is replaced; its clients are cut off either way");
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

void RunMachinery::CloseIqServer() {
  MutexLock lock(mu_);
  if (!iq_server_) return;
  IgnoreError(iq_server_->Close(), "the IQ port is given up; its clients are cut off either way");
  iq_server_.reset();
}

int RunMachinery::IqServerPort() const {
  MutexLock lock(mu_);
  return iq_server_ ? iq_server_->LocalPort() : 0;
}

void RunMachinery::LogDroppedAddOns(AddOnChain& chain) const {
  for (auto& d : chain.TakeDropped()) {
    log_.Warn("audio add-on failed and was removed from the run", {{"addon", d.name}, {"err", d.reason}});
  }
}

void RunMachinery::Stop() {
  log_.Info("stopping the transmission");
  std::shared_ptr<RunLink> link;
  std::vector<std::stop_source> stops;
  int64_t started_before = 0;
  {
    MutexLock lock(mu_);
    running_ = false;
    run_ended_.notify_all();
    ++generation_;
    link = std::exchange(link_, nullptr);
    for (const auto& t : threads_) {
      if (!t->done) stops.push_back(t->thread.get_stop_source());
    }
    // Every run thread started so far; a run started while this Stop
    // unwinds is not waited for.
    started_before = threads_started_;
  }
  // Outside the lock: requesting a stop runs the run's stop callbacks
  // (ending a Connect's handshake, closing a capture source) right here.
  for (auto& s : stops) s.request_stop();
  if (link) IgnoreError(link->Close(), "Stop reports nothing; a link that fails to close is gone all the same");
  CloseIqServer();
  std::vector<std::shared_ptr<RunThread>> finished;
  {
    MutexLock lock(mu_);
    // A Stop from a run's own thread (a listener callback made while the
    // run connects) does not wait for that thread, which ends once the
    // callback returns: the run is no longer current.
    const auto self = std::this_thread::get_id();
    run_ended_.wait(lock, [&]() REQUIRES(mu_) {
      return std::ranges::none_of(threads_, [&](const std::shared_ptr<RunThread>& t) {
        return t->number <= started_before && !t->done && t->thread.get_id() != self;
      });
    });
    finished = TakeFinishedLocked();
  }
  JoinFinished(std::move(finished));
}

void RunMachinery::ApplyAcceptedEdits(const std::vector<LiveEditResult>& results) {
  std::vector<std::pair<int, Error>> unusable;
  {
    MutexLock lock(mu_);
    for (const LiveEditResult& r : results) {
      if (!r.Accepted) continue;
      auto next = WithLiveField(config_, r.FieldID, r.Value);
      if (next) {
        config_ = std::move(*next);
      } else {
        unusable.emplace_back(r.FieldID, std::move(next.error()));
      }
    }
  }
  for (const auto& [field, err] : unusable) {
    log_.Warn("an accepted live edit cannot be kept in the configuration",
              {{"field", Attr(field)}, {"err", err.message}});
  }
}

TransmitterConfig RunMachinery::RunConfig() const {
  MutexLock lock(mu_);
  return config_;
}

bool RunMachinery::UpdateLiveParams(std::vector<LiveEditField> updates) {
  std::shared_ptr<RunLink> link;
  {
    MutexLock lock(mu_);
    if (!link_ || !IsCurrentLocked(link_generation_)) return false;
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
