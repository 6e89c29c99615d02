// The fake game server: a loopback listener, one thread per connection
// that runs its script, and a telemetry thread per admitted session.
#include "peers/game_server/fake_game_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "protocol/catalog_downlink.h"
#include "protocol/control_requests.h"
#include "protocol/dial.h"
#include "protocol/health_downlink.h"
#include "protocol/tls_socket.h"
#include "protocol/world_downlink.h"

namespace tarvo::fake {
namespace {

using Clock = std::chrono::steady_clock;

// Falls back to a fixed word when OpenSSL has no text to give, so messages built as "load server
// certificate: " plus this never end in a bare colon.
std::string SslErrors() {
  std::string out = OpenSslErrorText();
  return out.empty() ? std::string("failed") : out;
}

// Everything it hands out is also appended to `capture` while capturing,
// so the fake can keep bytes exactly as they arrived.
}  // namespace

// Sits above the buffering reader, so a capture holds the bytes handed on to the parser and not
// those read ahead from the socket.
class FakeConnection::Tap final : public ByteSource {
 public:
  explicit Tap(ByteSource& inner) : inner_(inner) {}
  Result<std::size_t> Read(std::span<uint8_t> out) override {
    auto n = inner_.Read(out);
    // A short read adds only the n bytes delivered, and a failed one adds nothing.
    if (n && capture_) capture_->insert(capture_->end(), out.begin(), out.begin() + long(*n));
    return n;
  }
  // Null ends the capture. The target must outlive it, and there is no lock, so only the reader
  // thread may switch it.
  void Capture(Bytes* into) { capture_ = into; }

 private:
  ByteSource& inner_;
  Bytes* capture_ = nullptr;
};

namespace {

// Data frames are decoded here by hand rather than through the codec, so
// a fault in the station's encoder cannot be cancelled out by the same
// fault in a shared decoder.
Status ReadDataFrame(StreamReader& r, ReceivedFrame& f, bool keep) {
  // The caller has already taken the kind byte. Next comes a signed big-endian count whose sign
  // picks the layout: 4 means four 4-byte floats, while FF FF FF FC is -4 and means a 4-byte scale
  // followed by four 2-byte integers.
  uint8_t count_bytes[4];
  if (auto st = r.ReadExactly(count_bytes); !st) return st;
  if (keep) f.raw.insert(f.raw.end(), count_bytes, count_bytes + 4);
  // Held in 64 bits so that the negation further down is defined even for the lowest 32-bit value,
  // which then meets the limit check as 2147483648.
  int64_t n = int32_t(LoadBigEndian32(count_bytes));
  if (n >= 0) {
    // Checked before the body is allocated, so a bad count from the peer cannot size the buffer.
    if (n > kMaxBlockSamples) return Fail(kSampleCountInvalid, fmt::format("plain frame of {} samples", n));
    f.compact = false;
    f.count = std::size_t(n);
    Bytes body(std::size_t(n) * 4);
    // The body is read even when nothing is kept; otherwise the next kind byte would be taken from
    // the middle of this frame.
    if (auto st = r.ReadExactly(body); !st) return st;
    if (keep) {
      f.samples.resize(f.count);
      for (std::size_t k = 0; k < f.count; ++k) {
        uint32_t bits = LoadBigEndian32(&body[4 * k]);
        // Copies the bit pattern; an assignment would convert the integer's value to a float
        // instead.
        std::memcpy(&f.samples[k], &bits, 4);
      }
      f.raw.insert(f.raw.end(), body.begin(), body.end());
    }
    return {};
  }
  n = -n;
  if (n > kMaxBlockSamples || n % 2 != 0)
    return Fail(kCompactCountInvalid, fmt::format("compact frame of {} samples", n));
  uint8_t scale_bytes[4];
  if (auto st = r.ReadExactly(scale_bytes); !st) return st;
  uint32_t sbits = LoadBigEndian32(scale_bytes);
  float scale;
  std::memcpy(&scale, &sbits, 4);
  // NaN, infinity and negative scales are refused. Zero passes and restores every sample to zero.
  if (!std::isfinite(scale) || scale < 0) return Fail(kCompactScaleInvalid, fmt::format("compact scale {}", scale));
  f.compact = true;
  f.count = std::size_t(n);
  Bytes body(std::size_t(n) * 2);
  if (auto st = r.ReadExactly(body); !st) return st;
  if (keep) {
    f.samples.resize(f.count);
    for (std::size_t k = 0; k < f.count; ++k) {
      // The cast brings the sign back: 0x8001 is read as 32769 and becomes -32767.
      auto q = int16_t(LoadBigEndian16(&body[2 * k]));
      // Full scale is 32767, so with a scale of 0.5 the integer 32767 restores to 0.5. The product
      // is formed in double and rounded to float at the end.
      f.samples[k] = float(double(q) * (double(scale) / 32767.0));
    }
    // The count went into raw above and the kind byte in the caller, so raw ends up in wire order:
    // kind, count, scale, body.
    f.raw.insert(f.raw.end(), scale_bytes, scale_bytes + 4);
    f.raw.insert(f.raw.end(), body.begin(), body.end());
  }
  return {};
}

// Bytes are returned even when the write fails, so the caller must look at `st` before using them.
Bytes Encode(const WireMessage& m, Status& st) {
  Bytes out;
  VectorSink sink(out);
  st = DownlinkRegistry().Write(sink, m);
  return out;
}

}  // namespace

// ---- canned control answers ------------------------------------------------

std::vector<WireMessage> ControlAnswers(const WireMessage& request, int monitor_burst) {
  // Stays empty for a request that matches no branch, and the control loop then sends nothing
  // back.
  std::vector<WireMessage> out;
  if (request.Is<StationListRequestMsg>()) {
    StationListMsg list;
    list.stations.push_back({"st-1", "N0CALL", true, 7.1e6f, "USB", 100, 51.5, -0.1, "", 0});
    list.stations.push_back({"st-2", "DL1ABC", false, 14.2e6f, "CW", 5, 48.1, 11.6, "x", 1});
    out.emplace_back(std::move(list));
  } else if (const auto* cov = request.As<CoverageMapRequestMsg>()) {
    CoverageMsg m;
    m.RequestID = cov->requestId;
    m.Available = true;
    m.Note = "model";
    m.Width = 4;
    m.Height = 2;
    // One value for each of the 4 x 2 cells, rising from -100 to -93, so a test can tell the cells
    // apart.
    for (int k = 0; k < 8; ++k) m.ReceivedPowerDbm.push_back(-100.0f + float(k));
    out.emplace_back(std::move(m));
  } else if (request.Is<HealthRequestMsg>()) {
    HealthReportMsg h;
    h.Status = "running";
    h.UptimeMillis = 3'600'000;
    h.ConnectedClients = 3;
    TransmitterHealthRow t;
    t.Callsign = "N0CALL";
    t.Modulation = "USB";
    t.FrequencyHz = 7.1e6f;
    h.Transmitters.push_back(t);
    ReceiverHealthRow rx;
    rx.Callsign = "RX1";
    rx.CenterFrequencyHz = 7.0e6f;
    h.Receivers.push_back(rx);
    out.emplace_back(std::move(h));
  } else if (const auto* start = request.As<MonitorStartMsg>()) {
    // Each frame carries its index, for example {3, -3} for the fourth, which lets a test see
    // order and gaps. A burst of zero or less sends no frame.
    for (int k = 0; k < monitor_burst; ++k) {
      MonitorFrameMsg f;
      f.StationUUID = start->stationUuid;
      f.SampleRate = 48'000;
      f.IQ = {float(k), -float(k)};
      out.emplace_back(std::move(f));
    }
  } else if (const auto* stop = request.As<MonitorStopMsg>()) {
    out.emplace_back(MonitorEndMsg{stop->stationUuid, "stopped"});
  } else if (request.Is<CatalogListRequestMsg>()) {
    CatalogListMsg list;
    // The listing is built through the project's own validation; if that refuses it, the answer is
    // still sent, with an empty list.
    auto listing = ValidateCatalogListing(41, "preset", "Warm SSB", "a preset", "N0CALL", 1, 120, {}, {"voice"}, "", "",
                                          {}, 1, 1'700'000'000'000);
    if (listing) list.listings.push_back(std::move(*listing));
    out.emplace_back(std::move(list));
  } else if (const auto* fetch = request.As<CatalogFetchMsg>()) {
    CatalogEntryMsg e;
    e.EntryID = fetch->entryId;
    // Any identifier is reported as found, with the same canned content.
    e.found = true;
    e.Name = "Warm SSB";
    e.Kind = "preset";
    e.Revision = 2;
    e.Files.push_back({"preset.json", "{}"});
    out.emplace_back(std::move(e));
  } else if (request.Is<CatalogUploadMsg>()) {
    out.emplace_back(CatalogUploadResultMsg{{true, "uploaded", 77}});
  } else if (const auto* del = request.As<CatalogDeleteMsg>()) {
    out.emplace_back(CatalogDeleteResultMsg{{true, "deleted", del->entryId}});
  }
  return out;
}

// ---- one connection ----------------------------------------------------------

FakeConnection::FakeConnection(int fd, void* tls, FakeScript script) : fd_(fd), tls_(tls), script_(std::move(script)) {}

// The thread holds a bare `this`, so the object has to outlive it; Stop, which the destructor also
// calls, joins it.
void FakeConnection::Start() {
  reader_ = std::jthread([this](std::stop_token stop) { Run(stop); });
}

// Both threads are joined before the connection is closed, so neither can still be using it. conn_
// is empty when the handshake never completed.
FakeConnection::~FakeConnection() {
  Stop();
  if (conn_) IgnoreError(conn_->Close(), "teardown: the test checks what it needs before");
}

// The order matters. The stop request wakes a reader that is paused or between queue updates, and
// Close ends the connection under one that is reading. The reader is joined before telemetry_ is
// touched because the reader is the thread that assigns it. A second call finds nothing left to
// join.
void FakeConnection::Stop() {
  reader_.request_stop();
  Close();
  if (reader_.joinable()) reader_.join();
  telemetry_.request_stop();
  if (telemetry_.joinable()) telemetry_.join();
}

// `change` runs with mu_ held, so it must not call anything that locks mu_, such as Snapshot or
// Send. All kinds of waiter share changed_, hence notify_all.
template <typename F>
void FakeConnection::Update(F&& change) {
  {
    std::lock_guard lock(mu_);
    change(record_);
  }
  changed_.notify_all();
}

// Copies the whole record under the lock; with frames kept, the cost grows with the samples
// received so far.
FakeRecord FakeConnection::Snapshot() const {
  std::lock_guard lock(mu_);
  return record_;
}

// The predicate is tested before the first wait, so a condition that already holds returns at
// once. It runs with mu_ held and must use only the record passed to it, not call back into the
// connection.
bool FakeConnection::WaitFor(const std::function<bool(const FakeRecord&)>& pred,
                             std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  return changed_.wait_for(lock, timeout, [&] { return pred(record_); });
}

// Waits for the handshake to be decided, then writes under write_mu_, which keeps messages from
// the reader, telemetry and test threads from mixing on the wire. mu_ is released before the
// write, so a write that blocks does not hold up recording or Snapshot.
Status FakeConnection::SendRaw(std::span<const uint8_t> bytes) {
  {
    // A test may steer a connection still in its TLS handshake.
    std::unique_lock lock(mu_);
    changed_.wait_for(lock, std::chrono::seconds(10), [&] { return ready_ || dead_; });
    // Covers both a connection that died during the handshake and one still undecided after ten
    // seconds.
    if (!ready_) return Fail(kConnectionClosed, "fake connection is not open");
  }
  std::lock_guard lock(write_mu_);
  return conn_->Write(bytes);
}

// The message is encoded completely first, so an encoding error puts no partial frame on the wire.
Status FakeConnection::Send(const WireMessage& message) {
  Status st;
  Bytes frame = Encode(message, st);
  if (!st) return st;
  return SendRaw(frame);
}

Status FakeConnection::Kick(std::string reason) { return Send(WireMessage(KickMsg{std::move(reason)})); }

// No notification is needed: setting the flag cannot satisfy a waiter, and the reader looks at it
// between messages.
void FakeConnection::StopReading() {
  std::lock_guard lock(mu_);
  paused_ = true;
}

void FakeConnection::ResumeReading() {
  {
    std::lock_guard lock(mu_);
    paused_ = false;
  }
  changed_.notify_all();
}

// Until ready_ is set there is no conn_, so the raw socket is shut down, which makes a running
// SSL_accept fail. The descriptor is not closed here: Run still uses its number and closes it
// itself.
void FakeConnection::Close() {
  {
    std::lock_guard lock(mu_);
    if (!ready_) {
      // Still in the TLS handshake: end it on the raw socket.
      if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
      dead_ = true;
      changed_.notify_all();
      return;
    }
  }
  // ready_ is never reset and conn_ is never replaced, so this can run without mu_.
  conn_->Shutdown();
}

// The stop token ends the wait too, so a paused reader can still be joined. The result is false
// after a stop request even when reading is not paused.
bool FakeConnection::WaitWhilePaused(std::stop_token stop) {
  std::unique_lock lock(mu_);
  changed_.wait(lock, stop, [&] { return !paused_; });
  return !stop.stop_requested();
}

// The first end time is kept. A plain end of input is recorded as the peer ending the stream, and
// any other error is stored in ended_by.
void FakeConnection::EndWith(const Error& e) {
  Update([&](FakeRecord& r) {
    if (!r.ended_at) r.ended_at = Clock::now();
    if (e.code == kEndOfInput)
      r.peer_ended = true;
    else
      r.ended_by = e;
  });
}

void FakeConnection::Run(std::stop_token stop) {
  // The handshake works on a copy of the descriptor without holding mu_, so Close can take the
  // lock and interrupt it.
  int fd;
  {
    std::lock_guard lock(mu_);
    fd = fd_;
  }
  SSL* ssl = nullptr;
  if (tls_) {
    // The handshake runs blocking, bounded by socket time-outs, before
    // the connection goes non-blocking.
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    ssl = SSL_new(static_cast<SSL_CTX*>(tls_));
    // Writes without SIGPIPE, as the station's own connections do.
    if (!AttachSocketBio(ssl, fd)) {
      SSL_free(ssl);
      ssl = nullptr;
    }
    // Clears what earlier calls left in this thread's OpenSSL error queue, so the text reported
    // below belongs to this SSL_accept.
    ERR_clear_error();
    if (!ssl || SSL_accept(ssl) != 1) {
      std::string why = SslErrors();
      if (ssl) SSL_free(ssl);
      // Closing the socket and clearing fd_ happen under one lock; otherwise Close could shut down
      // a descriptor number the system had already reused. The notification also releases a
      // SendRaw waiting for the handshake.
      Update([&](FakeRecord& r) {
        ::close(fd_);
        fd_ = -1;
        dead_ = true;
        r.tls_error = Error("fake_server.tls", "TLS handshake: " + why);
      });
      return;
    }
    // A zero time-out means none, which removes the five-second limits set for the handshake.
    timeval none{0, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &none, sizeof none);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &none, sizeof none);
  }
  {
    // Testing dead_ and publishing conn_ under one lock leaves Close two cases: it marks the
    // connection dead before this point, or it finds conn_ ready.
    std::lock_guard lock(mu_);
    if (dead_) {  // closed during the handshake
      if (ssl) SSL_free(ssl);
      ::close(fd_);
      fd_ = -1;
      return;
    }
    conn_.emplace(ssl ? GameConnection::AdoptTls(fd, ssl) : GameConnection::AdoptPlain(fd));
    fd_ = -1;  // conn_ owns it now
    ready_ = true;
  }
  changed_.notify_all();
  if (stop.stop_requested()) return;

  // Bytes pass from the connection through a 16 KiB buffer and the tap to the stream reader. All
  // of these live on this stack frame, so tap_ is valid only until Run returns.
  ConnectionReader buffered(*conn_, 16 * 1024);
  Tap tap(buffered);
  tap_ = &tap;
  StreamReader r(tap);

  Bytes raw;
  tap.Capture(&raw);
  auto hello = HelloPreamble::Read(r);
  tap.Capture(nullptr);
  if (!hello) {
    EndWith(hello.error());
    return;
  }
  // Recorded before any answer is sent, so a test can wait for the preamble even when the script
  // stays silent.
  Update([&](FakeRecord& rec) {
    rec.preamble_raw = raw;
    rec.preamble = *hello;
  });
  if (!Answer(r, hello->role)) return;
  if (hello->role == ConnectionRole::Control)
    RunControl(stop, r);
  else
    RunSession(stop, r);
}

// The first frame of the server. False when the script ends here.
bool FakeConnection::Answer(StreamReader& r, ConnectionRole role) {
  // Discards what it reads without recording it, and leaves only on a failed read, whose error
  // becomes the recorded end.
  auto drain = [&] {
    // Keep reading so the station's end of the stream is noticed.
    for (;;) {
      auto n = r.ReadRaw(1);
      if (!n) {
        EndWith(n.error());
        return;
      }
    }
  };
  switch (script_.answer_script) {
    case AnswerScript::Admit: {
      SessionAnswerMsg a = script_.answer;
      a.status = 0;
      IgnoreError(Send(WireMessage(std::move(a))),
                  "the fake plays its script; a peer that hung up is the test's to notice");
      return true;
    }
    case AnswerScript::Refuse: {
      SessionAnswerMsg a = script_.answer;
      a.status = script_.refuse_status;
      IgnoreError(Send(WireMessage(std::move(a))),
                  "the fake plays its script; a peer that hung up is the test's to notice");
      // The status speaks to session links; a control link that opens
      // anyway gets its answers.
      if (role == ConnectionRole::Control) return true;
      drain();
      return false;
    }
    case AnswerScript::BannerFirst:
      IgnoreError(Send(WireMessage(BannerMsg{2, script_.banner_text, 1'900'000'000'000})),
                  "the fake plays its script; a peer that hung up is the test's to notice");
      drain();
      return false;
    case AnswerScript::Silence:
      drain();
      return false;
    case AnswerScript::UnknownKind: {
      uint8_t b = script_.unknown_kind;
      // Sent raw, past the encoder, since no message type stands behind this byte.
      IgnoreError(SendRaw(std::span<const uint8_t>(&b, 1)),
                  "the fake plays its script; a peer that hung up is the test's to notice");
      drain();
      return false;
    }
    case AnswerScript::TruncatedBody: {
      // Kind 30, status 0, then a message text promising 5 bytes of which
      // 2 arrive.
      const uint8_t cut[] = {30, 0x00, 0x00, 0x05, 'o', 'k'};
      IgnoreError(SendRaw(cut), "the fake plays its script; a peer that hung up is the test's to notice");
      // This path does not go through EndWith, so ended_at stays unset and a test cannot wait for
      // it here.
      conn_->Shutdown();
      return false;
    }
    case AnswerScript::WrongKind:
      IgnoreError(Send(WireMessage(AcceptedMsg{})),
                  "the fake plays its script; a peer that hung up is the test's to notice");
      drain();
      return false;
  }
  return false;
}

void FakeConnection::RunSession(std::stop_token stop, StreamReader& r) {
  const SessionScript& s = script_.session;
  // The first message is taken as the join whatever its kind. One that is not a transmitter
  // configuration goes to messages, and the script carries on.
  auto kind = r.ReadUint8();
  if (!kind) return EndWith(kind.error());
  auto join = UplinkRegistry().ReadBody(r, *kind);
  if (!join) return EndWith(join.error());
  if (const auto* cfg = join->As<TransmitterConfigMsg>()) {
    Update([&](FakeRecord& rec) { rec.config = cfg->config; });
  } else {
    Update([&](FakeRecord& rec) { rec.messages.push_back(*join); });
  }

  for (const auto& q : s.queue) {
    if (s.queue_interval.count() > 0) {
      std::unique_lock lock(mu_);
      // The predicate is never true, so record updates that notify changed_ cannot cut the pause
      // short; only the interval or a stop ends it. An interval of 20 ms puts two updates at about
      // 20 and 40 ms.
      changed_.wait_for(lock, stop, s.queue_interval, [] { return false; });
      if (stop.stop_requested()) return;
    }
    if (!Send(WireMessage(q))) return;
  }
  // No ending leaves the function by itself: after a rejection or silence the loop below still
  // records what the station sends.
  switch (s.end) {
    case AdmissionEnd::Accept:
      if (!Send(WireMessage(AcceptedMsg{}))) return;
      // Set only after the send succeeds, so the station may act on the acceptance slightly before
      // the record shows it; tests should use WaitFor.
      Update([](FakeRecord& rec) { rec.admitted = true; });
      break;
    case AdmissionEnd::Reject:
      IgnoreError(Send(WireMessage(RejectedMsg{s.reject_reason})),
                  "the fake plays its script; a peer that hung up is the test's to notice");
      break;
    case AdmissionEnd::TelemetryFirst:
      IgnoreError(Send(WireMessage(TelemetryMsg{s.telemetry})),
                  "the fake plays its script; a peer that hung up is the test's to notice");
      break;
    case AdmissionEnd::Silence:
      break;
  }
  // Started after the acceptance has been written, so no periodic record can precede it.
  if (s.end == AdmissionEnd::Accept && s.telemetry_period.count() > 0)
    telemetry_ = std::jthread([this](std::stop_token st) { TelemetryLoop(st); });

  for (;;) {
    // Checked before each kind byte. A reader already waiting in the read below when StopReading
    // is called still takes one more message.
    if (!WaitWhilePaused(stop)) return;
    auto k = r.ReadUint8();
    if (!k) return EndWith(k.error());
    if (*k == kIqBlockKind) {
      ReceivedFrame f;
      if (s.keep_frames) f.raw.push_back(*k);
      if (auto st = ReadDataFrame(r, f, s.keep_frames); !st) return EndWith(st.error());
      // Taken before Update, so waiting for the lock does not distort the arrival time.
      f.at = Clock::now();
      Update([&](FakeRecord& rec) {
        rec.frame_count++;
        rec.samples += f.count;
        // Five bytes are the kind and the count. For 1024 samples a plain frame adds 4096, giving
        // 4101, and a compact one adds 4 + 2048, giving 2057.
        rec.frame_bytes += 5 + (f.compact ? 4 + 2 * f.count : 4 * f.count);
        // The move comes last because the lines above still read f.
        if (s.keep_frames) rec.frames.push_back(std::move(f));
      });
      continue;
    }
    // The kind byte was read before the capture began, so it is put in by hand.
    Bytes raw{*k};
    tap_->Capture(&raw);
    auto msg = UplinkRegistry().ReadBody(r, *k);
    // Ended before the result is checked, so the tap never keeps a pointer to this iteration's
    // buffer on any path.
    tap_->Capture(nullptr);
    if (!msg) return EndWith(msg.error());
    if (const auto* edit = msg->As<LiveEditMsg>()) {
      // The message and its bytes are added in one update, so equal indexes in the two lists
      // belong together. This precedes the acknowledgement, so a test that has seen the reply
      // finds the edit recorded.
      Update([&](FakeRecord& rec) {
        rec.live_edits.push_back(*edit);
        rec.live_edits_raw.push_back(std::move(raw));
      });
      if (s.answer_live_edits) {
        LiveEditAckMsg ack;
        for (const auto& e : edit->edits) ack.results.push_back({e.ID, true, e.Value});
        IgnoreError(Send(WireMessage(std::move(ack))),
                    "the fake plays its script; a peer that hung up is the test's to notice");
      }
      continue;
    }
    Update([&](FakeRecord& rec) { rec.messages.push_back(*msg); });
  }
}

void FakeConnection::TelemetryLoop(std::stop_token stop) {
  // A private copy, since the script is const. The counter is raised before each send, so the
  // first record carries the scripted CounterA plus one, a full period after the start.
  SessionTelemetry t = script_.session.telemetry;
  for (;;) {
    {
      std::unique_lock lock(mu_);
      changed_.wait_for(lock, stop, script_.session.telemetry_period, [] { return false; });
    }
    if (stop.stop_requested()) return;
    t.CounterA++;
    if (!Send(WireMessage(TelemetryMsg{t}))) return;
  }
}

// Strictly one request at a time: every answer is sent before the next request is read. A failed
// send ends the loop without recording an end.
void FakeConnection::RunControl(std::stop_token stop, StreamReader& r) {
  for (;;) {
    if (!WaitWhilePaused(stop)) return;
    auto k = r.ReadUint8();
    if (!k) return EndWith(k.error());
    auto msg = UplinkRegistry().ReadBody(r, *k);
    if (!msg) return EndWith(msg.error());
    Update([&](FakeRecord& rec) { rec.messages.push_back(*msg); });
    // A scripted answerer replaces the canned answers entirely. It runs on the reader thread
    // without mu_ held.
    auto answers = script_.control ? script_.control(*msg) : ControlAnswers(*msg);
    bool frame_sent = false;
    for (const auto& a : answers) {
      if (a.Is<MonitorFrameMsg>()) {
        // The first frame goes out at once, so ten frames spaced 5 ms apart take nine pauses,
        // about 45 ms.
        if (frame_sent && script_.monitor_spacing.count() > 0) std::this_thread::sleep_for(script_.monitor_spacing);
        frame_sent = true;
      }
      if (!Send(a)) return;
    }
  }
}

// ---- the listener ----------------------------------------------------------

struct FakeGameServer::SslCtx {
  // Connections hold this context as a plain pointer until their handshake, so it must outlive
  // their reader threads; the server's destructor calls Stop, which joins them, before members are
  // destroyed.
  SSL_CTX* ctx = nullptr;
  ~SslCtx() {
    if (ctx) SSL_CTX_free(ctx);
  }
};

namespace {

Status LoadPem(SSL_CTX* ctx, const TestCa& ca) {
  BIO* cb = BIO_new_mem_buf(ca.ServerCertPem().data(), int(ca.ServerCertPem().size()));
  X509* cert = PEM_read_bio_X509(cb, nullptr, nullptr, nullptr);
  BIO_free(cb);
  BIO* kb = BIO_new_mem_buf(ca.ServerKeyPem().data(), int(ca.ServerKeyPem().size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(kb, nullptr, nullptr, nullptr);
  BIO_free(kb);
  // The certificate goes in first, so that loading the key also checks that the two match. The
  // context takes its own references, which is why both local ones are freed below whatever the
  // outcome.
  bool ok = cert && key && SSL_CTX_use_certificate(ctx, cert) == 1 && SSL_CTX_use_PrivateKey(ctx, key) == 1;
  X509_free(cert);
  EVP_PKEY_free(key);
  if (!ok) return Fail(kFakeServerSetup, "load server certificate: " + SslErrors());
  return {};
}

}  // namespace

Result<std::unique_ptr<FakeGameServer>> FakeGameServer::Start(FakeServerOptions options) {
  // Created first so that an early return cleans up through the destructor, which copes with an
  // acceptor that never started and a listen_fd_ of -1.
  std::unique_ptr<FakeGameServer> s(new FakeGameServer());
  s->options_ = options;
  if (options.transport == FakeTransport::Tls) {
    if (!options.ca) return Fail(kFakeServerSetup, "a TLS fake server needs a test CA");
    s->ssl_ = std::make_unique<SslCtx>();
    s->ssl_->ctx = SSL_CTX_new(TLS_server_method());
    if (!s->ssl_->ctx) return Fail(kFakeServerSetup, "new TLS context: " + SslErrors());
    SSL_CTX_set_min_proto_version(s->ssl_->ctx, TLS1_2_VERSION);
    if (auto st = LoadPem(s->ssl_->ctx, *options.ca); !st) return Fail(std::move(st.error()));
  }
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Fail(kFakeServerSetup, fmt::format("socket: {}", std::strerror(errno)));
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // Set on the listening socket before listen, because accepted sockets inherit the size and TCP
  // settles its window scaling during connection set-up.
  if (options.receive_buffer_bytes > 0)
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &options.receive_buffer_bytes, sizeof(int));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(uint16_t(options.port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0) {
    // Saved because close may overwrite errno before the message is built.
    int e = errno;
    ::close(fd);
    return Fail(kFakeServerSetup, fmt::format("listen on 127.0.0.1:{}: {}", options.port, std::strerror(e)));
  }
  // With port 0 the system picks one, so the real number is read back from the socket.
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  // The descriptor and port are stored before the acceptor starts, so they can be read without a
  // lock. The thread uses the heap object's address, which stays the same when the unique_ptr is
  // moved to the caller.
  s->listen_fd_ = fd;
  s->port_ = ntohs(addr.sin_port);
  FakeGameServer* self = s.get();
  s->acceptor_ = std::jthread([self](std::stop_token stop) { self->AcceptLoop(stop); });
  return s;
}

FakeGameServer::~FakeGameServer() { Stop(); }

// Connections already accepted keep the copy they were given.
void FakeGameServer::SetScript(FakeScript script) {
  std::lock_guard lock(mu_);
  script_ = std::move(script);
}

void FakeGameServer::QueueScript(FakeScript script) {
  std::lock_guard lock(mu_);
  queued_.push_back(std::move(script));
}

// Queued scripts are used up in the order they were added; the standing script is copied and stays
// for later connections.
FakeScript FakeGameServer::NextScript() {
  std::lock_guard lock(mu_);
  if (!queued_.empty()) {
    FakeScript s = std::move(queued_.front());
    queued_.erase(queued_.begin());
    return s;
  }
  return script_;
}

void FakeGameServer::AcceptLoop(std::stop_token stop) {
  while (!stop.stop_requested()) {
    pollfd p{listen_fd_, POLLIN, 0};
    // The 100 ms limit lets the loop notice a stop request without a connection arriving. A
    // time-out and a failed poll are treated alike: go round again.
    int r = ::poll(&p, 1, 100);
    if (r <= 0) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // The constructor is private, so make_shared could not call it. One script is taken per
    // accepted socket, so a connection whose TLS handshake later fails has still used up a queued
    // one.
    std::shared_ptr<FakeConnection> c(
        new FakeConnection(fd, ssl_ ? static_cast<void*>(ssl_->ctx) : nullptr, NextScript()));
    c->Start();
    {
      std::lock_guard lock(mu_);
      connections_.push_back(c);
    }
    cv_.notify_all();
  }
}

// Returns null on time-out. The connection returned may still be in its TLS handshake.
std::shared_ptr<FakeConnection> FakeGameServer::WaitForConnection(std::size_t index,
                                                                  std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  if (!cv_.wait_for(lock, timeout, [&] { return connections_.size() > index; })) return nullptr;
  return connections_[index];
}

// Connections that have ended still count, since they stay in the list until Stop empties it.
std::size_t FakeGameServer::ConnectionCount() const {
  std::lock_guard lock(mu_);
  return connections_.size();
}

// The acceptor is joined first, so nothing can be added after the swap and no one still polls the
// listening socket when it is closed. The list is swapped out so that joining the connections'
// threads happens without mu_. A second call finds an empty list and no socket.
void FakeGameServer::Stop() {
  acceptor_.request_stop();
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<std::shared_ptr<FakeConnection>> conns;
  {
    std::lock_guard lock(mu_);
    conns.swap(connections_);
  }
  // Each connection's threads end here, even if a test still holds it.
  for (auto& c : conns) c->Stop();
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    listen_fd_ = -1;
  }
}

void UseTransportInThisProcess(FakeTransport transport, const TestCa& ca) {
  // Plain leaves `ca` unused. The TLS branch removes both plain-text variables, so a choice made
  // earlier in the same process does not linger.
  if (transport == FakeTransport::Plain) {
    ::setenv(std::string(kPlainLoopbackServerVar).c_str(), "1", 1);
  } else {
    ::unsetenv(std::string(kPlainLoopbackServerVar).c_str());
    ::unsetenv(std::string(kPlainTransportVar).c_str());
    ca.TrustInThisProcess();
  }
}

}  // namespace tarvo::fake
