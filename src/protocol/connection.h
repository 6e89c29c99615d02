// GameConnection: one byte stream to a game server, TLS or plain TCP, as
// DialGameServer hands it out. It is made for a link with one reader
// thread and one writer thread:
//
//   auto conn = DialGameServer("game.example.net", 7000, 5000);
//   // writer thread                       // reader thread
//   conn->SetWriteDeadline(now + 15s);     ConnectionReader in(*conn);
//   conn->Write(frame);                    StreamReader r(in); r.ReadUint8();
//   // any thread, to end it: Shutdown() wakes both, Close() frees it.
//
// Read and Write may run at the same time on two threads (TLS calls are
// serialised inside, and neither thread waits for the network while it
// holds that lock). Shutdown may be called from any thread at any time and
// makes blocked and later reads and writes fail. Close shuts down, sends
// TLS close_notify when it still can, waits for reads and writes in
// progress to leave and then frees the socket; it is idempotent. Neither
// may be called from inside a Read or Write of the same connection (there
// is no callback through which that could happen).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "protocol/stream_codec.h"

struct ssl_st;

namespace tarvo {

// Failures of an open connection. A passed deadline is codes::kTimeout;
// the peer's orderly end of the stream is kEndOfInput (stream_codec.h).
inline constexpr std::string_view kConnectionClosed = "protocol.conn.closed";
inline constexpr std::string_view kConnectionIo = "protocol.conn.io";

enum class Transport { Plain, Tls };

using SteadyTime = std::chrono::steady_clock::time_point;

class GameConnection {
 public:
  GameConnection();  // holds nothing; every operation fails closed
  GameConnection(GameConnection&&) noexcept;
  GameConnection& operator=(GameConnection&&) noexcept;
  ~GameConnection();  // Close()

  // Takes ownership of a connected TCP socket (and, for TLS, of an SSL
  // object whose handshake is done). The socket is switched to
  // non-blocking mode. Used by the dialer and by tests' own servers.
  static GameConnection AdoptPlain(int fd);
  static GameConnection AdoptTls(int fd, ssl_st* ssl);

  bool Valid() const { return impl_ != nullptr; }
  Transport Kind() const;
  bool IsTls() const { return Kind() == Transport::Tls; }

  // Between 1 and out.size() bytes; kEndOfInput when the peer has ended the
  // stream; codes::kTimeout when the read deadline passes first.
  Result<std::size_t> Read(std::span<uint8_t> out);
  // All of `bytes`, or an error (codes::kTimeout at the write deadline;
  // part of the bytes may have been sent then).
  Status Write(std::span<const uint8_t> bytes);

  // Absolute deadlines; nullopt means none. They apply to reads and writes
  // in progress as well as to later ones: within 200 ms to a wait that had
  // a deadline, within 10 s to one that had none (a waiting reader costs no
  // wake-ups).
  void SetReadDeadline(std::optional<SteadyTime> at);
  void SetWriteDeadline(std::optional<SteadyTime> at);

  // Socket options, on the TCP socket under TLS as well.
  Status SetNoDelay(bool on);
  // Keep-alive with `idle` before the first probe and `interval` between
  // probes; the connection counts as dead after kKeepAliveProbes probes.
  Status SetKeepAlive(std::chrono::seconds idle, std::chrono::seconds interval);
  Status SetLinger(std::chrono::seconds linger);
  // Receive and send buffer sizes of the socket.
  Status SetBufferBytes(int bytes);

  // Ends both directions now: blocked reads and writes return
  // kConnectionClosed. Safe from any thread.
  void Shutdown();
  // Shutdown, then free everything once no read or write is in progress.
  // Returns the error of closing the socket, if any.
  Status Close();

  // "host:port" of the peer as connected, for messages.
  std::string PeerText() const;

  static constexpr int kKeepAliveProbes = 4;

 private:
  struct Impl;
  explicit GameConnection(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Buffered ByteSource over a connection, for the link's reader thread.
class ConnectionReader final : public ByteSource {
 public:
  explicit ConnectionReader(GameConnection& conn, std::size_t buffer_bytes = 64 * 1024);
  Result<std::size_t> Read(std::span<uint8_t> out) override;
  // Lends from the bytes already received; never reads the connection.
  std::span<const uint8_t> Borrow(std::size_t n) override;
  // Bytes received but not yet handed out.
  std::size_t Buffered() const { return end_ - pos_; }

 private:
  GameConnection& conn_;
  Bytes buf_;
  std::size_t pos_ = 0, end_ = 0;
};

// Buffered ByteSink over a connection: Write collects, Flush sends what
// was collected. Used under the link's write lock.
class ConnectionWriter final : public ByteSink {
 public:
  explicit ConnectionWriter(GameConnection& conn) : conn_(conn) {}
  Status Write(std::span<const uint8_t> bytes) override;
  Status Flush();
  std::size_t Pending() const { return pending_.size(); }
  // Drops what was collected and not yet sent.
  void Discard() { pending_.clear(); }

 private:
  GameConnection& conn_;
  Bytes pending_;
};

}  // namespace tarvo
