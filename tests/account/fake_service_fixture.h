// A fake account service on loopback with the plain-http development
// switch on, for tests of the client and the device login over real HTTP.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "account/http_client.h"
#include "fake_account_service.h"
#include "support/plain_http_scope.h"

namespace tarvo::testing_support {

// A short deadline for the cases of a server that answers nothing, so
// they end quickly; every other exchange keeps the usual 10 seconds, which
// leaves room on a loaded machine.
inline HttpSettings ShortDeadline() {
  HttpSettings s;
  s.deadline = std::chrono::milliseconds(1000);
  return s;
}

struct FakeServiceTest : ::testing::Test {
  PlainHttpScope plain_http{std::string("true")};
  fake::FakeAccountService fake;

  void SetUp() override { ASSERT_TRUE(fake.Start(0)); }
  void TearDown() override { fake.Stop(); }

  std::string Base() const { return fake.BaseUrl(); }
};

}  // namespace tarvo::testing_support
