#include "protocol/links/event_dispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace tarvo {
namespace {

using namespace std::chrono_literals;

// Records what the handler saw and lets a test hold the handler inside a
// call until it says go.
struct Recorder {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<int> seen;
  std::vector<std::thread::id> threads;
  bool hold = false;
  bool inside = false;
  int throw_on = -1;
  std::atomic<int> concurrent{0};
  std::atomic<int> max_concurrent{0};

  void Handle(int v) {
    int now = ++concurrent;
    int prev = max_concurrent.load();
    while (now > prev && !max_concurrent.compare_exchange_weak(prev, now)) {
    }
    std::unique_lock lock(mu);
    seen.push_back(v);
    threads.push_back(std::this_thread::get_id());
    inside = true;
    cv.notify_all();
    cv.wait(lock, [&] { return !hold; });
    inside = false;
    --concurrent;
    if (v == throw_on) {
      lock.unlock();
      throw std::runtime_error("consumer failed");
    }
  }
  void WaitInside() {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, 5s, [&] { return inside; }));
  }
  void Release() {
    std::lock_guard lock(mu);
    hold = false;
    cv.notify_all();
  }
  bool WaitSeen(std::size_t n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 5s, [&] { return seen.size() >= n; });
  }
  std::vector<int> Seen() {
    std::lock_guard lock(mu);
    return seen;
  }
};

// Gives the worker time to deliver anything it should not: the checks that
// follow look for an event that never arrives.
void SettleFor(std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }

TEST(EventDispatcher, NewestPendingEventReplacesOlderWhileHandlerBusy) {
  Recorder rec;
  rec.hold = true;
  EventDispatcher<int> d([&](int v) { rec.Handle(v); });
  d.Post(1);
  rec.WaitInside();
  d.Post(2);
  d.Post(3);
  rec.Release();
  ASSERT_TRUE(rec.WaitSeen(2));
  SettleFor(50ms);
  EXPECT_EQ(rec.Seen(), (std::vector<int>{1, 3}));
  d.CloseAndWait();
}

TEST(EventDispatcher, HandlerNeverRunsOnPostingThreadNorOverlaps) {
  Recorder rec;
  EventDispatcher<int> d([&](int v) { rec.Handle(v); });
  for (int k = 0; k < 2000; ++k) d.Post(k);
  d.Post(99999);
  // The last post is never replaced, so it is always delivered.
  for (int tries = 0; tries < 500; ++tries) {
    auto s = rec.Seen();
    if (!s.empty() && s.back() == 99999) break;
    std::this_thread::sleep_for(2ms);
  }
  d.CloseAndWait();
  auto seen = rec.Seen();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), 99999);
  for (std::size_t k = 1; k < seen.size(); ++k) EXPECT_LT(seen[k - 1], seen[k]) << "order kept";
  for (auto id : rec.threads) EXPECT_NE(id, std::this_thread::get_id());
  EXPECT_EQ(rec.max_concurrent.load(), 1);
}

TEST(EventDispatcher, PostAfterCloseIsDiscarded) {
  std::atomic<int> calls{0};
  EventDispatcher<int> d([&](int) { ++calls; });
  d.Close();
  d.Post(1);
  SettleFor(50ms);
  EXPECT_EQ(calls.load(), 0);
}

TEST(EventDispatcher, CloseDropsPendingEventButLetsRunningCallFinish) {
  Recorder rec;
  rec.hold = true;
  EventDispatcher<int> d([&](int v) { rec.Handle(v); });
  d.Post(1);
  rec.WaitInside();
  d.Post(2);  // pending, never taken
  d.Close();
  rec.Release();
  d.CloseAndWait();  // returns once the call of 1 has ended
  EXPECT_EQ(rec.Seen(), (std::vector<int>{1}));
}

TEST(EventDispatcher, ThrowingHandlerDoesNotStopDelivery) {
  Recorder rec;
  rec.throw_on = 1;
  EventDispatcher<int> d([&](int v) { rec.Handle(v); });
  d.Post(1);
  ASSERT_TRUE(rec.WaitSeen(1));
  SettleFor(20ms);
  d.Post(2);
  ASSERT_TRUE(rec.WaitSeen(2));
  EXPECT_EQ(rec.Seen(), (std::vector<int>{1, 2}));
  d.CloseAndWait();
}

TEST(EventDispatcher, EmptyHandlerConsumesEvents) {
  EventDispatcher<int> d(nullptr);
  for (int k = 0; k < 100; ++k) d.Post(k);
  d.CloseAndWait();  // every busy period ends: nothing is left running
  SUCCEED();
}

// A post that lands just as the worker finds nothing pending must still be
// delivered: loop the race many times with a fast handler.
TEST(EventDispatcher, LatePostIsNeverStranded) {
  for (int round = 0; round < 300; ++round) {
    std::mutex mu;
    std::condition_variable cv;
    int last = -1;
    EventDispatcher<int> d([&](int v) {
      std::lock_guard lock(mu);
      last = v;
      cv.notify_all();
    });
    d.Post(1);
    std::this_thread::yield();
    d.Post(2);
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, 5s, [&] { return last == 2; })) << "round " << round;
    lock.unlock();
    d.CloseAndWait();
  }
}

// For each event handled: how many events its thread had handled by then,
// which tells a kept worker (1, 2, 3...) from a new thread per event.
struct PerThreadCount {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<int> nth;

  void Handle() {
    thread_local int handled = 0;
    std::lock_guard lock(mu);
    nth.push_back(++handled);
    cv.notify_all();
  }
  bool WaitSeen(std::size_t n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 5s, [&] { return nth.size() >= n; });
  }
  std::vector<int> Seen() {
    std::lock_guard lock(mu);
    return nth;
  }
};

// Events a little apart (telemetry once a second) are taken by one worker
// that waits for the next, not by a thread started for each; Close ends
// the waiting worker at once.
TEST(EventDispatcher, ASteadyStreamKeepsOneWorkerThatCloseEnds) {
  PerThreadCount count;
  EventDispatcher<int> d([&](int) { count.Handle(); });
  for (int k = 0; k < 4; ++k) {
    d.Post(k);
    ASSERT_TRUE(count.WaitSeen(std::size_t(k) + 1));
    std::this_thread::sleep_for(100ms);  // idle, but well within the linger
  }
  EXPECT_EQ(count.Seen(), (std::vector<int>{1, 2, 3, 4})) << "one worker took them all";
  const auto begun = std::chrono::steady_clock::now();
  d.CloseAndWait();  // the lingering worker is woken, not waited out
  EXPECT_LT(std::chrono::steady_clock::now() - begun, EventDispatcher<int>::kLinger / 2);
}

// Nothing for the linger time: the worker ends, and a later event starts
// a new one.
TEST(EventDispatcher, AWorkerEndsAfterTheLingerAndTheNextPostStartsAnother) {
  PerThreadCount count;
  EventDispatcher<int> d([&](int) { count.Handle(); });
  d.Post(1);
  ASSERT_TRUE(count.WaitSeen(1));
  std::this_thread::sleep_for(EventDispatcher<int>::kLinger + 500ms);
  d.Post(2);
  ASSERT_TRUE(count.WaitSeen(2));
  d.CloseAndWait();
  EXPECT_EQ(count.Seen(), (std::vector<int>{1, 1})) << "a new worker for the later event";
}

TEST(EventDispatcher, CloseAndWaitFromInsideHandlerDoesNotDeadlock) {
  std::atomic<bool> done{false};
  EventDispatcher<int>* self = nullptr;
  EventDispatcher<int> d([&](int) {
    self->CloseAndWait();
    done = true;
  });
  self = &d;
  d.Post(1);
  for (int k = 0; k < 500 && !done; ++k) std::this_thread::sleep_for(2ms);
  EXPECT_TRUE(done.load());
  d.CloseAndWait();
}

}  // namespace
}  // namespace tarvo
