// SessionLink: the connection that carries one transmit session to a game
// server. The engine makes one per session, connects it before the first
// sample, streams samples through it and closes it when the run stops:
//
//   SessionLink link("game.example.net", 7000, ticket);
//   auto st = link.Connect(ConnectionRole::Transmitter, cfg, OnTelemetry, listener, stop);
//   // blocks through the hello preamble, the session answer, the join
//   // (the transmitter configuration) and the queue until admitted, or
//   // until `stop` (the caller's thread's stop token) is requested
//   for (...) { link.PushSamples(block); link.Flush(); }
//   link.UpdateParams({{5, 7.1e6f}});      // any thread
//   link.Close();                           // stop path
//
// Streaming: samples collect in a pending block (2,048 floats, doubling up
// to 65,536) and leave as data frames, plain 32-bit floats or, when the
// configuration's source kind is GNU_RADIO_IQ, the compact form of 16-bit
// values with a peak scale. Frames and control messages pass through one
// 64 KiB send buffer that goes to the network when it fills and at Flush.
//
// Threads: the run thread appends samples and flushes; the session
// service sends live updates from its own threads; after admission the
// link runs a reader thread (telemetry, live-edit answers, the kick) and
// a watchdog that ends the connection when one send has been stuck longer
// than the stall limit (15 s). Telemetry reaches the caller's callback on
// a dispatcher worker, latest record first (event_dispatcher.h);
// OnQueueUpdate and OnAccepted run on the thread that called Connect;
// OnKicked and OnUpdateAck run on the reader thread.
//
// Locks: a write lock (held for one whole frame, flush or control
// message) and a state lock (held only to read or change fields, never
// across network I/O), taken in that order. Close never waits for a send
// in progress: it shuts the socket down, which wakes every blocked read
// and write, then waits a bounded time for the link's threads, then frees
// the connection. Connect and Close of one link come from its owner (one
// Connect at a time); Close may come from any thread, a listener
// callback included. A Connect is cancelled through its stop token, from
// the moment it is called; a Close ends only a handshake already under
// way.
//
// Close is bounded: it does not wait for a telemetry callback at all, and
// waits for the reader (which may be inside OnKicked or OnUpdateAck) and
// the watchdog for at most close_wait each (2 s). A thread still running
// then is let go. It holds the admitted connection's own state, the
// listener and the telemetry callback, never the link, so the link may be
// destroyed under it: what the listener and the callback reach must be
// theirs (held by them, or outliving them), not the link's owner's by a
// bare reference, unless the owner waits for its own callbacks (the
// session service does, through a CallGate: base/call_gate.h).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/thread_annotations.h"
#include "protocol/connection.h"
#include "protocol/hello.h"
#include "protocol/links/event_dispatcher.h"
#include "protocol/links/link_wire.h"
#include "protocol/registry.h"
#include "protocol/session_downlink.h"
#include "protocol/session_uplink.h"
#include "reference/session_telemetry.h"
#include "reference/transmitter_config.h"

namespace tarvo {

// Errors of Connect. Dial failures, deadline time-outs (codes::kTimeout)
// and read failures keep their own codes.
inline constexpr std::string_view kSessionRefused = "session_link.refused";        // answer status != 0
inline constexpr std::string_view kSessionRejected = "session_link.rejected";      // queue said no
inline constexpr std::string_view kSessionUnexpected = "session_link.unexpected";  // wrong message
// The stop token was requested, or a Close ended the handshake.
inline constexpr std::string_view kSessionCancelled = codes::kCancelled;
// Errors of streaming and control.
inline constexpr std::string_view kSessionNotConnected = "session_link.not_connected";
inline constexpr std::string_view kSessionBusy = "session_link.busy";  // write lock held too long

// What the session's consumer hears. Every call runs inside SafeCallback,
// so a throwing consumer never stops admission or the reader.
class SessionEventListener {
 public:
  virtual ~SessionEventListener() = default;
  virtual void OnAccepted() = 0;
  virtual void OnKicked(const std::string& reason) = 0;
  virtual void OnQueueUpdate(int64_t ahead, int64_t total) = 0;
  virtual void OnUpdateAck(const std::vector<LiveEditResult>& results) = 0;
};

// Used by Connect when no listener is given.
class NullSessionEventListener final : public SessionEventListener {
 public:
  void OnAccepted() override {}
  void OnKicked(const std::string&) override {}
  void OnQueueUpdate(int64_t, int64_t) override {}
  void OnUpdateAck(const std::vector<LiveEditResult>&) override {}
};

using TelemetryCallback = std::function<void(SessionTelemetry)>;

// The link's periods; tests shorten them.
struct SessionLinkTiming {
  int dial_timeout_ms = 5000;
  // Read deadline of the handshake, armed after dialling and armed again
  // by each queue update: a live queue may last, a silent server fails.
  std::chrono::milliseconds admission_silence{5000};
  // The watchdog's longest sleep; it also wakes when the send in progress
  // would pass the stall limit, so a stall is seen at the limit however
  // long this is.
  std::chrono::milliseconds watchdog_tick{15000};
  // A single frame write or flush in progress longer than this ends the
  // connection.
  std::chrono::milliseconds stall_limit{15000};
  // How long a control message waits for a frame or flush in progress.
  std::chrono::milliseconds control_wait{100};
  // How long Close waits for the reader, and then for the watchdog,
  // before it lets a thread still running go.
  std::chrono::milliseconds close_wait{2000};
};

// Largest pending block, and so the most samples in one data frame.
inline constexpr std::size_t kMaxPendingSamples = 65'536;
inline constexpr std::size_t kInitialPendingSamples = 2'048;
inline constexpr std::size_t kSendBufferBytes = 65'536;

// Scale of a compact frame: the largest magnitude among the block's
// finite samples (NaN and infinities skipped), 0 when there is none. The
// frame then carries round(x * 32767 / scale) per sample (session_uplink.h)
// and the receiver restores value * scale / 32767.
float CompactScale(std::span<const float> samples);

class SessionLink {
 public:
  SessionLink(std::string host, int port, std::string ticket, SessionLinkTiming timing = {});
  SessionLink(const SessionLink&) = delete;
  SessionLink& operator=(const SessionLink&) = delete;
  ~SessionLink();  // Close()

  // Stores the ticket the next Connect sends.
  SessionLink& GameTicket(std::string ticket);

  // Closes any earlier connection, dials (TLS, or plain TCP under the
  // loopback override), sends the hello preamble with `role`, requires a
  // session answer of status 0, sends `config` as the only join message
  // and waits for admission, calling OnQueueUpdate for each queue
  // position and OnAccepted once. On success the reader and watchdog run.
  // Failure leaves the link closed; the errors: the dial's own; a refusal
  // (kSessionRefused) or rejection (kSessionRejected) carrying the
  // server's text; kSessionUnexpected naming the message; codes::kTimeout
  // when the server stays silent for admission_silence; kSessionCancelled
  // when `stop` is requested at any moment of the Connect (it is checked
  // on entry and after dialling, and it shuts the handshake's socket
  // down), or when a Close ends the handshake.
  Status Connect(ConnectionRole role, TransmitterConfig config, TelemetryCallback on_telemetry,
                 std::shared_ptr<SessionEventListener> listener, std::stop_token stop = {});

  // Appending samples (run thread). When the block is full a frame is
  // written first; when that frame cannot be written (the link is not
  // connected) the sample is dropped: the block never grows past 65,536.
  void PushSample(float x);
  // The same as PushSample for each sample in turn, frames included, under
  // one lock per frame's worth instead of one per sample.
  void PushSamples(std::span<const float> samples);
  void SendAudioSample(float x) { PushSample(x); }
  void SendStereoAudioSample(float left, float right);
  void SendIQSample(float i, float q);
  // Appends count pairs i[offset+k], q[offset+k], interleaved I first,
  // writing a frame each time the block fills. When such a frame fails the
  // remaining pairs are dropped and the call returns.
  void SendIQBlock(std::span<const float> i, std::span<const float> q, std::size_t offset, std::size_t count);

  // Sends the pending samples as a frame and pushes the send buffer to the
  // network. kSessionNotConnected when there is no live connection.
  Status Flush();
  // PushSamples(samples), then Flush(): the same frames, bytes and
  // outcome. With nothing pending and a live connection (a paced run's
  // every block) the frame is written straight from `samples`, without
  // passing through the pending block.
  Status SendSamples(std::span<const float> samples);

  // Live parameter update (NewLiveEditMsg's check first); any thread.
  // kSessionBusy when a frame or flush holds the write lock for longer
  // than control_wait.
  Status UpdateParams(std::vector<LiveEditField> edits);
  // Mode announcement (NewModeAnnouncementMsg's check first).
  Status AnnounceMode(std::string name, std::string description, float bandwidth_hz);

  // A connection is stored and has not been given up.
  bool IsSessionAlive() const;

  // Ends the connection: pending samples are dropped, the telemetry
  // dispatcher closed (no telemetry callback starts after Close; one in
  // progress runs to its end, not waited for), the socket shut down, the
  // reader and the watchdog waited for up to close_wait each (the reader
  // not at all when Close is called on it, from a listener call), then
  // the connection freed. Returns the error of closing the socket;
  // success on a link without a connection. A Connect whose handshake is
  // under way fails with kSessionCancelled; a Close before that (before
  // Connect is called, or while it dials) is only a close and the Connect
  // goes on: a Connect as a whole is cancelled with its stop token.
  Status Close();

  // For tests: whether the connection sends compact frames, and how many
  // samples are pending.
  bool CompactFrames() const;
  std::size_t PendingSamples() const;

 private:
  // One admitted connection and what the threads that serve it share:
  // the reader, the watchdog and the telemetry dispatcher hold it, and
  // never the link (session_link.cpp).
  struct Admitted;

  Status WriteDataFrame();
  // The kind byte and body of one frame of samples, appended to the send
  // buffer (write lock held); nothing of a failed body is left there.
  static Status AppendDataFrame(LinkWire& wire, std::span<const float> samples, bool compact);
  // The admitted connection, unless there is none or it has been given up.
  std::shared_ptr<Admitted> Live() const;
  std::shared_ptr<Admitted> LiveLocked() const REQUIRES(state_mu_);
  Status SendControl(const WireMessage& message);
  void GrowPending(std::size_t need) REQUIRES(state_mu_);  // state lock held
  Status Handshake(LinkWire& wire, ConnectionRole role, const TransmitterConfig& config, SessionEventListener& listener,
                   const std::string& ticket);
  Status AwaitAdmission(LinkWire& wire, SessionEventListener& listener);

  const std::string host_;
  const int port_;
  const SessionLinkTiming timing_;

  mutable Mutex state_mu_;  // guards every field below but write_mu_
  std::string ticket_ GUARDED_BY(state_mu_);
  std::shared_ptr<Admitted> admitted_ GUARDED_BY(state_mu_);
  // A handshake in progress; a Close shuts it down and takes it, which
  // tells the Connect that the link was closed under it.
  std::shared_ptr<LinkWire> handshake_ GUARDED_BY(state_mu_);
  std::jthread reader_ GUARDED_BY(state_mu_);
  std::jthread watchdog_ GUARDED_BY(state_mu_);
  std::vector<float> pending_ GUARDED_BY(state_mu_);  // the block; its size is the block's length
  std::size_t pending_count_ GUARDED_BY(state_mu_) = 0;
  std::vector<float> sending_ GUARDED_BY(write_mu_);  // swapped with pending_ while a frame is encoded
  bool int16_frames_ GUARDED_BY(state_mu_) = false;

  Mutex write_mu_;  // one frame, flush or control message at a time
};

}  // namespace tarvo
