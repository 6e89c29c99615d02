// The session link: handshake and admission on the caller's thread, then
// a reader and a watchdog thread, with frames encoded outside the state
// lock and written under the write lock.
#include "protocol/links/session_link.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "base/scope_exit.h"
#include "base/thread_annotations.h"
#include "protocol/dial.h"
#include "protocol/links/link_close.h"
#include "protocol/links/safe_callback.h"
#include "protocol/registry.h"

namespace tarvo {

using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kReadBufferBytes = 65'536;

Error NotConnected() { return Error(kSessionNotConnected, "session link is not connected"); }
Error Cancelled() { return Error(kSessionCancelled, "session link closed while connecting"); }

// Raised once by a thread as it ends; Close waits on it for a bounded time.
class EndSignal {
 public:
  void Raise() {
    MutexLock lock(mu_);
    raised_ = true;
    cv_.notify_all();
  }
  bool WaitFor(std::chrono::milliseconds bound) {
    MutexLock lock(mu_);
    return cv_.wait_for(lock, bound, [&]() REQUIRES(mu_) { return raised_; });
  }

 private:
  Mutex mu_;
  CondVar cv_;
  bool raised_ GUARDED_BY(mu_) = false;
};

// Joins a thread that ends within `bound`; one that does not, or the
// calling thread itself, is let go: it owns what it touches.
void JoinOrLetGo(std::jthread& thread, EndSignal& ended, std::chrono::milliseconds bound) {
  if (!thread.joinable()) return;
  if (thread.get_id() == std::this_thread::get_id() || !ended.WaitFor(bound)) {
    thread.detach();
    return;
  }
  thread.join();
}

}  // namespace

// The threads of one admitted connection hold this, the listener and the
// telemetry callback (inside the dispatcher), and nothing of the link. A
// reader still inside a listener call when Close stops waiting for it,
// or a telemetry call that Close never waits for, then runs on against
// state of its own while the link is closed, connected again or freed.
struct SessionLink::Admitted {
  Admitted(std::shared_ptr<LinkWire> w, TelemetryCallback on_telemetry, const SessionLinkTiming& t)
      : wire(std::move(w)),
        telemetry(std::make_shared<EventDispatcher<SessionTelemetry>>(std::move(on_telemetry))),
        tick(t.watchdog_tick),
        stall_limit(t.stall_limit) {}

  const std::shared_ptr<LinkWire> wire;
  const std::shared_ptr<EventDispatcher<SessionTelemetry>> telemetry;
  const std::chrono::milliseconds tick, stall_limit;
  // The reader has ended (a kick, a read error, an unexpected message):
  // the session is over though the link still holds it until Close.
  std::atomic<bool> given_up{false};
  EndSignal reader_ended, watchdog_ended;

  Mutex mu;
  CondVar closed_cv;  // wakes the watchdog at Close
  bool closed GUARDED_BY(mu) = false;
  bool send_in_progress GUARDED_BY(mu) = false;
  Clock::time_point send_started_at GUARDED_BY(mu);

  void BeginSend() {
    MutexLock lock(mu);
    send_in_progress = true;
    send_started_at = Clock::now();
  }
  void EndSend() {
    MutexLock lock(mu);
    send_in_progress = false;
  }
  void Close() {
    MutexLock lock(mu);
    closed = true;
    send_in_progress = false;
    closed_cv.notify_all();
  }
  void GiveUp() {
    given_up = true;
    wire->conn.Shutdown();
  }

  void Read(SessionEventListener& listener);
  void Watch();
};

float CompactScale(std::span<const float> samples) {
  float peak = 0;
  for (float x : samples)
    if (std::isfinite(x)) peak = std::max(peak, std::fabs(x));
  return peak;
}

SessionLink::SessionLink(std::string host, int port, std::string ticket, SessionLinkTiming timing)
    : host_(std::move(host)),
      port_(port),
      timing_(timing),
      ticket_(std::move(ticket)),
      pending_(kInitialPendingSamples),
      sending_(kInitialPendingSamples) {}

SessionLink::~SessionLink() { IgnoreError(Close(), "closing on the way out; nobody is left to tell"); }

SessionLink& SessionLink::GameTicket(std::string ticket) {
  MutexLock lock(state_mu_);
  ticket_ = std::move(ticket);
  return *this;
}

// ---- connect ------------------------------------------------------------

Status SessionLink::Connect(ConnectionRole role, TransmitterConfig config, TelemetryCallback on_telemetry,
                            std::shared_ptr<SessionEventListener> listener, std::stop_token stop) {
  if (stop.stop_requested()) return Fail(Cancelled());
  IgnoreError(Close(), "whatever the previous connection left behind, this attempt starts afresh");
  std::string ticket;
  {
    MutexLock lock(state_mu_);
    ticket = ticket_;
  }

  auto dialed = DialGameServer(host_, port_, timing_.dial_timeout_ms);
  if (!dialed) return Fail(std::move(dialed.error()));
  auto wire = std::make_shared<LinkWire>(std::move(*dialed), kReadBufferBytes, kSendBufferBytes);
  if (!listener) listener = std::make_shared<NullSessionEventListener>();

  const bool compact = config.Source == SourceKind::GNU_RADIO_IQ;
  if (wire->conn.Kind() == Transport::Plain) {
    // Half a second of stream in the socket buffers; sizing is a tuning,
    // never a reason to fail.
    if (auto bytes = StreamBufferBytes(config.SampleRate, 4))
      IgnoreError(wire->conn.SetBufferBytes(int(*bytes)), "buffer sizing is a tuning, never a reason to fail");
  }

  {
    MutexLock lock(state_mu_);
    // Checked under the lock the stop callback below takes: a stop either
    // came before and is seen here, or comes later and shuts the
    // handshake down.
    if (stop.stop_requested()) {
      IgnoreError(wire->conn.Close(), "the attempt has failed already; the descriptor is released either way");
      return Fail(Cancelled());
    }
    handshake_ = wire;
  }
  Status st;
  {
    // Runs on the thread that requests the stop; it must be gone before
    // the state lock is taken below, as its destructor waits for a call
    // in progress.
    std::stop_callback cancel(stop, [this, &wire] {
      MutexLock lock(state_mu_);
      if (handshake_ == wire) wire->conn.Shutdown();
    });
    st = Handshake(*wire, role, config, *listener, ticket);
  }

  MutexLock lock(state_mu_);
  // A Close took the handshake away: the link was closed under Connect.
  const bool closed = handshake_ != wire;
  handshake_.reset();
  if (closed || stop.stop_requested()) st = Fail(Cancelled());
  if (!st) {
    lock.unlock();
    IgnoreError(wire->conn.Close(), "the attempt has failed already; the descriptor is released either way");
    return st;
  }
  wire->conn.SetReadDeadline(std::nullopt);
  auto admitted = std::make_shared<Admitted>(wire, std::move(on_telemetry), timing_);
  admitted_ = admitted;
  int16_frames_ = compact;
  pending_count_ = 0;
  reader_ = std::jthread([admitted, listener] {
    admitted->Read(*listener);
    admitted->reader_ended.Raise();
  });
  watchdog_ = std::jthread([admitted] {
    admitted->Watch();
    admitted->watchdog_ended.Raise();
  });
  return {};
}

Status SessionLink::Handshake(LinkWire& wire, ConnectionRole role, const TransmitterConfig& config,
                              SessionEventListener& listener, const std::string& ticket) {
  wire.conn.SetReadDeadline(Clock::now() + timing_.admission_silence);
  if (auto st = SendHello(wire, role, ticket); !st) return st;

  auto answer = ReadDownlinkFrame(wire);
  if (!answer) return Fail(answer.error().Wrap("read session answer"));
  const auto* a = answer->As<SessionAnswerMsg>();
  if (!a) return Fail(kSessionUnexpected, "expected a session answer, got " + DescribeMessage(*answer));
  if (!a->Accepted()) {
    std::string text = fmt::format("game server refused the session (status {})", a->status);
    if (!a->message.empty()) text += ": " + a->message;
    return Fail(kSessionRefused, text);
  }

  {
    VectorSink sink(wire.out);
    if (auto st = UplinkRegistry().Write(sink, WireMessage(TransmitterConfigMsg{config})); !st)
      return Fail(st.error().Wrap("write transmitter configuration"));
  }
  if (auto st = SendBuffered(wire); !st) return Fail(st.error().Wrap("send transmitter configuration"));

  return AwaitAdmission(wire, listener);
}

Status SessionLink::AwaitAdmission(LinkWire& wire, SessionEventListener& listener) {
  for (;;) {
    auto msg = ReadDownlinkFrame(wire);
    if (!msg) return Fail(std::move(msg.error()));
    if (const auto* q = msg->As<QueuePositionMsg>()) {
      // The queue is alive: give it another full silence period.
      wire.conn.SetReadDeadline(Clock::now() + timing_.admission_silence);
      SafeCallback("queue", [&] { listener.OnQueueUpdate(q->ahead, q->total); });
      continue;
    }
    if (msg->Is<AcceptedMsg>()) {
      SafeCallback("accepted", [&] { listener.OnAccepted(); });
      return {};
    }
    if (const auto* rej = msg->As<RejectedMsg>())
      return Fail(kSessionRejected, "game server rejected the session: " + rej->reason);
    return Fail(kSessionUnexpected, "unexpected " + DescribeMessage(*msg) + " while waiting for admission");
  }
}

// ---- streaming ----------------------------------------------------------

void SessionLink::GrowPending(std::size_t need) {
  std::size_t len = std::min(std::max(need, 2 * pending_.size()), kMaxPendingSamples);
  pending_.resize(len);  // keeps the samples already pending
}

void SessionLink::PushSample(float x) {
  MutexLock lock(state_mu_);
  if (pending_count_ == pending_.size() && pending_count_ >= kMaxPendingSamples) {
    lock.unlock();
    IgnoreError(WriteDataFrame(), "a frame that did not go out leaves the block full, which is checked next");
    lock.lock();
    // Still full: the frame could not go out, so this sample has no room.
    if (pending_count_ >= kMaxPendingSamples) return;
  }
  if (pending_count_ == pending_.size()) GrowPending(pending_count_ + 1);
  pending_[pending_count_++] = x;
}

void SessionLink::PushSamples(std::span<const float> samples) {
  while (!samples.empty()) {
    MutexLock lock(state_mu_);
    if (pending_count_ >= kMaxPendingSamples) {
      lock.unlock();
      IgnoreError(WriteDataFrame(), "a frame that did not go out leaves the block full, which is checked next");
      lock.lock();
      // Still full: the frame could not go out, and PushSample would drop
      // every sample left.
      if (pending_count_ >= kMaxPendingSamples) return;
    }
    const std::size_t chunk = std::min(samples.size(), kMaxPendingSamples - pending_count_);
    if (pending_.size() < pending_count_ + chunk) GrowPending(pending_count_ + chunk);
    std::copy_n(samples.begin(), chunk, pending_.begin() + static_cast<std::ptrdiff_t>(pending_count_));
    pending_count_ += chunk;
    samples = samples.subspan(chunk);
  }
}

void SessionLink::SendStereoAudioSample(float left, float right) {
  PushSample(left);
  PushSample(right);
}

void SessionLink::SendIQSample(float i, float q) {
  PushSample(i);
  PushSample(q);
}

void SessionLink::SendIQBlock(std::span<const float> i, std::span<const float> q, std::size_t offset,
                              std::size_t count) {
  while (count > 0) {
    MutexLock lock(state_mu_);
    std::size_t room = (kMaxPendingSamples - std::min(pending_count_, kMaxPendingSamples)) / 2;
    if (room == 0) {
      lock.unlock();
      // A frame that cannot go out would leave the block full for ever.
      if (!WriteDataFrame()) return;
      continue;
    }
    std::size_t chunk = std::min(room, count);
    if (pending_.size() < pending_count_ + 2 * chunk) GrowPending(pending_count_ + 2 * chunk);
    float* p = pending_.data() + pending_count_;
    for (std::size_t k = 0; k < chunk; ++k) {
      p[2 * k] = i[offset + k];
      p[2 * k + 1] = q[offset + k];
    }
    pending_count_ += 2 * chunk;
    lock.unlock();
    offset += chunk;
    count -= chunk;
  }
}

Status SessionLink::WriteDataFrame() {
  std::shared_ptr<Admitted> live;
  {
    MutexLock lock(state_mu_);
    if (pending_count_ == 0) return {};
    live = LiveLocked();
  }
  if (!live) return Fail(NotConnected());
  live->BeginSend();
  ScopeExit end_send([&] { live->EndSend(); });
  MutexLock wlock(write_mu_);
  std::size_t n = 0;
  bool compact = false;
  {
    MutexLock lock(state_mu_);
    if (LiveLocked() != live) return Fail(NotConnected());
    // Take the block; the run thread appends into the other one.
    std::swap(pending_, sending_);
    if (pending_.size() < kInitialPendingSamples) pending_.resize(kInitialPendingSamples);
    n = pending_count_;
    pending_count_ = 0;
    compact = int16_frames_;
  }
  LinkWire& wire = *live->wire;
  Status st = AppendDataFrame(wire, std::span<const float>(sending_.data(), n), compact);
  if (st && wire.out.size() >= kSendBufferBytes) st = SendBuffered(wire);
  return st;
}

Status SessionLink::AppendDataFrame(LinkWire& wire, std::span<const float> samples, bool compact) {
  const std::size_t at = wire.out.size();
  VectorSink sink(wire.out);
  StreamWriter w(sink);
  w.WriteUint8(kIqBlockKind);
  if (compact)
    WriteCompactIqBody(w, samples, CompactScale(samples));
  else
    WritePlainIqBody(w, samples);
  if (w.Failed()) {
    // Nothing of a failed body may reach the wire: drop the kind byte.
    wire.out.resize(at);
    return Fail(w.Err()->Wrap("write data frame"));
  }
  return {};
}

Status SessionLink::SendSamples(std::span<const float> samples) {
  // The connection to write straight to, or none.
  auto direct = [&]() REQUIRES(state_mu_) {
    const bool fits = pending_count_ == 0 && !samples.empty() && samples.size() <= kMaxPendingSamples;
    return fits ? LiveLocked() : nullptr;
  };
  // The general way, through the pending block.
  auto push_and_flush = [&] {
    PushSamples(samples);
    return Flush();
  };
  std::shared_ptr<Admitted> live;
  {
    MutexLock lock(state_mu_);
    live = direct();
  }
  if (!live) return push_and_flush();
  {
    live->BeginSend();
    ScopeExit end_send([&] { live->EndSend(); });
    MutexLock wlock(write_mu_);
    bool still = false, compact = false;
    {
      MutexLock lock(state_mu_);
      still = direct() == live;
      compact = int16_frames_;
    }
    if (still) {
      // As Flush: a frame that cannot be written ends it before the push.
      Status st = AppendDataFrame(*live->wire, samples, compact);
      if (st) st = SendBuffered(*live->wire);
      return st;
    }
  }
  // Closed, or samples pending, since the test above.
  return push_and_flush();
}

Status SessionLink::Flush() {
  if (auto st = WriteDataFrame(); !st) return st;
  auto live = Live();
  if (!live) return Fail(NotConnected());
  live->BeginSend();
  ScopeExit end_send([&] { live->EndSend(); });
  MutexLock wlock(write_mu_);
  if (Live() != live) return Fail(NotConnected());
  return SendBuffered(*live->wire);
}

Status SessionLink::SendControl(const WireMessage& message) {
  // A frame or flush in progress gets a short while to finish; polling
  // keeps the write lock a plain mutex.
  MutexLock wlock(write_mu_, std::defer_lock);
  if (!wlock.try_lock()) {
    const auto deadline = Clock::now() + timing_.control_wait;
    while (!wlock.try_lock()) {
      if (Clock::now() > deadline) return Fail(kSessionBusy, "session link is busy sending samples");
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  auto live = Live();
  if (!live) return Fail(NotConnected());
  VectorSink sink(live->wire->out);
  if (auto st = UplinkRegistry().Write(sink, message); !st) return st;
  return SendBuffered(*live->wire);
}

Status SessionLink::UpdateParams(std::vector<LiveEditField> edits) {
  auto msg = NewLiveEditMsg(std::move(edits));
  if (!msg) return Fail(std::move(msg.error()));
  return SendControl(WireMessage(std::move(*msg)));
}

Status SessionLink::AnnounceMode(std::string name, std::string description, float bandwidth_hz) {
  auto msg = NewModeAnnouncementMsg(std::move(name), std::move(description), bandwidth_hz);
  if (!msg) return Fail(std::move(msg.error()));
  return SendControl(WireMessage(std::move(*msg)));
}

// ---- reader, watchdog, close ---------------------------------------------

std::shared_ptr<SessionLink::Admitted> SessionLink::LiveLocked() const {
  return admitted_ && !admitted_->given_up ? admitted_ : nullptr;
}

std::shared_ptr<SessionLink::Admitted> SessionLink::Live() const {
  MutexLock lock(state_mu_);
  return LiveLocked();
}

bool SessionLink::IsSessionAlive() const { return Live() != nullptr; }

bool SessionLink::CompactFrames() const {
  MutexLock lock(state_mu_);
  return int16_frames_;
}

std::size_t SessionLink::PendingSamples() const {
  MutexLock lock(state_mu_);
  return pending_count_;
}

void SessionLink::Admitted::Read(SessionEventListener& listener) {
  for (;;) {
    auto msg = ReadDownlinkFrame(*wire);
    if (!msg) break;
    if (const auto* t = msg->As<TelemetryMsg>()) {
      telemetry->Post(t->telemetry);
      continue;
    }
    if (const auto* ack = msg->As<LiveEditAckMsg>()) {
      SafeCallback("update-ack", [&] { listener.OnUpdateAck(ack->results); });
      continue;
    }
    if (const auto* kick = msg->As<KickMsg>()) SafeCallback("kick", [&] { listener.OnKicked(kick->reason); });
    // A kick, or anything a running session does not expect.
    break;
  }
  GiveUp();
}

void SessionLink::Admitted::Watch() {
  MutexLock lock(mu);
  while (!closed) {
    // No send can have been stuck for the whole stall limit before the
    // limit has passed from now, or from the start of the send in
    // progress: the watchdog sleeps until then instead of ticking.
    auto wake = Clock::now() + std::min(tick, stall_limit);
    if (send_in_progress) wake = std::min(wake, send_started_at + stall_limit + std::chrono::milliseconds(1));
    closed_cv.wait_until(lock, wake, [&]() REQUIRES(mu) { return closed; });
    if (closed) return;
    if (send_in_progress && Clock::now() - send_started_at > stall_limit) {
      // The blocked send and the reader's read fail; the reader gives up.
      wire->conn.Shutdown();
      return;
    }
  }
}

Status SessionLink::Close() {
  std::shared_ptr<Admitted> admitted;
  std::jthread reader, watchdog;
  {
    MutexLock lock(state_mu_);
    if (handshake_) std::exchange(handshake_, nullptr)->conn.Shutdown();
    admitted = std::move(admitted_);
    reader = std::move(reader_);
    watchdog = std::move(watchdog_);
    pending_count_ = 0;
    int16_frames_ = false;
  }
  if (!admitted) return {};
  // Not waited for: a telemetry call in progress runs to its end on the
  // dispatcher's state, and none starts after this.
  admitted->telemetry->Close();

  return CloseLinkWire(*admitted->wire, write_mu_, [&] {
    admitted->Close();
    // From a listener call the reader is this thread, on its way out.
    JoinOrLetGo(reader, admitted->reader_ended, timing_.close_wait);
    JoinOrLetGo(watchdog, admitted->watchdog_ended, timing_.close_wait);
  });
}

}  // namespace tarvo
