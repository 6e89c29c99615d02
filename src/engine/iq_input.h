// IqInput: the local IQ port as the relay run uses it, so the engine can
// keep the real IqTcpServer between runs and tests can script one.
//
//   auto server = StartIqInput(5555, 48000);   // over StartIqTcpServer
//   IqRead r = (*server)->ReadIQ(i, q, 1024);
#pragma once

#include <functional>
#include <memory>
#include <span>

#include "audio/iq_tcp_server.h"
#include "base/error.h"
#include "base/log_sink.h"

namespace tarvo {

class IqInput {
 public:
  virtual ~IqInput() = default;
  virtual IqRead ReadIQ(std::span<float> i, std::span<float> q, int count) = 0;
  virtual IqRead DiscardBufferedSamples() = 0;
  virtual int LocalPort() const = 0;
  virtual void SetLogger(LogSink logger) = 0;
  virtual Status Close() = 0;
};

using IqInputStarter = std::function<Result<std::unique_ptr<IqInput>>(int port, int sample_rate)>;

// The real local port: StartIqTcpServer(port, sample_rate, timings).
Result<std::unique_ptr<IqInput>> StartIqInput(int port, int sample_rate, IqTimings timings = {});

}  // namespace tarvo
