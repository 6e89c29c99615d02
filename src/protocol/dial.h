// Opening the byte stream to a game server, and sizing a stream's socket
// buffers.
//
//   auto conn = DialGameServer("game.example.net", 7000, 5000);
//   if (!conn) return Fail(conn.error().Wrap("connect session link"));
//
// TLS over TCP is the rule: TLS 1.2 or newer, the server's chain verified
// against the system's trusted roots (OpenSSL's default paths, so
// SSL_CERT_FILE / SSL_CERT_DIR choose other roots) and matched to the
// host name or IP literal; nothing turns the check off. Plain TCP is used
// only toward a loopback IP literal while one of the two variables below
// is non-empty: a development aid for a game server on the same machine.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "protocol/connection.h"

namespace tarvo {

// The development overrides that allow plain TCP toward a loopback literal.
inline constexpr std::string_view kPlainLoopbackServerVar = "TARVO_DEV_PLAIN_LOOPBACK_SERVER";
inline constexpr std::string_view kPlainTransportVar = "TARVO_DEV_PLAIN_TRANSPORT";

inline constexpr std::string_view kDialResolve = "protocol.dial.resolve";
inline constexpr std::string_view kDialConnect = "protocol.dial.connect";
inline constexpr std::string_view kDialTls = "protocol.dial.tls";
// The server's certificate did not verify (untrusted chain, wrong name).
inline constexpr std::string_view kDialCertificate = "protocol.dial.certificate";
inline constexpr std::string_view kDialOption = "protocol.dial.option";
// A dial that runs out of time fails with codes::kTimeout.

// Opens the connection within `timeout_ms` for resolution, connect and (on
// TLS) the handshake together. Every address of the host is tried: those
// of the first address's family one after the other, and those of the
// other family in parallel from 300 ms on (at once if the first family
// runs out). The connection comes with no-delay and keep-alive (15 s idle,
// 15 s between probes) on, and no deadline; a plain one also lingers 1 s
// on close. Errors name the address; nothing is retried and TLS never
// falls back to plain TCP.
Result<GameConnection> DialGameServer(std::string_view host, int port, int timeout_ms);

// Whether one of the two override variables holds a non-empty value; read
// at every call.
bool PlainTransportEnabled();

// True only for an IP literal without a zone that is loopback: an IPv4
// address or IPv4-mapped IPv6 address whose first byte is 127, or ::1.
// Host names ("localhost" too) are never loopback literals.
bool IsLoopbackLiteral(std::string_view host);

// "host:port", or "[host]:port" when the host holds a colon.
std::string JoinHostPort(std::string_view host, int port);

inline constexpr std::string_view kStreamBufferArgument = "protocol.stream_buffer.argument";
inline constexpr int64_t kMinStreamBufferBytes = 65'536;
inline constexpr int64_t kMaxStreamBufferBytes = 8'388'608;

// Half a second of stream (frames/s x bytes/frame x 500 / 1000), held
// within 64 KiB..8 MiB; saturates at 8 MiB for any product too large to
// compute. Either argument 0 or negative is an error.
Result<int64_t> StreamBufferBytes(int64_t frames_per_second, int64_t bytes_per_frame);

}  // namespace tarvo
