// Stop, StopAll, ClearFinished and LiveEdit, the runner's source dispatch
// and Lua sessions, against the fake game server.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <filesystem>
#include <future>
#include <random>
#include <thread>

#include "services/session/session_fixture.h"

namespace tarvo {
namespace {

using namespace test;
using fake::AdmissionEnd;
using fake::AnswerScript;
using fake::FakeRecord;

class SessionControlTest : public SessionFixture {
 protected:
  void SetUp() override {
    SessionFixture::SetUp();
    MakeService();
  }
  // It returns a value, so it uses EXPECT: gtest's ASSERT macros return without one and compile
  // only in void functions.
  int64_t OnAir(std::string_view patch = "{}") {
    auto id = service->Start(Request(patch));
    EXPECT_TRUE(id) << id.error().message;
    EXPECT_TRUE(WaitState(*id, kStateRunning)) << StatusOf(*id);
    return id ? *id : 0;
  }
};

// The hook holds the run at the point where it reads the add-ons, before any connection. Stop has
// to return while the run is still blocked there, and the session stays STOPPING until the run is
// let go and ends.
TEST_F(SessionControlTest, StopBeforeTheEngineExists) {
  std::promise<void> release;
  // A shared future can be waited on more than once, so the hook may be called again without
  // failing.
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> in_run{false};
  extensions->on_add_ons = [&] {
    in_run = true;
    released.wait();
  };
  auto id = service->Start(Request());
  ASSERT_TRUE(id);
  // Stop must come only once the run is inside the hook; earlier, the test could pass without ever
  // reaching this point.
  ASSERT_TRUE(Eventually([&] { return in_run.load(); }));
  ASSERT_TRUE(service->Stop(*id));
  EXPECT_EQ(StateOf(*id), kStateStopping);
  release.set_value();
  ASSERT_TRUE(WaitState(*id, kStateStopped));
  // Gives a run that ignored the stop time to connect, which the count would show.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(game->ConnectionCount(), 0u);  // never on air after the stop
}

TEST_F(SessionControlTest, StopWhileQueuedIsNeverOverwritten) {
  ScriptGame([](fake::FakeScript& s) {
    // The server counts positions from zero and the status from one: position 4 of 5 is shown as
    // "position 5 of 5". Silence then leaves the session in the queue, so only the Stop can end
    // it.
    s.session.queue = {{4, 5}};
    s.session.end = AdmissionEnd::Silence;
  });
  auto id = service->Start(Request());
  ASSERT_TRUE(id);
  ASSERT_TRUE(WaitStateSent(*id, kStateQueued));
  EXPECT_EQ(StatusOf(*id), "Queued: position 5 of 5");
  ASSERT_TRUE(service->Stop(*id));
  ASSERT_TRUE(WaitState(*id, kStateStopped));
  // The exact list matters: a late QUEUED after STOPPING, or a RECONNECTING when the link closes,
  // would show up here.
  EXPECT_EQ(log.States(*id), (std::vector<std::string>{"STARTING", "QUEUED", "STOPPING", "STOPPED"}));
}

// A refused and a rejected session alike wait to reconnect; a Stop in
// the wait ends them there.
TEST_F(SessionControlTest, StopDuringTheReconnectWait) {
  for (bool reject : {false, true}) {
    SCOPED_TRACE(reject ? "rejected" : "refused");
    ScriptGame([&](fake::FakeScript& s) {
      if (reject) {
        s.session.end = AdmissionEnd::Reject;
        s.session.reject_reason = "no slot";
      } else {
        s.answer_script = AnswerScript::Refuse;
      }
    });
    auto id = service->Start(Request());
    ASSERT_TRUE(id);
    ASSERT_TRUE(WaitState(*id, kStateReconnecting));
    // The count is taken in the wait, after the failed attempt. If the stop left the reconnection
    // pending, it would raise the count during the sleep below.
    const auto connections = game->ConnectionCount();
    ASSERT_TRUE(service->Stop(*id));
    ASSERT_TRUE(WaitState(*id, kStateStopped));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(game->ConnectionCount(), connections);
    EXPECT_EQ(StateOf(*id), kStateStopped);
  }
}

// An unknown id is an error, while stopping a finished session succeeds. Neither sends an event,
// so a repeated Stop is harmless to listeners.
TEST_F(SessionControlTest, StopOfUnknownAndFinishedSessions) {
  auto unknown = service->Stop(42);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().code, kSessionNotFound);
  EXPECT_TRUE(log.Events().empty());

  const int64_t id = OnAir();
  ASSERT_TRUE(service->Stop(id));
  ASSERT_TRUE(WaitState(id, kStateStopped));
  log.Clear();
  EXPECT_TRUE(service->Stop(id));
  EXPECT_TRUE(log.Events().empty());
}

TEST_F(SessionControlTest, StopAllStopsTheActiveOnes) {
  service->StopAll();  // nothing to do
  const int64_t a = OnAir();
  const int64_t b = OnAir(R"({"label":"second"})");
  // With reconnection on, the failing session would go on to RECONNECTING and count as active;
  // off, it stays FAILED. The PIPEWIRE source fails in the run, so Start itself still succeeds.
  service->SetAutoReconnect(false);
  auto failed = service->Start(Request(R"({"sourceType":"PIPEWIRE"})"));
  ASSERT_TRUE(failed);
  ASSERT_TRUE(WaitState(*failed, kStateFailed));
  service->StopAll();
  EXPECT_TRUE(WaitState(a, kStateStopped));
  EXPECT_TRUE(WaitState(b, kStateStopped));
  // StopAll must leave a finished session's state alone, so FAILED does not turn into STOPPED.
  EXPECT_EQ(StateOf(*failed), kStateFailed);
  EXPECT_TRUE(Eventually([&] { return service->LiveTasksForTesting() == 0; }));
}

// Sets up one session of each kind: on air, failed and stopped. Only the one on air may survive
// the clearing, and the change has to be sent as a single event holding the one remaining row.
TEST_F(SessionControlTest, ClearFinishedKeepsActiveSessionsAndNeverReusesIds) {
  service->SetAutoReconnect(false);
  const int64_t on_air = OnAir();
  auto failed = service->Start(Request(R"({"sourceType":"PIPEWIRE"})"));
  ASSERT_TRUE(failed);
  ASSERT_TRUE(WaitState(*failed, kStateFailed));
  const int64_t stopped = OnAir();
  ASSERT_TRUE(service->Stop(stopped));
  ASSERT_TRUE(WaitState(stopped, kStateStopped));

  log.Clear();
  service->ClearFinished();
  auto rows = service->Sessions();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].id, on_air);
  ASSERT_EQ(log.Named(kEventSession).size(), 1u);
  EXPECT_EQ(log.Named(kEventSession)[0].data.size(), 1u);

  ASSERT_TRUE(service->Stop(on_air));
  ASSERT_TRUE(WaitState(on_air, kStateStopped));
  service->ClearFinished();
  EXPECT_EQ(log.Named(kEventSession).back().data, Json::array());  // [] and not null
  auto next = service->Start(Request());
  ASSERT_TRUE(next);
  // Ids go on counting though the list is now empty. If the first session had id 1, the three
  // would be 1, 2 and 3, and this one 4.
  EXPECT_EQ(*next, stopped + 1);
}

// The failed session is cleared in the instant between its "FAILED" and
// the reconnection: it must not come back.
TEST_F(SessionControlTest, ClearFinishedRacingSupervision) {
  ScriptGame([](fake::FakeScript& s) { s.answer_script = AnswerScript::Refuse; });
  std::atomic<bool> cleared{false};
  // ClearFinished sends a session event itself, which can come back into this hook. `cleared` is
  // therefore set by the exchange before the call, so a nested call returns at once and the
  // clearing happens once.
  log.SetHook([&](const SentEvent& e) {
    if (e.name != kEventSession || cleared) return;
    for (auto& row : e.data) {
      if (row["state"] == "FAILED" && !cleared.exchange(true)) service->ClearFinished();
    }
  });
  auto id = service->Start(Request());
  ASSERT_TRUE(id);
  ASSERT_TRUE(Eventually([&] { return cleared.load(); }));
  std::this_thread::sleep_for(300ms);  // several reconnect delays
  // Only the first, refused attempt may have connected; a reconnection of the cleared session
  // would make it two.
  EXPECT_EQ(game->ConnectionCount(), 1u);
  EXPECT_TRUE(service->Sessions().empty());
  EXPECT_TRUE(Eventually([&] { return service->LiveTasksForTesting() == 0; }));
  // The session is gone from the table, not just hidden from the list, so its id is now unknown.
  auto stop = service->Stop(*id);
  ASSERT_FALSE(stop);
  EXPECT_EQ(stop.error().code, kSessionNotFound);
}

// Start accepts all of these requests; a bad source shows only later, as a FAILED state with the
// reason in its status, and must fail before anything connects to the game server.
TEST_F(SessionControlTest, SourceDispatch) {
  service->SetAutoReconnect(false);
  struct Case {
    const char* patch;
    const char* failure;  // in the status; nullptr: the engine starts and connects
  };
  // The IQ ports sit on both sides of the valid range: 0 and 65536 fail, 1 and 65535 pass. An
  // empty microphone label does not fall back to the default device, and `repeat` does not disturb
  // a noise source.
  const Case cases[] = {
      {R"({"sourceType":"GNU_RADIO_IQ","iqPort":0})", "IQ port 0"},
      {R"({"sourceType":"GNU_RADIO_IQ","iqPort":-1})", "IQ port -1"},
      {R"({"sourceType":"GNU_RADIO_IQ","iqPort":65536})", "IQ port 65536"},
      {R"({"sourceType":"GNU_RADIO_IQ","iqPort":1})", nullptr},
      {R"({"sourceType":"GNU_RADIO_IQ","iqPort":65535})", nullptr},
      {R"({"sourceType":"AUDIO_STREAM","fileUrl":""})", "no audio file"},
      {R"({"sourceType":"PIPEWIRE"})", "PIPEWIRE"},
      {R"({"sourceType":"MICROPHONE","micLabel":"usb mic"})", "no capture device"},
      {R"({"sourceType":"MICROPHONE","micLabel":""})", "no capture device"},
      {R"({"sourceType":"WHITE_NOISE","repeat":true})", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.patch);
    const auto before = game->ConnectionCount();
    auto id = service->Start(Request(c.patch));
    ASSERT_TRUE(id) << id.error().message;
    if (c.failure) {
      ASSERT_TRUE(WaitState(*id, kStateFailed));
      EXPECT_TRUE(StatusOf(*id).starts_with("Failed: ")) << StatusOf(*id);
      EXPECT_NE(StatusOf(*id).find(c.failure), std::string::npos) << StatusOf(*id);
      // A connection made in spite of the failure needs a moment to be counted.
      std::this_thread::sleep_for(30ms);
      EXPECT_EQ(game->ConnectionCount(), before);
    } else {
      EXPECT_TRUE(Eventually([&] { return game->ConnectionCount() == before + 1; }));
      ASSERT_TRUE(service->Stop(*id));
    }
  }
  // The row names the IQ port of an IQ relay only, whatever else was sent.
  auto audio = service->Start(Request(R"({"sourceType":"AUDIO_STREAM","fileUrl":"x","iqPort":7355})"));
  ASSERT_TRUE(audio);
  EXPECT_EQ(Row(*audio)->iqPort, 0);
  auto iq = service->Start(Request(R"({"sourceType":"GNU_RADIO_IQ","iqPort":7355})"));
  ASSERT_TRUE(iq);
  EXPECT_EQ(Row(*iq)->iqPort, 7355);
}

// Bit for bit, so a NaN is seen to arrive as a NaN.
std::vector<std::pair<uint8_t, uint32_t>> Bits(const std::vector<LiveEditField>& fields) {
  // A NaN is unequal to itself, so comparing the floats would fail even for an exact copy.
  std::vector<std::pair<uint8_t, uint32_t>> out;
  for (const LiveEditField& f : fields) out.emplace_back(f.ID, std::bit_cast<uint32_t>(f.Value));
  return out;
}

// A live edit reaches the server as it was asked for: any field, any
// value, duplicates and order kept. Only a list the message cannot carry,
// or a field number that does not fit one, is refused here.
TEST_F(SessionControlTest, LiveEdits) {
  const int64_t id = OnAir();
  auto conn = game->WaitForConnection(0);
  struct Case {
    const char* name;
    std::vector<LiveEditValue> fields;
    std::string_view code = {};  // empty: sent unchanged
  };
  const float nan = std::nanf("");
  // The two lists sit on the limit: kMaxLiveEdits fields are sent, one more is refused.
  std::vector<LiveEditValue> most(kMaxLiveEdits, LiveEditValue{6, 10});
  std::vector<LiveEditValue> too_many(kMaxLiveEdits + 1, LiveEditValue{6, 10});
  // The order matters at one place: "one for the answer" is the last list that is sent, so the
  // last acknowledgement has exactly one result, for field 6. The lists after it are refused.
  // Field numbers 256 and -1 must be among those, since cut to a byte they would pass as 0 and
  // 255.
  const Case cases[] = {
      {"frequency", {{5, 7.1e6f}}},
      {"above the bandwidth ceiling", {{6, 50}, {10, 2e7f}}},
      {"below the mode's floor", {{10, 10}}},
      {"zero power", {{6, 0}}},
      {"a field not changed on air here", {{8, 44100}}},
      {"mixed", {{5, 7e6f}, {12, 1}, {27, -3}}},
      {"not finite", {{5, nan}, {10, INFINITY}, {6, -INFINITY}}},
      {"out of range", {{5, 0}, {6, -1}, {5, -7e6f}}},
      {"duplicates", {{5, 1}, {5, 2}, {5, 1}}},
      {"field numbers 0 and 255", {{0, 1}, {255, 2}}},
      {"as many as a message holds", most},
      {"one for the answer", {{6, 25}}},
      {"none", {}, kLiveEditEmpty},
      {"more than a message holds", too_many, kLiveEditTooMany},
      {"a field number above a byte", {{5, 7e6f}, {256, 1}}, kSessionLiveFieldInvalid},
      {"a negative field number", {{-1, 1}}, kSessionLiveFieldInvalid},
  };
  // The session is on air a moment before its link is ready for edits.
  ASSERT_TRUE(Eventually([&] { return service->LiveEdit(id, {{6, 100}}).has_value(); }));
  // Attempts refused while the link was not ready must not have been sent, so exactly one edit
  // arrives. It is why `edits` starts at 1.
  ASSERT_TRUE(conn->WaitFor([&](const FakeRecord& r) { return r.live_edits.size() == 1; }));
  std::size_t edits = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto st = service->LiveEdit(id, c.fields);
    if (c.code.empty()) {
      ASSERT_TRUE(st) << st.error().message;
      ++edits;
      // Waiting for the exact count before the next case keeps the cases apart, so the last
      // recorded edit is the one just sent.
      ASSERT_TRUE(conn->WaitFor([&](const FakeRecord& r) { return r.live_edits.size() == edits; }));
      std::vector<LiveEditField> asked;
      // The cast loses nothing here, because the lists with numbers outside 0 to 255 take the
      // other branch.
      for (const LiveEditValue& f : c.fields) asked.push_back({static_cast<uint8_t>(f.ID), f.Value});
      EXPECT_EQ(Bits(conn->Snapshot().live_edits.back().edits), Bits(asked));
    } else {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().code, c.code) << st.error().message;
    }
  }
  // Each edit that was sent is acknowledged once, the first one from the wait included.
  ASSERT_TRUE(Eventually([&] { return log.Named(kEventUpdateAck).size() == edits; }));
  const Json ack = log.Named(kEventUpdateAck).back().data;
  EXPECT_EQ(ack["sessionId"], id);
  ASSERT_EQ(ack["results"].size(), 1u);
  EXPECT_EQ(ack["results"][0]["fieldId"], 6);
  EXPECT_EQ(conn->Snapshot().live_edits.size(), edits);  // nothing sent for a refusal

  auto unknown = service->LiveEdit(99, {{5, 7e6f}});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().code, kSessionNotFound);
}

// The queue entry followed by silence holds the session in QUEUED. Its id is known, so the error
// has to be kSessionNotOnAir and not kSessionNotFound.
TEST_F(SessionControlTest, LiveEditNeedsASessionOnAir) {
  ScriptGame([](fake::FakeScript& s) {
    s.session.queue = {{0, 1}};
    s.session.end = AdmissionEnd::Silence;
  });
  auto id = service->Start(Request());
  ASSERT_TRUE(id);
  ASSERT_TRUE(WaitState(*id, kStateQueued));
  auto st = service->LiveEdit(*id, {{5, 7e6f}});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().code, kSessionNotOnAir);
}

TEST_F(SessionControlTest, TelemetryReachesTheRowAndTheEvent) {
  ScriptGame([](fake::FakeScript& s) {
    s.session.telemetry_period = 20ms;
    s.session.telemetry.ForwardPowerWatts = 95.5f;
    s.session.telemetry.VSWR = 1.3f;
  });
  const int64_t id = OnAir();
  // Two events show that telemetry keeps coming and is not only reported once.
  ASSERT_TRUE(Eventually([&] { return log.Named(kEventTelemetry).size() >= 2; }));
  const Json t = log.Named(kEventTelemetry).back().data;
  EXPECT_EQ(t["sessionId"], id);
  EXPECT_EQ(t["telemetry"]["ForwardPowerWatts"], 95.5);
  // 1.3f widened to a double is about 1.29999995, yet the JSON has to compare equal to 1.3. 95.5
  // is exact in both types and would not show the difference.
  EXPECT_EQ(t["telemetry"]["VSWR"], 1.3);
  // The row's telemetry is a pointer that is null until a report has been stored, so it is waited
  // for before it is read.
  ASSERT_TRUE(Eventually([&] { return Row(id)->telemetry != nullptr; }));
  EXPECT_EQ(Row(id)->telemetry->ForwardPowerWatts, 95.5f);
  EXPECT_EQ(Row(id)->ToJson()["telemetry"]["VSWR"], 1.3);
}

// A sine at the modulation's own rate, as the runtime's modulator would give it.
class SineModulator final : public Modulator {
 public:
  explicit SineModulator(int64_t rate) : rate_(rate) {}
  Status Modulate(std::span<const float>, int64_t, int64_t, std::span<float> i, std::span<float> q,
                  int64_t count) override {
    // n_ runs on across calls, so the phase has no jump where one block ends and the next begins.
    // At 8000 samples a second the 1000 Hz tone takes 8 samples a turn: n_ = 2 gives a quarter
    // turn, I = 0 and Q = 1.
    for (int64_t k = 0; k < count; ++k, ++n_) {
      const double phase = 2 * M_PI * 1000.0 * static_cast<double>(n_) / static_cast<double>(rate_);
      i[static_cast<std::size_t>(k)] = static_cast<float>(std::cos(phase));
      q[static_cast<std::size_t>(k)] = static_cast<float>(std::sin(phase));
    }
    return {};
  }
  void Close() override {}
  // It never reports an end, so a session using it lasts until it is stopped.
  bool Finished() const override { return false; }

 private:
  int64_t rate_;
  int64_t n_ = 0;
};

class LuaSessionTest : public SessionControlTest {
 protected:
  void SetUp() override {
    // Calls the base fixture's SetUp and skips SessionControlTest's, which would make the service
    // before the modulations and the starter's options are in place.
    SessionFixture::SetUp();
    extensions->Add({.name = "sine", .bandwidthHz = 2000, .sampleRate = 8000, .outputType = "IQ"}, "Examples.Sine");
    extensions->Add({.name = "voice",
                     .bandwidthHz = 2400,
                     .outputType = "AUDIO",
                     .rfModulation = "USB",
                     .inputs = {{.id = "speech", .type = "AUDIO"}}});
    MakeService();
  }
  SessionServiceOptions Options() override {
    auto o = SessionFixture::Options();
    // Takes the place of the real Lua runtime: each launch is recorded for the test to inspect,
    // and a native sine at the launch's rate stands in for the script.
    o.start_lua_modulator = [this](const LuaModulatorLaunch& launch) -> Result<std::unique_ptr<Modulator>> {
      {
        // The starter can run on a session's thread while the test reads the list, so both sides
        // take mu_.
        std::lock_guard lock(mu_);
        launches_.push_back(launch);
      }
      return std::unique_ptr<Modulator>(std::make_unique<SineModulator>(launch.sampleRate));
    };
    return o;
  }
  std::mutex mu_;
  std::vector<LuaModulatorLaunch> launches_;
};

TEST_F(LuaSessionTest, ASineReachesTheServerAtItsRate) {
  const int64_t id = OnAir(R"({"modulation":"lua:sine","sourceType":"WHITE_NOISE"})");
  auto conn = game->WaitForConnection(0);
  ASSERT_TRUE(conn->WaitFor([](const FakeRecord& r) { return r.samples >= 2 * 8000; }));
  FakeRecord rec = conn->Snapshot();
  ASSERT_TRUE(rec.config);
  EXPECT_EQ(rec.config->SampleRate, 8000);
  EXPECT_EQ(rec.config->Mode, EmissionMode::IQ);
  EXPECT_EQ(rec.preamble->role, ConnectionRole::Transmitter);
  for (const auto& f : rec.frames) {
    // Samples must be finite and within -1 to 1; cosine and sine alone never leave that range, so
    // anything outside it comes from the path to the server.
    for (float x : f.samples) ASSERT_TRUE(std::isfinite(x) && std::fabs(x) <= 1.0f);
  }
  {
    std::lock_guard lock(mu_);
    ASSERT_EQ(launches_.size(), 1u);
    // The package was added as "Examples.Sine"; the launch carries its id in lower case.
    EXPECT_EQ(launches_[0].packageId, "examples.sine");
    EXPECT_EQ(launches_[0].sampleRate, 8000);
  }
  ASSERT_TRUE(service->Stop(id));
  ASSERT_TRUE(WaitState(id, kStateStopped));
}

// "voice" declares an audio input, so its source has to deliver audio. White noise cannot, and the
// status then names the modulation; the other sources fail with their own reasons, as they do
// without Lua.
TEST_F(LuaSessionTest, AudioInputsAndTheirSources) {
  service->SetAutoReconnect(false);
  struct Case {
    const char* patch;
    const char* failure;
  };
  for (const Case& c :
       {Case{R"({"modulation":"lua:voice","sourceType":"WHITE_NOISE"})", "lua:voice"},
        Case{R"({"modulation":"lua:voice","sourceType":"PIPEWIRE"})", "PIPEWIRE"},
        Case{R"({"modulation":"lua:voice","sourceType":"MICROPHONE","micLabel":"Nope"})", "no capture device"},
        Case{R"({"modulation":"lua:voice","sourceType":"AUDIO_STREAM","fileUrl":"/nonexistent.wav"})",
             "nonexistent"}}) {
    SCOPED_TRACE(c.patch);
    auto id = service->Start(Request(c.patch));
    ASSERT_TRUE(id) << id.error().message;
    ASSERT_TRUE(WaitState(*id, kStateFailed));
    EXPECT_NE(StatusOf(*id).find(c.failure), std::string::npos) << StatusOf(*id);
  }
  // A non-empty code makes the fake's ResolveInputs fail for any binding, even "sine", which needs
  // no input. The status shows the message without the code.
  extensions->resolve_error = Error("extensions.input", "input \"speech\" is required");
  auto id = service->Start(Request(R"({"modulation":"lua:sine"})"));
  ASSERT_TRUE(id);
  ASSERT_TRUE(WaitState(*id, kStateFailed));
  EXPECT_EQ(StatusOf(*id), "Failed: input \"speech\" is required");
  // Covers the whole test: none of the five failed sessions got as far as connecting.
  EXPECT_EQ(game->ConnectionCount(), 0u);
}

}  // namespace
}  // namespace tarvo

namespace tarvo {
namespace {

// For /proc/self/fd the iterator's own descriptor is counted too, but in every call alike, so
// comparisons still hold.
std::size_t CountEntries(const char* dir) {
  std::size_t n = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir)) ++n;
  return n;
}

// Starts and stops at random moments leave no thread, no descriptor and no
// session open on the server.
TEST_F(SessionControlTest, RandomStartsAndStopsLeaveNothingBehind) {
  // One short queue step lets the random stops hit sessions that are connecting, queued or already
  // on air.
  ScriptGame([](fake::FakeScript& s) {
    s.session.queue = {{0, 1}};
    s.session.queue_interval = 2ms;
  });
  // Both counts are taken with the service and the game server already running, so their own
  // threads and descriptors belong to the baseline.
  const std::size_t threads = CountEntries("/proc/self/task");
  const std::size_t fds = CountEntries("/proc/self/fd");
  // The fixed seed repeats the same pauses and victims in each run; only the thread timing
  // differs.
  std::mt19937 random(18);
  std::vector<int64_t> ids;
  for (int i = 0; i < 100; ++i) {
    auto id = service->Start(Request());
    ASSERT_TRUE(id);
    ids.push_back(*id);
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 8000));
    if (random() % 3 != 0) {
      // The victim may have been stopped in an earlier round, which Stop accepts. That holds only
      // while its row exists, so nothing is cleared until the end.
      const int64_t victim = ids[random() % ids.size()];
      ASSERT_TRUE(service->Stop(victim));
    }
  }
  service->StopAll();
  // Waits for all hundred, whether they were stopped in the loop or by StopAll.
  for (int64_t id : ids) EXPECT_TRUE(WaitState(id, kStateStopped)) << id << " " << StateOf(id);
  EXPECT_TRUE(Eventually([&] { return service->LiveTasksForTesting() == 0; }));
  // Every admitted session was ended (one stopped while queued ends on the
  // server's next send).
  for (std::size_t i = 0; i < game->ConnectionCount(); ++i) {
    auto conn = game->WaitForConnection(i);
    // A connection that was never admitted has no session to end, so it passes as it is.
    EXPECT_TRUE(conn->WaitFor([](const FakeRecord& r) { return !r.admitted || r.ended_at.has_value(); }, 5s))
        << "connection " << i << ": preamble " << conn->Snapshot().preamble.has_value() << " admitted "
        << conn->Snapshot().admitted << " frames " << conn->Snapshot().frame_count;
  }
  service->ClearFinished();
  // The server would otherwise keep its ends of the connections open and the counts below could
  // not fall back. As its own share was in the baseline, they may end up lower than before, hence
  // <= and not ==.
  game.reset();  // its side of every connection
  EXPECT_TRUE(Eventually([&] { return CountEntries("/proc/self/task") <= threads; }))
      << CountEntries("/proc/self/task") << " threads, were " << threads;
  EXPECT_TRUE(Eventually([&] { return CountEntries("/proc/self/fd") <= fds; }))
      << CountEntries("/proc/self/fd") << " descriptors, were " << fds;
}

}  // namespace
}  // namespace tarvo
