// The event stream's queues: every page gets every event, a stalled page
// never holds up the emitter, and its queue stays bounded.
#include "kit/event_hub.h"

#include <future>
#include <thread>

#include <gtest/gtest.h>

namespace tarvo::kit {
namespace {

using std::chrono::milliseconds;

TEST(EventHub, FramesAreServerSentEventsOnOneDataLine) {
  EXPECT_EQ(SseFrame("tarvo:banner", Json{{"text", "a\nb"}}), "event: tarvo:banner\ndata: {\"text\":\"a\\nb\"}\n\n");
  EXPECT_EQ(SseFrame("tarvo:session", Json::array()), "event: tarvo:session\ndata: []\n\n");
}

TEST(EventHub, RefusesUnregisteredAndMalformedNames) {
  EventHub hub;
  ASSERT_TRUE(hub.Register("tarvo:session"));
  EXPECT_EQ(hub.Register("tarvo:session").error().code, kErrEventName);
  EXPECT_EQ(hub.Register("").error().code, kErrEventName);
  EXPECT_EQ(hub.Register("a\nevent: b").error().code, kErrEventName);
  EXPECT_EQ(hub.Emit("tarvo:nope", nullptr).error().code, kErrEventUnregistered);
  EXPECT_TRUE(hub.Emit("tarvo:session", nullptr));  // no page open: nothing to do
}

TEST(EventHub, EveryOpenStreamReceivesEveryEventInOrder) {
  EventHub hub;
  ASSERT_TRUE(hub.Register("e"));
  auto a = hub.Open();
  auto b = hub.Open();
  ASSERT_TRUE(hub.Emit("e", 1));
  ASSERT_TRUE(hub.Emit("e", 2));
  for (const auto& s : {a, b}) {
    std::string out;
    ASSERT_TRUE(s->Take(out, milliseconds(1000)));
    EXPECT_EQ(out, "event: e\ndata: 1\n\nevent: e\ndata: 2\n\n");
  }
  hub.Release(a);
  EXPECT_EQ(hub.StreamCount(), 1u);
  std::string out;
  EXPECT_FALSE(a->Take(out, milliseconds(0)));  // a released stream is closed
}

TEST(EventHub, TwoHundredEventsToAStalledPageNeitherBlockNorGrowWithoutBound) {
  EventHub hub({.queue_limit = 50});
  ASSERT_TRUE(hub.Register("tick"));
  auto stalled = hub.Open();
  auto reader = hub.Open();
  // The reading page keeps up and sees the last event.
  auto reading = std::async(std::launch::async, [&] {
    std::string got, out;
    while (got.find("data: 199\n") == std::string::npos && reader->Take(out, milliseconds(100))) got += out;
    return got;
  });
  auto emitted = std::async(std::launch::async, [&] {
    for (int i = 0; i < 200; ++i) {
      if (!hub.Emit("tick", i)) return false;
    }
    return true;
  });
  ASSERT_EQ(emitted.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_TRUE(emitted.get());
  EXPECT_EQ(stalled->Queued(), 50u);
  EXPECT_EQ(stalled->Dropped(), 150u);
  // The page that stalled gets the newest events when it reads again.
  std::string out;
  ASSERT_TRUE(stalled->Take(out, milliseconds(0)));
  EXPECT_TRUE(out.starts_with("event: tick\ndata: 150\n")) << out.substr(0, 40);
  EXPECT_EQ(out.find("data: 149\n"), std::string::npos);
  bool read_all = reading.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  if (!read_all) hub.Close();  // lets the reader end
  ASSERT_TRUE(read_all);
  EXPECT_NE(reading.get().find("data: 199\n"), std::string::npos);
}

TEST(EventHub, CloseEndsWaitingStreamsAndRefusesNewOnes) {
  EventHub hub;
  auto s = hub.Open();
  auto waiting = std::async(std::launch::async, [&] {
    std::string out;
    return s->Take(out, milliseconds(60000));
  });
  hub.Close();
  ASSERT_EQ(waiting.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_FALSE(waiting.get());
  EXPECT_EQ(hub.Open(), nullptr);
}

}  // namespace
}  // namespace tarvo::kit
