// Stand-ins for what the transmit engine reaches outside itself: a manual
// clock, a scripted session link, a recording log, a scripted modulator,
// add-ons, a blocking capture source and a scripted IQ port.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

#include "base/unique_fd.h"
#include "engine/add_on_chain.h"
#include "engine/engine_clock.h"
#include "engine/iq_input.h"
#include "engine/modulator.h"
#include "engine/run_link.h"
#include "engine/transmit_engine.h"
#include "reference/transmitter_config.h"
#include "support/eventually.h"

namespace tarvo::test {

using namespace std::chrono_literals;

// Time that moves only when told to, or when a run sleeps: SleepUntil
// jumps to the deadline at once, so paced runs go as fast as the machine
// and every deadline is exact.
class FakeClock final : public EngineClock {
 public:
  TimePoint Now() override {
    std::lock_guard lock(mu_);
    return now_;
  }
  bool SleepUntil(TimePoint deadline, std::stop_token stop) override {
    std::unique_lock lock(mu_);
    sleeps_.push_back(deadline);
    if (hold_sleeps_) {
      // Stays asleep until released or stopped (real time passes).
      released_.wait(lock, stop, [&] { return !hold_sleeps_; });
    }
    if (stop.stop_requested()) return false;
    now_ = std::max(now_, deadline);
    return true;
  }
  void Advance(std::chrono::nanoseconds d) {
    std::lock_guard lock(mu_);
    now_ += d;
  }
  std::vector<TimePoint> Sleeps() const {
    std::lock_guard lock(mu_);
    return sleeps_;
  }
  // Makes every SleepUntil wait (really) until ReleaseSleeps or a stop.
  void HoldSleeps() {
    std::lock_guard lock(mu_);
    hold_sleeps_ = true;
  }
  void ReleaseSleeps() {
    {
      std::lock_guard lock(mu_);
      hold_sleeps_ = false;
    }
    released_.notify_all();
  }
  TimePoint Start() const { return TimePoint{} + 1000s; }

 private:
  mutable std::mutex mu_;
  std::condition_variable_any released_;
  TimePoint now_ = TimePoint{} + 1000s;
  std::vector<TimePoint> sleeps_;
  bool hold_sleeps_ = false;
};

struct LogRecord {
  LogLevel level;
  std::string message;
  std::map<std::string, std::string> attrs;
};

class RecordingLog {
 public:
  LogSink Sink() {
    return [this](LogLevel level, std::string_view message, std::span<const LogAttr> attrs) {
      LogRecord r{level, std::string(message), {}};
      for (const auto& a : attrs) r.attrs[std::string(a.key)] = a.value;
      std::lock_guard lock(mu_);
      records_.push_back(std::move(r));
    };
  }
  std::vector<LogRecord> Records() const {
    std::lock_guard lock(mu_);
    return records_;
  }
  std::vector<LogRecord> At(LogLevel level) const {
    std::vector<LogRecord> out;
    for (auto& r : Records())
      if (r.level == level) out.push_back(r);
    return out;
  }
  // Records of `level` whose message contains `part`.
  std::vector<LogRecord> Find(LogLevel level, std::string_view part) const {
    std::vector<LogRecord> out;
    for (auto& r : At(level))
      if (r.message.find(part) != std::string::npos) out.push_back(r);
    return out;
  }

 private:
  mutable std::mutex mu_;
  std::vector<LogRecord> records_;
};

// What one FakeLink does.
struct LinkScript {
  Status connect_result = {};  // returned by Connect (after the waits)
  // Connect waits for ReleaseConnect, a Close or its stop token, and ends
  // cancelled on either of the last two.
  bool hold_connect = false;
  // A Close does not end the Connect, as with the real link while it
  // dials: only the stop token or ReleaseConnect does.
  bool connect_ignores_close = false;
  // Nor does the stop token (a server that admits whatever happens): only
  // ReleaseConnect ends the wait, and the Connect succeeds.
  bool connect_ignores_stop = false;
  std::chrono::nanoseconds connect_takes{0};  // FakeClock time that Connect takes
  std::chrono::nanoseconds flush_takes{0};    // FakeClock time that each Flush takes
  int fail_flush_at = -1;                     // the n-th Flush (0-based) fails
  int die_after_flushes = -1;                 // the link dies (kick) after this many flushes
  int hold_flush_at = -1;                     // the n-th Flush waits for Close, then fails
};

struct FlushRecord {
  EngineClock::TimePoint at;
  std::size_t samples;  // floats pushed since the previous flush
};

class FakeLink final : public RunLink {
 public:
  FakeLink(std::string host, int port, std::string ticket, LinkScript script, FakeClock* clock)
      : host_(std::move(host)), port_(port), ticket_(std::move(ticket)), script_(std::move(script)), clock_(clock) {}

  Status Connect(ConnectionRole role, TransmitterConfig config, TelemetryCallback on_telemetry,
                 std::shared_ptr<SessionEventListener> listener, std::stop_token stop) override {
    std::unique_lock lock(mu_);
    ++connect_calls_;
    role_ = role;
    config_ = std::move(config);
    telemetry_ = std::move(on_telemetry);
    listener_ = std::move(listener);
    const auto stopped = [&] { return !script_.connect_ignores_stop && stop.stop_requested(); };
    const auto closed = [&] { return !script_.connect_ignores_close && closes_ > 0; };
    if (script_.hold_connect) {
      in_connect_ = true;
      changed_.notify_all();
      changed_.wait(lock, stop, [&] { return released_ || closed(); });
      // A stop the script ignores: wait on for the release.
      if (script_.connect_ignores_stop) changed_.wait(lock, [&] { return released_; });
      in_connect_ = false;
      changed_.notify_all();
    }
    if (!released_ && (stopped() || (script_.hold_connect && closed()))) {
      cancelled_in_connect_ = true;
      changed_.notify_all();
      return Fail(codes::kCancelled, "closed while connecting");
    }
    lock.unlock();
    if (clock_ && script_.connect_takes.count() > 0) clock_->Advance(script_.connect_takes);
    lock.lock();
    if (!script_.connect_result) return script_.connect_result;
    alive_ = true;
    connected_at_ = clock_ ? clock_->Now() : EngineClock::TimePoint{};
    changed_.notify_all();
    return {};
  }
  void PushSamples(std::span<const float> samples) override {
    std::lock_guard lock(mu_);
    pushed_.insert(pushed_.end(), samples.begin(), samples.end());
    ++pushes_;
  }
  void SendIQBlock(std::span<const float> i, std::span<const float> q, std::size_t offset, std::size_t count) override {
    std::lock_guard lock(mu_);
    for (std::size_t k = 0; k < count; ++k) {
      pushed_.push_back(i[offset + k]);
      pushed_.push_back(q[offset + k]);
    }
  }
  Status Flush() override {
    if (clock_ && script_.flush_takes.count() > 0) clock_->Advance(script_.flush_takes);
    std::unique_lock lock(mu_);
    const int index = flush_calls_++;
    if (index == script_.hold_flush_at) {
      in_flush_ = true;
      changed_.notify_all();
      changed_.wait(lock, [&] { return closes_ > 0; });
      in_flush_ = false;
    }
    if (!alive_) return Fail("session_link.not_connected", "not connected");
    if (index == script_.fail_flush_at) {
      flushed_ = pushed_.size();  // a failed frame is not kept
      return Fail(codes::kIo, "broken pipe");
    }
    // Only flushes that carried samples are kept (an empty one sends no frame).
    if (pushed_.size() > flushed_) {
      flushes_.push_back({clock_ ? clock_->Now() : EngineClock::TimePoint{}, pushed_.size() - flushed_});
    } else {
      ++empty_flushes_;
    }
    flushed_ = pushed_.size();
    if (script_.die_after_flushes >= 0 && static_cast<int>(flushes_.size()) >= script_.die_after_flushes) {
      alive_ = false;
    }
    changed_.notify_all();
    return {};
  }
  Status UpdateParams(std::vector<LiveEditField> edits) override {
    std::lock_guard lock(mu_);
    if (!alive_) return Fail("session_link.not_connected", "not connected");
    updates_.push_back(std::move(edits));
    return {};
  }
  bool IsSessionAlive() const override {
    std::lock_guard lock(mu_);
    return alive_;
  }
  Status Close() override {
    std::lock_guard lock(mu_);
    ++closes_;
    alive_ = false;
    changed_.notify_all();
    return {};
  }

  // Test side.
  void ReleaseConnect() {
    std::lock_guard lock(mu_);
    released_ = true;
    changed_.notify_all();
  }
  void Kill() {  // the server ended the session
    std::lock_guard lock(mu_);
    alive_ = false;
  }
  bool WaitFor(const std::function<bool(const FakeLink&)>& pred, std::chrono::milliseconds timeout = 10s) const {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, timeout, [&] { return pred(*this); });
  }
  // Accessors for WaitFor predicates (mu_ held) and for tests (take it).
  bool InConnectLocked() const { return in_connect_; }
  bool InFlushLocked() const { return in_flush_; }
  bool ConnectedLocked() const { return alive_; }
  std::size_t FlushCountLocked() const { return flushes_.size(); }
  int ClosesLocked() const { return closes_; }

  int Closes() const {
    std::lock_guard l(mu_);
    return closes_;
  }
  bool CancelledInConnect() const {
    std::lock_guard l(mu_);
    return cancelled_in_connect_;
  }
  int ConnectCalls() const {
    std::lock_guard l(mu_);
    return connect_calls_;
  }
  ConnectionRole Role() const {
    std::lock_guard l(mu_);
    return role_;
  }
  TransmitterConfig Config() const {
    std::lock_guard l(mu_);
    return config_;
  }
  bool HasTelemetry() const {
    std::lock_guard l(mu_);
    return static_cast<bool>(telemetry_);
  }
  TelemetryCallback Telemetry() const {
    std::lock_guard l(mu_);
    return telemetry_;
  }
  std::shared_ptr<SessionEventListener> Listener() const {
    std::lock_guard l(mu_);
    return listener_;
  }
  std::vector<float> Pushed() const {
    std::lock_guard l(mu_);
    return pushed_;
  }
  int PushCalls() const {
    std::lock_guard l(mu_);
    return pushes_;
  }
  std::vector<FlushRecord> Flushes() const {
    std::lock_guard l(mu_);
    return flushes_;
  }
  int EmptyFlushes() const {
    std::lock_guard l(mu_);
    return empty_flushes_;
  }
  std::vector<std::vector<LiveEditField>> Updates() const {
    std::lock_guard l(mu_);
    return updates_;
  }
  EngineClock::TimePoint ConnectedAt() const {
    std::lock_guard l(mu_);
    return connected_at_;
  }
  const std::string& Ticket() const { return ticket_; }
  const std::string& Host() const { return host_; }
  int Port() const { return port_; }

 private:
  const std::string host_;
  const int port_;
  const std::string ticket_;
  const LinkScript script_;
  FakeClock* clock_;
  mutable std::mutex mu_;
  mutable std::condition_variable_any changed_;
  int connect_calls_ = 0;
  ConnectionRole role_{};
  TransmitterConfig config_;
  TelemetryCallback telemetry_;
  std::shared_ptr<SessionEventListener> listener_;
  bool in_connect_ = false;
  bool in_flush_ = false;
  bool released_ = false;
  bool alive_ = false;
  int closes_ = 0;
  bool cancelled_in_connect_ = false;
  int flush_calls_ = 0;
  int empty_flushes_ = 0;
  std::size_t flushed_ = 0;
  std::vector<float> pushed_;
  int pushes_ = 0;
  std::vector<FlushRecord> flushes_;
  std::vector<std::vector<LiveEditField>> updates_;
  EngineClock::TimePoint connected_at_{};
};

// Makes FakeLinks: the queued scripts first, then the default one.
class FakeLinks {
 public:
  explicit FakeLinks(FakeClock* clock = nullptr) : clock_(clock) {}
  RunLinkFactory Factory() {
    return [this](const std::string& host, int port, const std::string& ticket) {
      std::lock_guard lock(mu_);
      LinkScript script = script_;
      if (!queued_.empty()) {
        script = queued_.front();
        queued_.pop_front();
      }
      auto link = std::make_shared<FakeLink>(host, port, ticket, script, clock_);
      links_.push_back(link);
      made_.notify_all();
      return link;
    };
  }
  void SetScript(LinkScript s) {
    std::lock_guard l(mu_);
    script_ = std::move(s);
  }
  void Queue(LinkScript s) {
    std::lock_guard l(mu_);
    queued_.push_back(std::move(s));
  }
  std::vector<std::shared_ptr<FakeLink>> All() const {
    std::lock_guard l(mu_);
    return links_;
  }
  std::shared_ptr<FakeLink> WaitForLink(std::size_t index, std::chrono::milliseconds timeout = 10s) {
    std::unique_lock lock(mu_);
    if (!made_.wait_for(lock, timeout, [&] { return links_.size() > index; })) return nullptr;
    return links_[index];
  }

 private:
  FakeClock* clock_;
  mutable std::mutex mu_;
  std::condition_variable made_;
  LinkScript script_;
  std::deque<LinkScript> queued_;
  std::vector<std::shared_ptr<FakeLink>> links_;
};

struct FakeModulatorScript {
  int fail_at = -1;         // this call (0-based) fails
  int finish_after = -1;    // Finished() after this many calls
  bool copy_input = false;  // outI[k] = in[k] for k < min(inCount, outCount)
};

// A modulator whose output is a ramp of its call number (I) and of the
// sample index (Q); its input is recorded.
class FakeModulator final : public Modulator {
 public:
  struct Call {
    int64_t inCount;
    int64_t inRate;
    int64_t outCount;
    std::vector<float> in;
  };
  using Script = FakeModulatorScript;
  explicit FakeModulator(Script s = {}) : script_(s) {}

  Status Modulate(std::span<const float> in, int64_t inCount, int64_t inRate, std::span<float> outI,
                  std::span<float> outQ, int64_t outCount) override {
    std::lock_guard lock(mu_);
    if (closed_) return Fail("modulator.closed", "closed");
    const int index = static_cast<int>(calls_.size());
    calls_.push_back(
        {inCount, inRate, outCount,
         std::vector<float>(in.begin(), in.begin() + std::min<int64_t>(inCount, static_cast<int64_t>(in.size())))});
    if (index == script_.fail_at) return Fail("script.error", "attempt to index a nil value");
    if (static_cast<int64_t>(outI.size()) < outCount || static_cast<int64_t>(outQ.size()) < outCount) {
      return Fail("modulator.short_output", "output lists shorter than outCount");
    }
    for (int64_t k = 0; k < outCount; ++k) {
      outI[k] = script_.copy_input && k < inCount ? in[k] : static_cast<float>(index);
      outQ[k] = static_cast<float>(k);
    }
    return {};
  }
  void Close() override {
    std::lock_guard lock(mu_);
    closed_ = true;
    ++closes_;
  }
  bool Finished() const override {
    std::lock_guard lock(mu_);
    return script_.finish_after >= 0 && static_cast<int>(calls_.size()) >= script_.finish_after;
  }
  std::vector<Call> Calls() const {
    std::lock_guard l(mu_);
    return calls_;
  }
  int Closes() const {
    std::lock_guard l(mu_);
    return closes_;
  }

 private:
  Script script_;
  mutable std::mutex mu_;
  std::vector<Call> calls_;
  bool closed_ = false;
  int closes_ = 0;
};

// A starter that hands the run a modulator forwarding to `m`, so the test
// keeps looking at the one the run owns and closes.
inline ModulatorStarter StartShared(std::shared_ptr<FakeModulator> m) {
  class Shared final : public Modulator {
   public:
    explicit Shared(std::shared_ptr<FakeModulator> inner) : m_(std::move(inner)) {}
    Status Modulate(std::span<const float> in, int64_t a, int64_t b, std::span<float> i, std::span<float> q,
                    int64_t c) override {
      return m_->Modulate(in, a, b, i, q, c);
    }
    void Close() override { m_->Close(); }
    bool Finished() const override { return m_->Finished(); }

   private:
    std::shared_ptr<FakeModulator> m_;
  };
  return [m]() -> Result<std::unique_ptr<Modulator>> { return std::make_unique<Shared>(m); };
}

// A processor that adds `offset` to every sample and logs to a shared
// journal; it throws on its `fail_on`-th block (1-based).
class Journal {
 public:
  void Add(std::string entry) {
    std::lock_guard l(mu_);
    entries_.push_back(std::move(entry));
  }
  std::vector<std::string> Entries() const {
    std::lock_guard l(mu_);
    return entries_;
  }
  void Clear() {
    std::lock_guard l(mu_);
    entries_.clear();
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> entries_;
};

class FakeProcessor final : public AudioProcessor {
 public:
  FakeProcessor(std::string name, float offset, int fail_on, Journal* journal)
      : name_(std::move(name)), offset_(offset), fail_on_(fail_on), journal_(journal) {}
  void Close() override { journal_->Add(name_ + ".close"); }
  void Process(std::span<float> samples, std::size_t n) override {
    ++blocks_;
    journal_->Add(name_ + ".process");
    if (n > 0) samples[0] += offset_;  // partial work before a failure
    if (blocks_ == fail_on_) throw std::runtime_error(name_ + " script error");
    for (std::size_t i = 1; i < n; ++i) samples[i] += offset_;
  }

 private:
  std::string name_;
  float offset_;
  int fail_on_;
  int blocks_ = 0;
  Journal* journal_;
};

class FakeFactory final : public AudioAddOnFactory {
 public:
  enum class Make { Ok, Error, Throw };
  FakeFactory(std::string name, float offset, Journal* journal, Make make = Make::Ok, int fail_on = -1)
      : name_(std::move(name)), offset_(offset), journal_(journal), make_(make), fail_on_(fail_on) {}
  std::string Name() const override {
    journal_->Add(name_ + ".name");
    return name_;
  }
  Result<std::unique_ptr<AudioProcessor>> NewProcessor(int sample_rate) override {
    journal_->Add(name_ + ".new@" + std::to_string(sample_rate));
    if (make_ == Make::Error) return Fail("addon.start", "script did not load");
    if (make_ == Make::Throw) throw std::runtime_error("factory blew up");
    return std::make_unique<FakeProcessor>(name_, offset_, fail_on_, journal_);
  }

 private:
  std::string name_;
  float offset_;
  Journal* journal_;
  Make make_;
  int fail_on_;
};

// A capture source fed by the test: Read blocks until samples are pushed
// or the source is closed.
class BlockingSource final : public AudioSource {
 public:
  explicit BlockingSource(int rate) : rate_(rate) {}
  Status Close() override {
    std::lock_guard l(mu_);
    closed_ = true;
    ++closes_;
    cv_.notify_all();
    return {};
  }
  Result<std::size_t> Read(std::span<float> dst) override {
    std::unique_lock l(mu_);
    cv_.wait(l, [&] { return closed_ || !queue_.empty() || ended_; });
    if (closed_) return Fail("capture.closed", "capture closed");
    if (queue_.empty()) return Fail(EndOfData());
    const std::size_t n = std::min(dst.size(), queue_.size());
    for (std::size_t i = 0; i < n; ++i) {
      dst[i] = queue_.front();
      queue_.pop_front();
    }
    return n;
  }
  int SampleRate() const override { return rate_; }
  void Push(std::size_t n, float value) {
    std::lock_guard l(mu_);
    for (std::size_t i = 0; i < n; ++i) queue_.push_back(value);
    cv_.notify_all();
  }
  void End() {
    std::lock_guard l(mu_);
    ended_ = true;
    cv_.notify_all();
  }
  int Closes() const {
    std::lock_guard l(mu_);
    return closes_;
  }

 private:
  const int rate_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<float> queue_;
  bool closed_ = false;
  bool ended_ = false;
  int closes_ = 0;
};

// Hands a shared source to a run that takes ownership of its own.
class ForwardingSource final : public AudioSource {
 public:
  explicit ForwardingSource(std::shared_ptr<AudioSource> inner) : inner_(std::move(inner)) {}
  Status Close() override { return inner_->Close(); }
  Result<std::size_t> Read(std::span<float> dst) override { return inner_->Read(dst); }
  int SampleRate() const override { return inner_->SampleRate(); }

 private:
  std::shared_ptr<AudioSource> inner_;
};

// An IQ port whose reads follow a script; each read advances the fake
// clock by `read_takes`. An empty script reads 0 pairs.
class ScriptedIqInput final : public IqInput {
 public:
  ScriptedIqInput(FakeClock* clock, std::chrono::nanoseconds read_takes, int port = 5555)
      : clock_(clock), read_takes_(read_takes), port_(port) {}
  IqRead ReadIQ(std::span<float> i, std::span<float> q, int count) override {
    std::unique_lock l(mu_);
    if (closed_) return {0, Error(kIqClosed, "closed")};
    ++reads_;
    std::size_t n = 0;
    if (!script_.empty()) {
      n = std::min<std::size_t>(script_.front(), static_cast<std::size_t>(count));
      script_.pop_front();
    } else if (block_when_empty_) {
      cv_.wait(l, [&] { return closed_; });
      return {0, Error(kIqClosed, "closed")};
    }
    l.unlock();
    for (std::size_t k = 0; k < n; ++k) {
      i[k] = static_cast<float>(k);
      q[k] = -static_cast<float>(k);
    }
    if (clock_) clock_->Advance(read_takes_);
    return {n, std::nullopt};
  }
  IqRead DiscardBufferedSamples() override {
    std::lock_guard l(mu_);
    return {discard_pairs_, std::nullopt};
  }
  int LocalPort() const override { return port_; }
  void SetLogger(LogSink) override {}
  Status Close() override {
    std::lock_guard l(mu_);
    closed_ = true;
    ++closes_;
    cv_.notify_all();
    return {};
  }
  void Script(std::deque<std::size_t> reads, bool block_when_empty) {
    std::lock_guard l(mu_);
    script_ = std::move(reads);
    block_when_empty_ = block_when_empty;
  }
  void SetDiscard(std::size_t pairs) {
    std::lock_guard l(mu_);
    discard_pairs_ = pairs;
  }
  int Closes() const {
    std::lock_guard l(mu_);
    return closes_;
  }
  int Reads() const {
    std::lock_guard l(mu_);
    return reads_;
  }

 private:
  FakeClock* clock_;
  std::chrono::nanoseconds read_takes_;
  int port_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::size_t> script_;
  bool block_when_empty_ = false;
  std::size_t discard_pairs_ = 0;
  bool closed_ = false;
  int closes_ = 0;
  int reads_ = 0;
};

// A valid configuration for the runs.
TransmitterConfig TestConfig(std::string_view mode = "USB", int64_t rate = 48000,
                             std::string_view source = "MICROPHONE");

// A TCP client of the engine's IQ port on 127.0.0.1 (a stand-in for a
// flow graph): raw little-endian float pairs, I then Q.
class IqClient {
 public:
  explicit IqClient(int port);
  bool Connected() const { return fd_.Valid(); }
  // Sends n pairs (value(k), -value(k)); false when the write fails.
  bool SendPairs(int n, const std::function<float(int)>& value);

 private:
  UniqueFd fd_;
};

using testing_support::Eventually;

}  // namespace tarvo::test
