// The IqInput adapter over IqTcpServer.
#include "engine/iq_input.h"

#include <utility>

namespace tarvo {

namespace {

class TcpIqInput final : public IqInput {
 public:
  explicit TcpIqInput(std::unique_ptr<IqTcpServer> server) : server_(std::move(server)) {}
  IqRead ReadIQ(std::span<float> i, std::span<float> q, int count) override { return server_->ReadIQ(i, q, count); }
  IqRead DiscardBufferedSamples() override { return server_->DiscardBufferedSamples(); }
  int LocalPort() const override { return server_->LocalPort(); }
  void SetLogger(LogSink logger) override { server_->SetLogger(std::move(logger)); }
  Status Close() override { return server_->Close(); }

 private:
  std::unique_ptr<IqTcpServer> server_;
};

}  // namespace

Result<std::unique_ptr<IqInput>> StartIqInput(int port, int sample_rate, IqTimings timings) {
  auto server = StartIqTcpServer(port, sample_rate, timings);
  if (!server) return Fail(server.error());
  return std::make_unique<TcpIqInput>(std::move(*server));
}

}  // namespace tarvo
