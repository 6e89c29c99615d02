// Receives IQ samples that a local program (a GNU Radio flow graph, say)
// streams to a TCP port on the loopback address.
//
//   auto server = StartIqTcpServer(5555, 48000);
//   server->DiscardBufferedSamples();          // once, after admission
//   std::vector<float> i(1024), q(1024);
//   for (;;) {
//     IqRead r = server->ReadIQ(i, q, 1024);   // returns within ~250 ms
//     if (r.error) break;                      // closed or a wrong call
//     Relay(i.data(), q.data(), r.pairs);      // 0 pairs: nothing now
//   }
//
// The stream on the port is raw pairs of 32-bit little-endian floats (I,
// then Q), with no header and nothing sent back. One client is read at a
// time; a second one waits in the listen queue and takes over once the
// first has been silent for a whole read wait. Connections are accepted
// only inside ReadIQ and DiscardBufferedSamples. Values are relayed as
// they arrive: no scaling, no range check, NaN and infinities included.
//
// ReadIQ and DiscardBufferedSamples belong to one thread; Close may come
// from any thread and ends a wait in progress.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/log_sink.h"
#include "base/thread_annotations.h"
#include "base/unique_fd.h"

namespace tarvo {

inline constexpr std::string_view kIqPortOutOfRange = "iq.port_out_of_range";
inline constexpr std::string_view kIqListenFailed = "iq.listen_failed";
inline constexpr std::string_view kIqArraysTooShort = "iq.arrays_too_short";
inline constexpr std::string_view kIqClosed = "iq.closed";
inline constexpr std::string_view kIqAlreadyClosed = "iq.already_closed";

// The waits of the receiver; tests shorten them.
struct IqTimings {
  std::chrono::milliseconds acceptWait{250};    // for a client to connect
  std::chrono::milliseconds readWait{250};      // for data on one read
  std::chrono::milliseconds takeoverWait{1};    // for a further, pending client
  std::chrono::milliseconds discardBudget{50};  // the whole discard
  std::chrono::milliseconds discardReadWait{20};
};

// The client socket's receive buffer: a quarter second of pairs at the
// announced rate (2 x rate bytes), within 16 KiB .. 1 MiB.
int IqReceiveBufferBytes(int sample_rate);

// Decodes `pairs` interleaved little-endian float pairs from bytes into i
// and q, bit for bit.
void DeinterleaveIq(const uint8_t* bytes, std::size_t pairs, float* i, float* q);

// Pairs written and, when the read ended because the receiver is closed
// (or the call was wrong), the error.
struct IqRead {
  std::size_t pairs = 0;
  std::optional<Error> error;
};

class IqTcpServer {
 public:
  ~IqTcpServer();
  IqTcpServer(const IqTcpServer&) = delete;
  IqTcpServer& operator=(const IqTcpServer&) = delete;

  int LocalPort() const { return port_; }
  void SetLogger(LogSink logger);

  // Reads up to count pairs into i[0..] and q[0..]. Under a steady stream
  // it returns exactly count; fewer when the client pauses for a read
  // wait, disconnects or is replaced, and 0 when no client connects
  // within the accept wait. A lost client is not an error.
  IqRead ReadIQ(std::span<float> i, std::span<float> q, int count);

  // Drops what piled up while the session was being admitted: reads for
  // at most the discard budget and returns the whole pairs dropped.
  IqRead DiscardBufferedSamples();

  // Stops listening and drops the client; a second Close reports that the
  // listener is already closed.
  Status Close();

 private:
  friend Result<std::unique_ptr<IqTcpServer>> StartIqTcpServer(int, int, IqTimings);
  IqTcpServer(UniqueFd listener, UniqueFd wake, int port, int sample_rate, IqTimings timings);

  struct Got {
    std::size_t bytes = 0;
    bool noClient = false;
    std::optional<Error> error;
  };
  struct Busy;  // marks a caller inside the sockets; see Close

  std::optional<Error> WaitForClient();
  void AttachClient(UniqueFd fd);
  Got ReadAvailable(uint8_t* space, std::size_t size);
  bool TakeOverWaitingClient();
  IqRead FinishRead(std::size_t filled, std::optional<Error> error, std::span<float> i, std::span<float> q);
  void DropClient();
  bool IsClosed() const;
  void CloseLater(UniqueFd fd) REQUIRES(mutex_);  // under mutex_
  void LogLocked(LogLevel level, std::string_view msg, std::span<const LogAttr> attrs) REQUIRES(mutex_);

  mutable Mutex mutex_;
  // The listener's number, read by the waits without the lock; listener_
  // owns it until Close closes it (at once, or once no caller is inside).
  const int listenFd_;
  UniqueFd listener_ GUARDED_BY(mutex_);
  const UniqueFd wakeFd_;  // an eventfd that Close signals to end every wait
  int port_;
  int sampleRate_;
  IqTimings timings_;
  LogSink logger_ GUARDED_BY(mutex_);
  UniqueFd client_ GUARDED_BY(mutex_);
  bool replacedDuringRead_ GUARDED_BY(mutex_) = false;
  std::vector<uint8_t> readBuffer_;
  std::array<uint8_t, 8> partialPair_ GUARDED_BY(mutex_){};
  std::size_t partialLength_ GUARDED_BY(mutex_) = 0;
  bool closed_ GUARDED_BY(mutex_) = false;
  bool listenerClosed_ GUARDED_BY(mutex_) = false;
  int busy_ GUARDED_BY(mutex_) = 0;                      // callers inside accept or read
  std::vector<UniqueFd> closeLater_ GUARDED_BY(mutex_);  // sockets closed once no caller is inside
};

// Listens on 127.0.0.1:port (0 lets the system choose). The port must lie
// in 0..65535. sampleRate (pairs per second) only sizes the client's
// receive buffer.
Result<std::unique_ptr<IqTcpServer>> StartIqTcpServer(int port, int sample_rate, IqTimings timings = {});

}  // namespace tarvo
