// FakeGameServer: a game server for tests, on loopback, speaking the real
// protocol: the hello preamble, the session answer, then either a
// transmit session (role 2 or 3) or the control connection (role 4).
// Messages go through the project's registries; data frames are decoded
// by hand here, and the preamble, frames and live updates are also kept
// as raw bytes for tests to compare with vectors written out by hand. It
// records everything it receives, with arrival times, and can be scripted
// per connection and steered while it runs. The same server runs
// standalone as tarvo-fake-game-server (main.cpp).
//
//   auto ca = TestCa::Make();
//   UseTransportInThisProcess(FakeTransport::Tls, *ca);        // or Plain
//   auto server = FakeGameServer::Start({.transport = FakeTransport::Tls, .ca = &*ca});
//   FakeScript script;
//   script.session.queue = {{2, 5}, {1, 5}};                     // then accepted
//   script.session.telemetry_period = 20ms;
//   (*server)->SetScript(script);
//   SessionLink link("127.0.0.1", (*server)->Port(), "ticket");
//   ... link.Connect(...) ...
//   auto conn = (*server)->WaitForConnection(0);
//   conn->WaitFor([](const FakeRecord& r) { return r.samples >= 1024; });
//   conn->Kick("operator ended the session");
//
// Session mode: reads the join (TransmitterConfigMsg), sends the scripted
// queue updates and the admission end; then records each data frame
// (decoded samples, raw bytes, arrival time), answers live updates with
// LiveEditAckMsg (every field applied, value echoed) and sends telemetry
// at the scripted period. Control mode: answers each request with its
// downlink message (ControlAnswers, overridable). Anything else received
// is recorded as a decoded message. Steering: Send any downlink message or
// raw bytes, Kick, StopReading / ResumeReading (so the station's sends
// block and its watchdog can trip), Close.
//
// Every accessor is thread-safe; the test thread, the connection's reader
// and its telemetry thread all reach a connection.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "peers/game_server/test_ca.h"
#include "protocol/connection.h"
#include "protocol/hello.h"
#include "protocol/registry.h"
#include "protocol/session_downlink.h"
#include "protocol/session_uplink.h"
#include "reference/session_telemetry.h"
#include "reference/transmitter_config.h"

namespace tarvo::fake {

enum class FakeTransport { Plain, Tls };

// How the fake answers the hello preamble.
enum class AnswerScript {
  Admit,          // session answer, status 0 (FakeScript::answer as given otherwise)
  Refuse,         // session answer with FakeScript::refuse_status and answer.message; a control
                  // connection is served on after it, a session connection is not
  BannerFirst,    // a BannerMsg (FakeScript::banner_text) instead of the answer
  Silence,        // nothing at all; the station's deadline must fire
  UnknownKind,    // a kind byte no registry knows (FakeScript::unknown_kind)
  TruncatedBody,  // kind 30 and half a body, then the stream ends
  WrongKind,      // an AcceptedMsg where the answer belongs
};

// How the admission wait of a session ends, after the queue updates.
enum class AdmissionEnd {
  Accept,          // AcceptedMsg
  Reject,          // RejectedMsg with reject_reason
  TelemetryFirst,  // a TelemetryMsg before any acceptance
  Silence,         // nothing more
};

struct SessionScript {
  std::vector<QueuePositionMsg> queue;          // sent in order
  std::chrono::milliseconds queue_interval{0};  // pause before each update
  AdmissionEnd end = AdmissionEnd::Accept;
  std::string reject_reason = "the frequency is taken";
  // Telemetry after admission; 0 sends none. CounterA counts the records.
  std::chrono::milliseconds telemetry_period{0};
  SessionTelemetry telemetry;
  bool answer_live_edits = true;
  // Record the samples and raw bytes of each frame. Off for benchmarks:
  // counts and times are always kept.
  bool keep_frames = true;
};

// Answers of the control connection: the downlink messages sent for one
// request, in order. The default answers every request of the control
// link with canned content (ControlAnswers below).
using ControlAnswerer = std::function<std::vector<WireMessage>(const WireMessage& request)>;

struct FakeScript {
  AnswerScript answer_script = AnswerScript::Admit;
  SessionAnswerMsg answer;  // sent for Admit (status forced to 0) and Refuse
  uint8_t refuse_status = 3;
  std::string banner_text = "maintenance at noon";
  uint8_t unknown_kind = 200;
  SessionScript session;
  ControlAnswerer control;  // empty: ControlAnswers
  // Pause before each monitor frame after the first of one answer, so a
  // burst reaches the station's newest-only monitor dispatcher whole.
  std::chrono::milliseconds monitor_spacing{0};
};

// The canned answer of each control request: a two-station list, a 4x2
// coverage grid echoing the request's identifier, a health report, a
// burst of `monitor_burst` monitor frames for a monitor start and a
// monitor end for a stop, a one-listing catalog, the fetched entry, and
// successful upload and delete results echoing the identifier.
std::vector<WireMessage> ControlAnswers(const WireMessage& request, int monitor_burst = 10);

struct ReceivedFrame {
  std::chrono::steady_clock::time_point at;  // when its last byte was decoded
  bool compact = false;
  std::size_t count = 0;       // samples (floats) it carried
  std::vector<float> samples;  // restored values (keep_frames)
  Bytes raw;                   // kind byte and body as received (keep_frames)
};

struct FakeRecord {
  Bytes preamble_raw;  // the hello preamble's bytes exactly as received
  std::optional<HelloPreamble> preamble;
  std::optional<TransmitterConfig> config;
  std::vector<ReceivedFrame> frames;
  uint64_t frame_count = 0;
  uint64_t samples = 0;
  uint64_t frame_bytes = 0;
  std::vector<LiveEditMsg> live_edits;
  std::vector<Bytes> live_edits_raw;  // kind byte and body as received
  std::vector<WireMessage> messages;  // every other uplink message, decoded
  bool admitted = false;              // AcceptedMsg sent
  bool peer_ended = false;            // the station ended the stream
  // When the reader ended (the station's end or an error), to order ends
  // across connections.
  std::optional<std::chrono::steady_clock::time_point> ended_at;
  std::optional<Error> ended_by;   // what ended the reader, if anything
  std::optional<Error> tls_error;  // a failed TLS handshake
};

class FakeConnection {
 public:
  FakeConnection(const FakeConnection&) = delete;
  FakeConnection& operator=(const FakeConnection&) = delete;
  ~FakeConnection();

  FakeRecord Snapshot() const;
  // Waits until `pred` holds for the record (checked at every change);
  // false on time-out.
  bool WaitFor(const std::function<bool(const FakeRecord&)>& pred,
               std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

  // Sends a downlink message (kind byte and body) or raw bytes.
  Status Send(const WireMessage& message);
  Status SendRaw(std::span<const uint8_t> bytes);
  Status Kick(std::string reason);

  // The reader stops taking bytes after the message in hand, so the
  // station's sends back up; ResumeReading lets it go on.
  void StopReading();
  void ResumeReading();

  // Ends the connection from the server's side.
  void Close();

 private:
  friend class FakeGameServer;
  class Tap;
  // Takes the accepted socket; `tls` (an SSL_CTX) makes it a TLS server
  // connection, handshaken on the connection's own thread.
  FakeConnection(int fd, void* tls, FakeScript script);
  void Start();
  void Run(std::stop_token stop);
  bool Answer(StreamReader& r, ConnectionRole role);
  void RunSession(std::stop_token stop, StreamReader& r);
  void RunControl(std::stop_token stop, StreamReader& r);
  void TelemetryLoop(std::stop_token stop);
  bool WaitWhilePaused(std::stop_token stop);
  void EndWith(const Error& e);
  void Stop();  // ends the threads
  template <typename F>
  void Update(F&& change);

  int fd_;
  void* tls_;
  Tap* tap_ = nullptr;                  // the reader thread's, while it runs
  std::optional<GameConnection> conn_;  // set once, when ready_
  const FakeScript script_;
  mutable std::mutex mu_;
  mutable std::condition_variable_any changed_;
  FakeRecord record_;
  bool paused_ = false;
  bool ready_ = false;  // conn_ holds the socket (set once)
  bool dead_ = false;   // closed before it was ready
  std::mutex write_mu_;
  std::jthread telemetry_;
  std::jthread reader_;  // last: stopped and joined first
};

struct FakeServerOptions {
  FakeTransport transport = FakeTransport::Plain;
  const TestCa* ca = nullptr;  // required for Tls
  int port = 0;                // 0: a free port
  // Receive buffer of accepted sockets (0: the system's), small to make a
  // stopped reader back up the station's sends quickly.
  int receive_buffer_bytes = 0;
};

// Sets this process's dialer environment for `transport`: plain TCP
// toward 127.0.0.1 under the loopback override, or TLS trusting only
// `ca`. Call it before any thread that dials starts.
void UseTransportInThisProcess(FakeTransport transport, const TestCa& ca);

inline constexpr std::string_view kFakeServerSetup = "fake_server.setup";

class FakeGameServer {
 public:
  // Listens on 127.0.0.1 and accepts until Stop.
  static Result<std::unique_ptr<FakeGameServer>> Start(FakeServerOptions options);
  ~FakeGameServer();  // Stop()

  int Port() const { return port_; }
  static constexpr const char* kHost = "127.0.0.1";

  // The script of every connection accepted from now on.
  void SetScript(FakeScript script);
  // The script of the next connection only (queued scripts go first).
  void QueueScript(FakeScript script);

  // The index-th connection accepted (0 first), waiting for it.
  std::shared_ptr<FakeConnection> WaitForConnection(std::size_t index,
                                                    std::chrono::milliseconds timeout = std::chrono::seconds(10));
  std::size_t ConnectionCount() const;

  // Stops accepting and ends every connection.
  void Stop();

 private:
  FakeGameServer() = default;
  void AcceptLoop(std::stop_token stop);
  FakeScript NextScript();

  FakeServerOptions options_;
  int listen_fd_ = -1;
  int port_ = 0;
  struct SslCtx;
  std::unique_ptr<SslCtx> ssl_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  FakeScript script_;
  std::vector<FakeScript> queued_;
  std::vector<std::shared_ptr<FakeConnection>> connections_;
  std::jthread acceptor_;
};

}  // namespace tarvo::fake
