/*
 * Drives the session service through starts, queueing, stops, kicks, rejections, refusals, ticket
 * failures and shutdown. Results are read from three sides: the service's own table, the events it
 * emitted, and what the fake game server and ticket issuer recorded. These can run a little apart,
 * so tests wait for the side they are about to check. Scripts are set before the start they are
 * meant to shape. The fixture's 60 ms reconnect delay is what makes sleeps of about 200 ms long
 * enough to show that no retry happens.
 */
#include "services/session/session_service.h"
#include "services/session/tx_config.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <future>
#include <set>
#include <thread>

#include "services/session/session_fixture.h"

namespace tarvo {
namespace {

using namespace test;
using fake::AdmissionEnd;
using fake::AnswerScript;
using fake::FakeRecord;

// Has the service ready when the test body begins. Tests that need a hook in place first, or a
// service of their own, use SessionFixture directly.
class SessionServiceTest : public SessionFixture {
 protected:
  void SetUp() override {
    SessionFixture::SetUp();
    MakeService();
  }
};

TEST_F(SessionServiceTest, StartNeedsAConnectedServerAndATicket) {
  servers.Set(std::nullopt, false);
  auto none = service->Start(Request());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().code, kSessionNoServer);
  // A server that is selected but not connected must give the very same error as no server at all.
  servers.Set(ServerInfo{"srv-1", "", "127.0.0.1", game->Port(), ""}, false);
  auto down = service->Start(Request());
  ASSERT_FALSE(down);
  EXPECT_EQ(down.error(), none.error());

  servers.Set(ServerInfo{"srv-1", "", "127.0.0.1", game->Port(), ""}, true);
  // Nothing follows the "lua:" prefix, so the modulation names no extension.
  auto bad = service->Start(Request(R"({"modulation":"lua:"})"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().code, kTxUnknownModulation);
  account.FailWith(Error("account.no_credential", "sign in first"));
  auto no_ticket = service->Start(Request());
  ASSERT_FALSE(no_ticket);
  EXPECT_EQ(no_ticket.error(), Error("account.no_credential", "sign in first"));
  // None of the four failed starts may leave a row behind or send a list.
  EXPECT_TRUE(log.Named(kEventSession).empty());
  EXPECT_TRUE(service->Sessions().empty());

  account.FailWith({});
  auto first = service->Start(Request());
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(*first, 1);  // failed starts used up no id
  auto second = service->Start(Request(R"({"label":"Evening net"})"));
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, 2);
  ASSERT_FALSE(log.Named(kEventSession).empty());
  // The first list sent is the one from the first start, so it still shows that session in its
  // opening state.
  const Json row = log.Named(kEventSession).front().data.at(0);
  EXPECT_EQ(row["state"], "STARTING");
  // The request gave no label, so one is built from the source type and the callsign.
  EXPECT_EQ(row["label"], "WHITE_NOISE N0CALL");
  EXPECT_EQ(row["frequencyHz"], 14200000);
  // Values that are not set are left out of the row, not sent as null.
  EXPECT_FALSE(row.contains("iqPort"));
  EXPECT_FALSE(row.contains("telemetry"));
}

// White noise alone asks for a ticket as "generator". The same source modulated by an extension,
// and the file, IQ and microphone sources, ask as "transmitter". The spaces around "beacon" must
// not stop the extension from being found.
TEST_F(SessionServiceTest, RoleFollowsTheSource) {
  extensions->Add({.name = "beacon", .bandwidthHz = 500, .sampleRate = 8000, .outputType = "IQ"});
  struct Case {
    const char* patch;
    const char* role;
  };
  for (const Case& c : {Case{R"({"sourceType":"WHITE_NOISE"})", "generator"},
                        Case{R"({"sourceType":"WHITE_NOISE","modulation":"lua:  beacon  "})", "transmitter"},
                        Case{R"({"sourceType":"AUDIO_STREAM","fileUrl":"/nonexistent.wav"})", "transmitter"},
                        Case{R"({"sourceType":"GNU_RADIO_IQ","iqPort":7355})", "transmitter"},
                        Case{R"({"sourceType":"MICROPHONE","micLabel":"USB Mic"})", "transmitter"}}) {
    SCOPED_TRACE(c.patch);
    // Some cases cannot stay up, such as the file that does not exist. With reconnection on, their
    // retries would add roles later and the last entry might belong to an earlier case.
    service->SetAutoReconnect(false);
    ASSERT_TRUE(service->Start(Request(c.patch)));
    EXPECT_EQ(account.Roles().back(), c.role);
  }
}

TEST_F(SessionServiceTest, QueuedThenOnAirThenStopped) {
  ScriptGame([](fake::FakeScript& s) {
    // Each pair is the number ahead and the total. Two reports on one link should give two queue
    // events and two QUEUED lists.
    s.session.queue = {{1, 3}, {0, 3}};
    s.session.queue_interval = 20ms;
  });
  auto id = service->Start(Request());
  ASSERT_TRUE(id);
  // Waits for the sent list and not just the table, or the Stop below could overtake it and
  // RUNNING would be missing from the states checked later.
  ASSERT_TRUE(WaitStateSent(*id, kStateRunning));
  EXPECT_EQ(StatusOf(*id), "On air");
  auto row = Row(*id);
  EXPECT_EQ(row->queueAhead, 0);  // admission keeps the last figures
  EXPECT_EQ(row->queueTotal, 3);

  ASSERT_TRUE(service->Stop(*id));
  ASSERT_TRUE(WaitState(*id, kStateStopped));
  EXPECT_EQ(StatusOf(*id), "Stopped");
  EXPECT_EQ(log.States(*id), (std::vector<std::string>{"STARTING", "QUEUED", "RUNNING", "STOPPING", "STOPPED"}));

  // Queue events carry the figures as received, each before its list.
  std::vector<std::string> order;
  std::vector<std::string> statuses;
  for (auto& e : log.Events()) {
    if (e.name == kEventQueue) {
      order.push_back("queue " + std::to_string(int64_t(e.data["ahead"])) + "/" +
                      std::to_string(int64_t(e.data["total"])));
      EXPECT_EQ(e.data["sessionId"], *id);
    } else if (e.name == kEventSession && e.data.size() == 1 && e.data[0]["state"] == "QUEUED") {
      // Lists in other states are skipped, so only the pairing of queue events with QUEUED lists
      // is compared.
      order.push_back("list");
      statuses.push_back(e.data[0]["status"]);
    }
  }
  EXPECT_EQ(order, (std::vector<std::string>{"queue 1/3", "list", "queue 0/3", "list"}));
  // The position shown is the number ahead plus one: 1 ahead of 3 reads "position 2 of 3".
  EXPECT_EQ(statuses, (std::vector<std::string>{"Queued: position 2 of 3", "Queued: position 1 of 3"}));
  EXPECT_EQ(game->ConnectionCount(), 1u);
}

TEST_F(SessionServiceTest, KickEndsTheSessionForGood) {
  auto id = service->Start(Request());
  ASSERT_TRUE(id);
  ASSERT_TRUE(WaitState(*id, kStateRunning));
  ASSERT_TRUE(game->WaitForConnection(0)->Kick("operator ended the session"));
  ASSERT_TRUE(WaitState(*id, kStateKicked));
  EXPECT_EQ(StatusOf(*id), "Kicked: operator ended the session");
  std::this_thread::sleep_for(200ms);  // several ticks and reconnect delays
  EXPECT_EQ(StateOf(*id), kStateKicked);
  EXPECT_EQ(game->ConnectionCount(), 1u);
  // One ticket in total shows that a reconnection was not even prepared, let alone dialled.
  EXPECT_EQ(account.Count(), 1u);
}

// The link closes after admission, so the session counts as ENDED and not FAILED. Reconnection is
// on here, yet it must not act on it.
TEST_F(SessionServiceTest, TheEndOfAnAdmittedRunIsNotRetried) {
  auto id = service->Start(Request());
  ASSERT_TRUE(id);
  ASSERT_TRUE(WaitState(*id, kStateRunning));
  game->WaitForConnection(0)->Close();
  ASSERT_TRUE(WaitState(*id, kStateEnded));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(StateOf(*id), kStateEnded);
  EXPECT_EQ(game->ConnectionCount(), 1u);
}

// Every capture device in the list fails to open, inside the run.
class BusyDeviceTest : public SessionServiceTest {
 protected:
  // The device list is left as it was, so "USB Mic" is still found and the failure comes only when
  // it is opened.
  SessionServiceOptions Options() override {
    auto o = SessionServiceTest::Options();
    o.engine.open_microphone = [](const CaptureDeviceEntry&, int,
                                  ChannelChoice) -> Result<std::unique_ptr<AudioSource>> {
      return Fail(Error("audio.device", "device busy"));
    };
    return o;
  }
};

// A failure before admission is retried whatever its cause, and the
// reconnecting row keeps the cause in view: a rejection, and a run whose
// listed capture device fails to open (its failure comes from inside the
// run, after the engine started).
TEST_F(BusyDeviceTest, AFailedRunIsRetriedShowingItsReason) {
  struct Case {
    const char* name;
    const char* patch;
    bool reject;
    const char* reason;
  };
  for (const Case& c :
       {Case{"rejected", "{}", true, "connect session link: game server rejected the session: the frequency is taken"},
        Case{"device", R"({"sourceType":"MICROPHONE","micLabel":"USB Mic"})", false,
             "open capture device USB Mic: device busy"}}) {
    SCOPED_TRACE(c.name);
    // Each case sets a whole new script, so the device case does not inherit the rejection from
    // the case before it.
    ScriptGame([&](fake::FakeScript& s) {
      if (!c.reject) return;
      s.session.end = AdmissionEnd::Reject;
      s.session.reject_reason = "the frequency is taken";
    });
    // Both cases share one service and one game server, so later counts are compared with these
    // starting values.
    const auto connections = game->ConnectionCount();
    const auto tickets = account.Count();
    auto id = service->Start(Request(c.patch));
    ASSERT_TRUE(id);
    ASSERT_TRUE(Eventually([&] { return account.Count() >= tickets + 3; }));  // two reconnections
    // A Stop that lands in the instant the session shows "FAILED" leaves
    // it alone (a finished session); the next one finds it waiting.
    ASSERT_TRUE(Eventually([&] {
      // Stop also succeeds on a session that has already finished, so calling it again on each
      // check is harmless.
      EXPECT_TRUE(service->Stop(*id));
      return StateOf(*id) == kStateStopping || StateOf(*id) == kStateStopped;
    }));
    ASSERT_TRUE(WaitState(*id, kStateStopped));
    if (c.reject) {
      // Three tickets were asked for but only two dials are certain, because the third run may be
      // stopped between its ticket and its connection.
      EXPECT_GE(game->ConnectionCount() - connections, 2u);
    } else {
      EXPECT_EQ(game->ConnectionCount(), connections);  // the device fails before the link is dialled
    }

    const std::string failed = std::string("Failed before the server admitted the session: ") + c.reason;
    // The "0.06 s" is the fixture's reconnect_delay of 60 ms, so changing that option changes this
    // text.
    const std::string reconnecting = std::string("Reconnecting in 0.06 s — ") + c.reason;
    auto states = log.States(*id);
    ASSERT_GE(states.size(), 5u);
    EXPECT_EQ(states[0], "STARTING");
    std::vector<std::string> changes;
    for (const std::string& st : log.Statuses(*id)) {
      // Several lists can carry the same status. Collapsing them makes the entry after the failure
      // the next different text, which at[1] relies on.
      if (changes.empty() || changes.back() != st) changes.push_back(st);
    }
    // Each failure, then its countdown, which a fresh run leaves in place
    // until its own end (the rejected one shows its queue first, if any).
    auto at = std::find(changes.begin(), changes.end(), failed);
    ASSERT_NE(at, changes.end()) << testing::PrintToString(changes);
    // Makes sure there is an entry after the failure before at[1] reads it.
    ASSERT_NE(at + 1, changes.end());
    EXPECT_EQ(at[1], reconnecting);
    EXPECT_GE(std::count(changes.begin(), changes.end(), reconnecting), 2) << testing::PrintToString(changes);
  }
}

// Switched off, a rejection stays failed.
TEST_F(SessionServiceTest, RejectionWithoutAutoReconnectStaysFailed) {
  ScriptGame([](fake::FakeScript& s) {
    s.session.end = AdmissionEnd::Reject;
    s.session.reject_reason = "the frequency is taken";
  });
  service->SetAutoReconnect(false);
  auto id = service->Start(Request());
  ASSERT_TRUE(id);
  ASSERT_TRUE(WaitState(*id, kStateFailed));
  EXPECT_NE(StatusOf(*id).find("the frequency is taken"), std::string::npos) << StatusOf(*id);
  // More than four reconnect delays, so a retry would have shown up by now.
  std::this_thread::sleep_for(250ms);
  EXPECT_EQ(StateOf(*id), kStateFailed);
  EXPECT_EQ(game->ConnectionCount(), 1u);
  EXPECT_EQ(account.Count(), 1u);
}

// Each attempt asks for one ticket and dials once, so the connection at index i must present
// "ticket-" followed by i + 1. A reused ticket would break the match.
TEST_F(SessionServiceTest, RefusalIsRetriedWithAFreshTicketEachTime) {
  ScriptGame([](fake::FakeScript& s) { s.answer_script = AnswerScript::Refuse; });
  auto id = service->Start(Request());
  ASSERT_TRUE(id);
  ASSERT_TRUE(Eventually([&] { return game->ConnectionCount() >= 3; }));
  for (std::size_t i = 0; i < 3; ++i) {
    auto conn = game->WaitForConnection(i);
    // A connection is counted before its preamble has necessarily arrived, so the test waits for
    // the preamble before reading the ticket.
    ASSERT_TRUE(conn->WaitFor([](const FakeRecord& r) { return r.preamble.has_value(); }));
    EXPECT_EQ(conn->Snapshot().preamble->ticket, "ticket-" + std::to_string(i + 1));
  }
  auto states = log.States(*id);
  ASSERT_GE(states.size(), 4u);
  EXPECT_EQ(states[0], "STARTING");
  EXPECT_EQ(states[1], "FAILED");
  EXPECT_EQ(states[2], "RECONNECTING");

  // Switched off, the next failure stays.
  service->SetAutoReconnect(false);
  EXPECT_FALSE(service->AutoReconnect());
  ASSERT_TRUE(Eventually([&] { return StateOf(*id) == kStateFailed; }));
  // The first pause lets a run that was already under way finish dialling. Only then is the count
  // taken, and the second pause shows that it no longer grows.
  std::this_thread::sleep_for(200ms);
  const auto settled = game->ConnectionCount();
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(game->ConnectionCount(), settled);
  EXPECT_EQ(StateOf(*id), kStateFailed);
}

// The refusing server keeps the session in its retry loop, and the issuer is made to fail only
// after the first run has failed. The error therefore meets a reconnection and not the Start call.
TEST_F(SessionServiceTest, ATicketFailureOnReconnectIsAFailedRun) {
  ScriptGame([](fake::FakeScript& s) { s.answer_script = AnswerScript::Refuse; });
  auto id = service->Start(Request());
  ASSERT_TRUE(id);
  ASSERT_TRUE(Eventually([&] { return log.States(*id).size() >= 2; }));  // STARTING, FAILED
  account.FailWith(Error("account.down", "account service unreachable"));
  // Refused requests are counted too, so the count goes on rising while no ticket is issued.
  ASSERT_TRUE(Eventually([&] { return account.Count() >= 3; }));
  ASSERT_TRUE(Eventually([&] {
    // Searches the whole history, because the countdown to the next attempt soon replaces this
    // status.
    for (const std::string& s : log.Statuses(*id))
      if (s == "Failed: account service unreachable") return true;
    return false;
  }));
  account.FailWith({});
  // New connections after the issuer recovers show that a failed ticket did not end the retries.
  const auto before = game->ConnectionCount();
  ASSERT_TRUE(Eventually([&] { return game->ConnectionCount() > before; }));
}

// A session link's Close does not wait for a telemetry call, so one that
// is still running when the service goes is waited for by the service
// itself: the call reaches into the service until it returns.
TEST_F(SessionFixture, TheServiceOutlivesATelemetryCallStillRunning) {
  struct Hold {
    std::mutex mu;
    std::condition_variable cv;
    bool entered = false, released = false;
  };
  // Shared with the hook by value, so the state stays valid for a held call even if a failed
  // assertion ends the test body early.
  auto hold = std::make_shared<Hold>();
  // The hook runs on the sending thread, so waiting in it keeps the telemetry call itself from
  // returning.
  log.SetHook([hold](const SentEvent& e) {
    if (e.name != kEventTelemetry) return;
    std::unique_lock lock(hold->mu);
    // Only the first telemetry event is held. The flag is checked and set under the lock, so two
    // calls cannot both become the held one.
    if (hold->entered) return;
    hold->entered = true;
    hold->cv.notify_all();
    // The limit lets a failed test finish: if the body returns before setting released, teardown
    // would otherwise wait for this call without end.
    hold->cv.wait_for(lock, 20s, [&] { return hold->released; });
  });
  ScriptGame([](fake::FakeScript& s) { s.session.telemetry_period = 10ms; });
  // Made after the hook and the script are in place, so the first telemetry event is already
  // caught.
  MakeService();
  ASSERT_TRUE(service->Start(Request()));
  {
    std::unique_lock lock(hold->mu);
    ASSERT_TRUE(hold->cv.wait_for(lock, 10s, [&] { return hold->entered; }));
  }
  // Runs on another thread because the reset is expected to block until this thread releases the
  // call.
  auto gone = std::async(std::launch::async, [&] { service.reset(); });
  // Long past the engine's stop, which does not wait for the call.
  EXPECT_EQ(gone.wait_for(500ms), std::future_status::timeout) << "the service went before its call returned";
  {
    std::lock_guard lock(hold->mu);
    // Set under the lock, so the waiting call either sees the flag or is already waiting when the
    // notify comes.
    hold->released = true;
  }
  hold->cv.notify_all();
  // Waits until the service is really gone before the hook is removed and teardown touches the
  // same pointer.
  gone.get();
  log.SetHook(nullptr);
}

}  // namespace
}  // namespace tarvo

#include "fake_account_service.h"
#include "services/account/account_service.h"
#include "support/plain_http_scope.h"

namespace tarvo {
namespace {

// The whole ticket road: the account service over the fake account
// service, each reconnection presenting a ticket of its own.
TEST_F(SessionFixture, EveryReconnectionPresentsAFreshTicketFromTheAccountService) {
  // Declared first so that it is destroyed last, after the account fake and both services.
  testing_support::PlainHttpScope plain_http{std::string("true")};
  fake::FakeAccountService accounts{fake::FakeAccountOptions{}};
  ASSERT_TRUE(accounts.Start(0));
  AccountService account_service(emitter, accounts.BaseUrl(), std::make_shared<MemoryCredentialStore>());
  auto login = account_service.StartLogin();
  ASSERT_TRUE(login) << login.error().message;
  bool granted = false;
  // A poll can succeed and still answer false, meaning not granted yet, so a few tries are
  // allowed. An error fails the test at once.
  for (int i = 0; i < 5 && !granted; ++i) {
    auto polled = account_service.PollLogin(login->deviceCode);
    ASSERT_TRUE(polled) << polled.error().message;
    granted = *polled;
  }
  ASSERT_TRUE(granted);

  ScriptGame([](fake::FakeScript& s) { s.answer_script = AnswerScript::Refuse; });
  // A service of the test's own, built on the real account service in place of FakeAccount. It is
  // declared after account_service and so is destroyed before it.
  SessionService sessions(emitter, account_service, servers, Options());
  auto id = sessions.Start(Request());
  ASSERT_TRUE(id) << id.error().message;
  ASSERT_TRUE(Eventually([&] { return game->ConnectionCount() >= 3; }));
  sessions.StopAll();
  std::set<std::string> tickets;
  for (std::size_t i = 0; i < 3; ++i) {
    auto conn = game->WaitForConnection(i);
    ASSERT_TRUE(conn->WaitFor([](const FakeRecord& r) { return r.preamble.has_value(); }));
    tickets.insert(conn->Snapshot().preamble->ticket);
  }
  // The set drops duplicates, so three entries mean that no ticket was presented twice.
  EXPECT_EQ(tickets.size(), 3u);
  // FakeAccount's tickets begin with "ticket-", so this prefix also shows that they came by way of
  // the account service.
  for (const std::string& t : tickets) EXPECT_TRUE(t.starts_with("gt-")) << t;
}

}  // namespace
}  // namespace tarvo
