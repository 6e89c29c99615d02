// Event hub: one bounded queue per page stream.
#include "kit/event_hub.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/thread_annotations.h"

namespace tarvo::kit {

bool EventStream::Take(std::string& out, std::chrono::milliseconds wait) {
  out.clear();
  MutexLock lock(mu_);
  cv_.wait_for(lock, wait, [&]() REQUIRES(mu_) { return closed_ || !queue_.empty(); });
  if (closed_) return false;
  while (!queue_.empty()) {
    out += *queue_.front();
    queue_.pop_front();
  }
  return true;
}

std::size_t EventStream::Dropped() const {
  MutexLock lock(mu_);
  return dropped_;
}

std::size_t EventStream::Queued() const {
  MutexLock lock(mu_);
  return queue_.size();
}

void EventStream::Push(const std::shared_ptr<const std::string>& frame) {
  {
    MutexLock lock(mu_);
    if (closed_) return;
    // The newest events matter most to a page (most are whole-state
    // replacements such as the session list), so the oldest give way.
    while (limit_ > 0 && queue_.size() >= limit_) {
      queue_.pop_front();
      ++dropped_;
    }
    queue_.push_back(frame);
  }
  cv_.notify_one();
}

void EventStream::Close() {
  {
    MutexLock lock(mu_);
    closed_ = true;
    queue_.clear();
  }
  cv_.notify_all();
}

EventHub::EventHub(EventHubOptions options) : options_(options) {}

EventHub::~EventHub() { Close(); }

Status EventHub::Register(std::string_view name) {
  if (name.empty() || name.find_first_of("\r\n") != std::string_view::npos) {
    return Fail(kErrEventName, fmt::format("event name {:?} must be non-empty and on one line", name));
  }
  MutexLock lock(mu_);
  if (!names_.emplace(name).second) {
    return Fail(kErrEventName, fmt::format("event {} is already registered", name));
  }
  return {};
}

bool EventHub::IsRegistered(std::string_view name) const {
  MutexLock lock(mu_);
  return names_.contains(name);
}

Status EventHub::Emit(std::string_view name, const Json& data) {
  std::vector<std::shared_ptr<EventStream>> targets;
  {
    MutexLock lock(mu_);
    if (!names_.contains(name)) {
      return Fail(kErrEventUnregistered, fmt::format("event {} was never registered", name));
    }
    targets = streams_;
  }
  if (targets.empty()) return {};
  auto frame = std::make_shared<const std::string>(SseFrame(name, data));
  for (const auto& s : targets) s->Push(frame);
  return {};
}

std::shared_ptr<EventStream> EventHub::Open() {
  MutexLock lock(mu_);
  if (closed_) return nullptr;
  auto s = std::make_shared<EventStream>(options_.queue_limit);
  streams_.push_back(s);
  return s;
}

void EventHub::Release(const std::shared_ptr<EventStream>& stream) {
  {
    MutexLock lock(mu_);
    std::erase(streams_, stream);
  }
  stream->Close();
}

std::size_t EventHub::StreamCount() const {
  MutexLock lock(mu_);
  return streams_.size();
}

void EventHub::Close() {
  std::vector<std::shared_ptr<EventStream>> streams;
  {
    MutexLock lock(mu_);
    closed_ = true;
    streams.swap(streams_);
  }
  for (const auto& s : streams) s->Close();
}

std::string SseFrame(std::string_view name, const Json& data) {
  // JSON text never holds a raw line break, so the data is one line.
  std::string out;
  out.reserve(name.size() + 16);
  out += "event: ";
  out += name;
  out += "\ndata: ";
  AppendJson(out, data);
  out += "\n\n";
  return out;
}

}  // namespace tarvo::kit
