// The event stream: services' events delivered to every open page.
//
// Each page holds one server-sent-event stream (GET /kit/events). Emit
// serialises the event once and appends it to every stream's own bounded
// queue, then returns: it never waits for a page, so a page that stops
// reading can neither block the emitting thread (a link reader, a session
// worker) nor hold up the other pages. When a stream's queue is full its
// oldest events are dropped; the stream counts them.
//
//   EventHub hub({.queue_limit = 1024});
//   hub.Register("tarvo:session");
//   hub.Emit("tarvo:session", Json::array());   // to every open page
//
// Event names are registered once, before the application runs; Emit
// refuses a name that was never registered.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/thread_annotations.h"

namespace tarvo::kit {

inline constexpr std::string_view kErrEventName = "kit.event.name";
inline constexpr std::string_view kErrEventUnregistered = "kit.event.unregistered";

struct EventHubOptions {
  std::size_t queue_limit = 1024;  // events held per page
};

// One page's stream: its queue of serialised events.
class EventStream {
 public:
  explicit EventStream(std::size_t limit) : limit_(limit) {}

  // Waits up to `wait` for events and moves them, as one block of SSE
  // text, into `out` (left empty on a time-out). False once the stream is
  // closed.
  bool Take(std::string& out, std::chrono::milliseconds wait);

  std::size_t Dropped() const;
  std::size_t Queued() const;

 private:
  friend class EventHub;
  void Push(const std::shared_ptr<const std::string>& frame);
  void Close();

  const std::size_t limit_;
  mutable Mutex mu_;
  CondVar cv_;
  std::deque<std::shared_ptr<const std::string>> queue_ GUARDED_BY(mu_);
  std::size_t dropped_ GUARDED_BY(mu_) = 0;
  bool closed_ GUARDED_BY(mu_) = false;
};

class EventHub {
 public:
  explicit EventHub(EventHubOptions options = {});
  ~EventHub();

  // Names must be non-empty, without line breaks, and unique.
  Status Register(std::string_view name);
  bool IsRegistered(std::string_view name) const;

  // Safe from any thread; takes a short lock and never waits on a page.
  Status Emit(std::string_view name, const Json& data);

  // A new page stream; nullptr once the hub is closed.
  std::shared_ptr<EventStream> Open();
  void Release(const std::shared_ptr<EventStream>& stream);

  std::size_t StreamCount() const;

  // Ends every stream; Open fails afterwards.
  void Close();

 private:
  const EventHubOptions options_;
  mutable Mutex mu_;
  std::set<std::string, std::less<>> names_ GUARDED_BY(mu_);
  std::vector<std::shared_ptr<EventStream>> streams_ GUARDED_BY(mu_);
  bool closed_ GUARDED_BY(mu_) = false;
};

// The SSE text of one event: "event: <name>\ndata: <json>\n\n".
std::string SseFrame(std::string_view name, const Json& data);

}  // namespace tarvo::kit
