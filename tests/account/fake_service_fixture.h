// A fake account service on loopback with the plain-http development
// switch on, for tests of the client and the device login over real HTTP.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "account/http_client.h"
#include "fake_account_service.h"
#include "plain_http_scope.h"

namespace tarvo::testing_support {

// A short deadline keeps the "silent server" cases quick; every other
// exchange on loopback finishes far inside it.
inline HttpSettings QuickHttp() {
  HttpSettings s;
  s.deadline = std::chrono::milliseconds(1500);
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
