// The binding table: registration checks, refusals before the method runs,
// and the program's generated method table.
#include "kit/bindings.h"

#include <set>
#include <stdexcept>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kit/method_ids.h"

namespace tarvo::kit {
namespace {

using ::testing::HasSubstr;

// Each spec holds the call id, service, method and argument count, and Bind checks that count
// against the C++ signature. These rows are written out by hand, so the fixture does not lean on
// the generated table that later tests examine.
constexpr MethodSpec kPollLogin{2493196300u, "AccountService", "PollLogin", 1};
constexpr MethodSpec kListServers{751897746u, "AccountService", "ListServers", 0};
constexpr MethodSpec kLogout{1381772288u, "AccountService", "Logout", 0};
constexpr MethodSpec kStopAll{2525937944u, "SessionService", "StopAll", 0};
constexpr MethodSpec kSetControl{256814573u, "ExtensionService", "SetControl", 3};

// Covers the return shapes a binding has to turn into an answer: a Result with a value, a Result
// with an error, a Status and plain void, plus a const method.
struct FakeAccount {
  int polls = 0;
  Result<bool> PollLogin(std::string code) {
    // Counted before anything else, so even a call that ends in an error leaves a trace.
    ++polls;
    if (code == "expired") return Fail("account.expired", "the sign-in code has expired");
    return code == "ok";
  }
  Result<std::vector<std::string>> ListServers() const { return std::vector<std::string>{"a", "b"}; }
  Status Logout() { return {}; }
  void StopAll() {}
  Status SetControl(std::string owner, std::string id, Json value) {
    // Three values whose first is a plain string make a JSON array, not an object, so this
    // compares directly with the argument list that was sent.
    last = Json{owner, id, value};
    return {};
  }
  Json last;
};

class Table : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so no test works with a half-filled
  // table.
  void SetUp() override {
    ASSERT_TRUE(table_.Bind(kPollLogin, account_, &FakeAccount::PollLogin));
    ASSERT_TRUE(table_.Bind(kListServers, account_, &FakeAccount::ListServers));
    ASSERT_TRUE(table_.Bind(kLogout, account_, &FakeAccount::Logout));
    ASSERT_TRUE(table_.Bind(kStopAll, account_, &FakeAccount::StopAll));
    ASSERT_TRUE(table_.Bind(kSetControl, account_, &FakeAccount::SetControl));
  }
  // Declared before the table, so it is destroyed after it and outlives the bindings made to it.
  FakeAccount account_;
  BindingTable table_;
};

TEST_F(Table, RefusesBadCallsBeforeTheMethodRuns) {
  struct Case {
    std::string what;
    MethodId id;
    Json args;
    std::string_view code;
    std::string message;
  };
  // Argument positions in messages count from 1: the lone 5 is "argument 1". The "not a list" case
  // passes an object, because a braced pair inside braces builds {"code": "a"}. The last case has
  // an id no row uses, so its message can give only the number.
  const std::vector<Case> cases = {
      {"number for text", kPollLogin.id, Json::array({5}), kErrDecode,
       "call AccountService.PollLogin: argument 1: want text, got number"},
      {"too many", kPollLogin.id, Json::array({"a", "b"}), kErrArity,
       "call AccountService.PollLogin: want 1 argument, got 2"},
      {"none", kPollLogin.id, Json::array(), kErrArity, "call AccountService.PollLogin: want 1 argument, got 0"},
      {"not a list", kPollLogin.id, Json{{"code", "a"}}, kErrDecode,
       "call AccountService.PollLogin: the arguments must be a list"},
      {"unknown", 12345, Json::array(), kErrUnknownMethod, "no method has the call id 12345"},
  };
  for (const Case& c : cases) {
    auto r = table_.Call(c.id, c.args);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().code, c.code) << c.what;
    EXPECT_EQ(r.error().message, c.message) << c.what;
  }
  // Each refusal must come before the method is entered; one stray call would make this 1.
  EXPECT_EQ(account_.polls, 0);
}

TEST_F(Table, AnswersResultsNullsAndMethodErrors) {
  // The braces build the one-element list ["ok"], not the bare string.
  EXPECT_EQ(table_.Call(kPollLogin.id, {"ok"}).value(), Json(true));
  EXPECT_EQ(table_.Call(kListServers.id, Json::array()).value(), Json({"a", "b"}));
  // A method with nothing to return, whether Status or void, answers JSON null.
  EXPECT_TRUE(table_.Call(kLogout.id, Json::array()).value().is_null());
  EXPECT_TRUE(table_.Call(kStopAll.id, Json::array()).value().is_null());
  auto failed = table_.Call(kPollLogin.id, {"expired"});
  ASSERT_FALSE(failed);
  // An error the method returns itself keeps its code and text as they are, without the "call
  // Service.Method:" prefix that refusals and throws get.
  EXPECT_EQ(failed.error().code, "account.expired");
  EXPECT_EQ(failed.error().message, "the sign-in code has expired");
  // An "any" argument arrives as it was sent.
  ASSERT_TRUE(table_.Call(kSetControl.id, Json::parse(R"(["lua:am", "depth", {"x": [1, null]}])")));
  EXPECT_EQ(account_.last, Json::parse(R"(["lua:am", "depth", {"x": [1, null]}])"));
}

TEST(BindingTable, RefusesMistakenBindings) {
  FakeAccount account;
  BindingTable table;
  // Claims 2 arguments while PollLogin takes 1, so Bind has to refuse it at registration instead
  // of leaving every later call to fail.
  MethodSpec wrong_arity{1, "AccountService", "PollLogin", 2};
  auto st = table.Bind(wrong_arity, account, &FakeAccount::PollLogin);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().code, kErrBinding);
  EXPECT_THAT(st.error().message, HasSubstr("the table says 2 arguments, the method takes 1"));
  ASSERT_TRUE(table.Bind(kPollLogin, account, &FakeAccount::PollLogin));
  // Reuses the id PollLogin has just taken, with a different method. The message names the holder
  // of the id, not the newcomer.
  MethodSpec same_id{kPollLogin.id, "AccountService", "Logout", 0};
  st = table.Bind(same_id, account, &FakeAccount::Logout);
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().message, HasSubstr("already bound to AccountService.PollLogin"));
}

TEST(BindingTable, TurnsAThrowIntoAFailedCall) {
  BindingTable table;
  // The template arguments are the result type, then the parameter types. The extra parentheses
  // keep the macro from splitting its argument at the commas.
  ASSERT_TRUE((table.BindFunction<int, int>({9, "T", "Boom", 1}, [](int) -> int { throw std::runtime_error("bad"); })));
  auto r = table.Call(9, {1});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, kErrMethodThrew);
  // The exception's what() text follows the method's name, so the caller still learns which call
  // failed.
  EXPECT_EQ(r.error().message, "call T.Boom: bad");
}

TEST(MethodTable, HoldsEveryBoundMethodUnderADistinctId) {
  const auto& all = method_ids::kAll;
  // The total of the per-service counts below: 9 + 16 + 26 + 7 + 25 + 10 = 93. Adding or removing
  // a method means changing both this number and its service's count.
  EXPECT_EQ(all.size(), 93u);
  std::set<MethodId> ids;
  std::map<std::string_view, int> per_service;
  for (const MethodSpec& m : all) {
    // A set drops repeats, so two methods sharing an id would leave it smaller than the table.
    ids.insert(m.id);
    ++per_service[m.service];
  }
  EXPECT_EQ(ids.size(), all.size());
  EXPECT_EQ(per_service, (std::map<std::string_view, int>{{"AccountService", 9},
                                                          {"ExtensionService", 16},
                                                          {"LibraryService", 26},
                                                          {"ReferenceDataService", 7},
                                                          {"ServerService", 25},
                                                          {"SessionService", 10}}));
  // Rows written by hand from the table, to catch a generator fault.
  struct Row {
    MethodSpec got;
    MethodId id;
    int arity;
  };
  // The initializer_list type is spelled out because nested braces alone give the loop no type to
  // deduce.
  for (const Row& r : std::initializer_list<Row>{
           {method_ids::AccountService::PollLogin, 2493196300u, 1},
           {method_ids::ExtensionService::FindModulation, 4282577325u, 1},
           {method_ids::ExtensionService::SetControl, 256814573u, 3},
           {method_ids::LibraryService::Upload, 3863031279u, 5},
           {method_ids::SessionService::StopAll, 2525937944u, 0},
           {method_ids::ServerService::OnMonitorEnd, 3100968302u, 2},
           {method_ids::ReferenceDataService::Version, 3501868984u, 0},
       }) {
    EXPECT_EQ(r.got.id, r.id) << r.got.method;
    EXPECT_EQ(r.got.arity, r.arity) << r.got.method;
  }
}

TEST(MethodTable, CheckCompleteNamesTheFirstMissingRow) {
  FakeAccount account;
  BindingTable table;
  // Binds one row of the full table, so the check has to stop at a different one.
  ASSERT_TRUE(table.Bind(method_ids::AccountService::PollLogin, account, &FakeAccount::PollLogin));
  auto st = table.CheckComplete(method_ids::kAll);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, "method AccountService.AccessCredential (17843329) is not bound");
  // Completeness is judged against the rows passed in, so the same table passes when asked only
  // about the method it has.
  const MethodSpec one[] = {method_ids::AccountService::PollLogin};
  EXPECT_TRUE(table.CheckComplete(one));
}

}  // namespace
}  // namespace tarvo::kit
