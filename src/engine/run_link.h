// RunLink: what a transmit run needs of its session link, so the run
// machinery can be driven by the real SessionLink or by a test's stand-in.
//
//   std::shared_ptr<RunLink> link = factory(host, port, ticket);
//   if (auto st = link->Connect(ConnectionRole::Transmitter, cfg, cb, listener, stop); !st) ...
//   link->PushSamples(block);
//   link->Flush();                      // or both at once: SendSamples(block)
//   link->Close();
//
// The operations mean what SessionLink's of the same names mean
// (session_link.h): Connect blocks until admission and is cancelled by its
// stop token; Close may come from any thread and is safe to repeat.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "base/error.h"
#include "protocol/hello.h"
#include "protocol/links/session_link.h"
#include "protocol/session_uplink.h"
#include "reference/transmitter_config.h"

namespace tarvo {

class RunLink {
 public:
  virtual ~RunLink() = default;
  virtual Status Connect(ConnectionRole role, TransmitterConfig config, TelemetryCallback on_telemetry,
                         std::shared_ptr<SessionEventListener> listener, std::stop_token stop) = 0;
  virtual void PushSamples(std::span<const float> samples) = 0;
  virtual void SendIQBlock(std::span<const float> i, std::span<const float> q, std::size_t offset,
                           std::size_t count) = 0;
  virtual Status Flush() = 0;
  // PushSamples then Flush, in one call so the real link can write the
  // frame straight from `samples`.
  virtual Status SendSamples(std::span<const float> samples) {
    PushSamples(samples);
    return Flush();
  }
  virtual Status UpdateParams(std::vector<LiveEditField> edits) = 0;
  virtual bool IsSessionAlive() const = 0;
  virtual Status Close() = 0;
};

// Makes the link of one run (or of one pass of a looped file): host, port
// and the game ticket read when the run creates it.
using RunLinkFactory =
    std::function<std::shared_ptr<RunLink>(const std::string& host, int port, const std::string& ticket)>;

// A RunLink over a real SessionLink (pending block of 2,048 floats, in the
// closed state until Connect succeeds).
std::shared_ptr<RunLink> NewSessionRunLink(const std::string& host, int port, const std::string& ticket,
                                           SessionLinkTiming timing = {});

// The factory the engine uses unless it is given another.
RunLinkFactory SessionRunLinkFactory(SessionLinkTiming timing = {});

}  // namespace tarvo
