// Audio file sessions against the fake game server, pass by pass: a kick
// keeps a looped file off the air, a retune the server accepts is the
// session's from then on, and a session that ended by itself keeps its
// link until the server ends it or the service lets it go.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "services/session/session_fixture.h"

namespace tarvo {
namespace {

using namespace test;
using fake::FakeRecord;

bool StationEnded(const FakeRecord& r) { return r.peer_ended || r.ended_by.has_value(); }

class SessionPassesTest : public SessionFixture {
 protected:
  void SetUp() override {
    SessionFixture::SetUp();
    MakeService();
  }
  SessionServiceOptions Options() override {
    SessionServiceOptions o = SessionFixture::Options();
    // Every pass loads the "file" again: a quarter of a second at 48 kHz.
    o.engine.load_audio_file = [this](const std::string&, ChannelChoice) -> Result<std::unique_ptr<AudioSource>> {
      ++loads;
      return std::make_unique<MemoryAudioSource>(48000, std::vector<float>(file_samples, 0.25f));
    };
    return o;
  }
  // An audio file session from N0CALL, on air.
  int64_t FileOnAir(bool repeat) {
    auto id = service->Start(Request(repeat ? R"({"sourceType":"AUDIO_STREAM","fileUrl":"take.wav","repeat":true})"
                                            : R"({"sourceType":"AUDIO_STREAM","fileUrl":"take.wav"})"));
    EXPECT_TRUE(id) << id.error().message;
    EXPECT_TRUE(id && WaitState(*id, kStateRunning)) << (id ? StatusOf(*id) : "");
    return id ? *id : 0;
  }

  std::atomic<int> loads{0};
  std::size_t file_samples = 12000;
};

// The server kicked the station: the row stays KICKED, and no new session
// is dialled for the next pass of the file.
TEST_F(SessionPassesTest, AKickedLoopedFileStaysOffTheAir) {
  const int64_t id = FileOnAir(true);
  auto conn = game->WaitForConnection(0);
  ASSERT_TRUE(conn->WaitFor([](const FakeRecord& r) { return r.frame_count >= 1; }));
  ASSERT_TRUE(conn->Kick("operator ended the session"));
  ASSERT_TRUE(WaitState(id, kStateKicked));
  std::this_thread::sleep_for(std::chrono::milliseconds(750));  // three passes' worth
  EXPECT_EQ(StateOf(id), kStateKicked);
  EXPECT_EQ(StatusOf(id), "Kicked: operator ended the session");
  EXPECT_EQ(game->ConnectionCount(), 1u);
  EXPECT_EQ(loads.load(), 1);
  EXPECT_EQ(log.States(id).back(), kStateKicked);
}

// An accepted field goes into the session's request (the row's frequency)
// and configuration, the list is sent again, and the next pass announces
// it. A refused field changes nothing and sends no list.
TEST_F(SessionPassesTest, ARetuneTheServerAcceptsHoldsAcrossTheNextPass) {
  ScriptGame([](fake::FakeScript& s) { s.session.answer_live_edits = false; });  // answered by hand
  file_samples = 24000;
  const int64_t id = FileOnAir(true);
  const float start = Row(id)->frequencyHz;
  EXPECT_EQ(start, 14200000.0f);
  auto first = game->WaitForConnection(0);
  const TransmitterConfig announced = *first->Snapshot().config;
  ASSERT_TRUE(Eventually([&] { return service->LiveEdit(id, {{5, 7.074e6f}, {6, 5}}).has_value(); }));
  ASSERT_TRUE(first->WaitFor([](const FakeRecord& r) { return !r.live_edits.empty(); }));
  const std::size_t lists = log.Named(kEventSession).size();
  ASSERT_TRUE(first->Send(WireMessage(LiveEditAckMsg{{{5, true, 7.074e6f}, {6, false, 100}}})));
  ASSERT_TRUE(Eventually([&] { return Row(id)->frequencyHz == 7.074e6f; }));
  ASSERT_TRUE(Eventually([&] { return log.Named(kEventSession).size() > lists; }));
  // The answer goes out first, then the list that shows the retune.
  auto events = log.Events();
  std::size_t ack = events.size(), list = events.size();
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (events[i].name == kEventUpdateAck && ack == events.size()) ack = i;
    if (ack < i && events[i].name == kEventSession && list == events.size()) list = i;
  }
  ASSERT_LT(ack, events.size());
  ASSERT_LT(list, events.size());
  EXPECT_EQ(events[list].data[0]["frequencyHz"], 7074000);

  auto second = game->WaitForConnection(1);
  ASSERT_TRUE(second);
  ASSERT_TRUE(second->WaitFor([](const FakeRecord& r) { return r.config.has_value(); }));
  TransmitterConfig next = *second->Snapshot().config;
  EXPECT_EQ(next.FrequencyHz, 7.074e6f);
  EXPECT_EQ(next.PowerWatts, announced.PowerWatts);  // refused
  next.FrequencyHz = announced.FrequencyHz;
  EXPECT_EQ(next, announced);
  EXPECT_EQ(Row(id)->frequencyHz, 7.074e6f);

  // Refused, or taken by nothing the configuration holds: no change, no list.
  ASSERT_TRUE(second->WaitFor([](const FakeRecord& r) { return r.frame_count >= 1; }));
  const std::size_t acks = log.Named(kEventUpdateAck).size();
  const std::size_t before = log.Named(kEventSession).size();
  ASSERT_TRUE(second->Send(WireMessage(LiveEditAckMsg{{{5, false, 1e6f}, {8, true, 96000}, {5, true, -1}}})));
  ASSERT_TRUE(Eventually([&] { return log.Named(kEventUpdateAck).size() == acks + 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(log.Named(kEventSession).size(), before);
  EXPECT_EQ(Row(id)->frequencyHz, 7.074e6f);
  EXPECT_EQ(log.Named(kEventUpdateAck).back().data["results"].size(), 3u);  // passed on whole
}

// A file that ended by itself: the session is ENDED but its link is left
// open, the server may still be playing it out. ClearFinished, and the
// service's shutdown, close a link the server never ended.
TEST_F(SessionPassesTest, AnEndedSessionKeepsItsLinkUntilTheServiceLetsItGo) {
  file_samples = 3000;
  const int64_t a = FileOnAir(false);
  ASSERT_TRUE(WaitState(a, kStateEnded));
  const int64_t b = FileOnAir(false);
  ASSERT_TRUE(WaitState(b, kStateEnded));
  auto first = game->WaitForConnection(0);
  auto second = game->WaitForConnection(1);
  ASSERT_TRUE(first->WaitFor([](const FakeRecord& r) { return r.frame_count == 3; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(StationEnded(first->Snapshot()));
  EXPECT_FALSE(StationEnded(second->Snapshot()));

  ASSERT_TRUE(WaitStateSent(b, kStateEnded));
  service->ClearFinished();
  EXPECT_TRUE(first->WaitFor(StationEnded));
  EXPECT_TRUE(second->WaitFor(StationEnded));
  EXPECT_TRUE(first->Snapshot().peer_ended);

  const int64_t last = FileOnAir(false);
  ASSERT_TRUE(WaitState(last, kStateEnded));
  auto third = game->WaitForConnection(2);
  EXPECT_FALSE(StationEnded(third->Snapshot()));
  service.reset();
  EXPECT_TRUE(third->WaitFor(StationEnded));
  EXPECT_TRUE(third->Snapshot().peer_ended);
}

}  // namespace
}  // namespace tarvo
