// The shared event emitter: silent until set, then a plain pass-through
// on the caller's thread.
#include "base/event_emitter.h"

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace tarvo {
namespace {

// One call of the emit function; the thread is the one it ran on, to be compared with the
// sender's.
struct Recorded {
  std::string name;
  Json data;
  std::thread::id thread;
};

TEST(EventEmitter, SendWithoutAnEmitFunctionDoesNothing) {
  EventEmitter emitter;
  EXPECT_FALSE(emitter.HasEmit());
  emitter.Send("tarvo:queue", Json{{"ahead", 2}});  // dropped, no crash
}

TEST(EventEmitter, SendPassesNameAndDataOnTheCallersThread) {
  EventEmitter emitter;
  std::mutex mu;
  std::vector<Recorded> got;
  emitter.SetEmit([&](std::string_view name, const Json& data) {
    std::lock_guard lock(mu);
    got.push_back({std::string(name), data, std::this_thread::get_id()});
  });
  EXPECT_TRUE(emitter.HasEmit());
  emitter.Send("tarvo:connection", Json{{"connected", false}});
  // Written by the second thread and read only after join, which orders the two, so it needs no
  // lock.
  std::thread::id other;
  std::thread([&] {
    other = std::this_thread::get_id();
    emitter.Send("tarvo:session", Json::array());
  }).join();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].name, "tarvo:connection");
  // A list of pairs that each start with a string becomes a JSON object, so this is the same
  // object that was sent.
  EXPECT_EQ(got[0].data, Json({{"connected", false}}));
  EXPECT_EQ(got[0].thread, std::this_thread::get_id());
  EXPECT_EQ(got[1].name, "tarvo:session");
  EXPECT_EQ(got[1].thread, other);
}

TEST(EventEmitter, SendsFromManyThreadsWhileTheFunctionIsInstalled) {
  EventEmitter emitter;
  std::atomic<int> delivered{0};
  std::vector<std::jthread> senders;
  std::atomic<bool> go{false};
  // The senders spin until the flag is set, so that their sends overlap with SetEmit below instead
  // of all coming before it.
  for (int t = 0; t < 4; ++t) {
    senders.emplace_back([&] {
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < 1000; ++i) emitter.Send("tarvo:telemetry", i);
    });
  }
  go = true;
  emitter.SetEmit([&](std::string_view, const Json&) { ++delivered; });
  senders.clear();  // joins
  // Sends that run before the function is installed are dropped, so the count can be anything from
  // 0 to 4000. The send below follows SetEmit on the same thread and must arrive, hence at least
  // 1.
  EXPECT_LE(delivered.load(), 4000);
  emitter.Send("tarvo:telemetry", 0);
  EXPECT_GE(delivered.load(), 1);
}

TEST(EventEmitterDeathTest, SettingTheEmitFunctionTwiceIsAProgrammingError) {
  EventEmitter emitter;
  emitter.SetEmit([](std::string_view, const Json&) {});
  EXPECT_DEATH(emitter.SetEmit([](std::string_view, const Json&) {}), "SetEmit called twice");
}

}  // namespace
}  // namespace tarvo
