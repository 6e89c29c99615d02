// The RunLink adapter over SessionLink.
#include "engine/run_link.h"

#include <utility>

namespace tarvo {

namespace {

class SessionRunLink final : public RunLink {
 public:
  SessionRunLink(const std::string& host, int port, const std::string& ticket, SessionLinkTiming timing)
      : link_(host, port, ticket, timing) {}

  Status Connect(ConnectionRole role, TransmitterConfig config, TelemetryCallback on_telemetry,
                 std::shared_ptr<SessionEventListener> listener, std::stop_token stop) override {
    return link_.Connect(role, std::move(config), std::move(on_telemetry), std::move(listener), std::move(stop));
  }
  void PushSamples(std::span<const float> samples) override { link_.PushSamples(samples); }
  void SendIQBlock(std::span<const float> i, std::span<const float> q, std::size_t offset, std::size_t count) override {
    link_.SendIQBlock(i, q, offset, count);
  }
  Status Flush() override { return link_.Flush(); }
  Status SendSamples(std::span<const float> samples) override { return link_.SendSamples(samples); }
  Status UpdateParams(std::vector<LiveEditField> edits) override { return link_.UpdateParams(std::move(edits)); }
  bool IsSessionAlive() const override { return link_.IsSessionAlive(); }
  Status Close() override { return link_.Close(); }

 private:
  SessionLink link_;
};

}  // namespace

std::shared_ptr<RunLink> NewSessionRunLink(const std::string& host, int port, const std::string& ticket,
                                           SessionLinkTiming timing) {
  return std::make_shared<SessionRunLink>(host, port, ticket, timing);
}

RunLinkFactory SessionRunLinkFactory(SessionLinkTiming timing) {
  return [timing](const std::string& host, int port, const std::string& ticket) {
    return NewSessionRunLink(host, port, ticket, timing);
  };
}

}  // namespace tarvo
