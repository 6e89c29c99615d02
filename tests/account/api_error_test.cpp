/*
 * Checks the ApiError built for each kind of failure: an error answer from the service, a client
 * failure that wraps its cause, and an unmet precondition. An answer keeps its HTTP status, while
 * the other two carry status 0.
 */
#include "account/api_error.h"

#include <gtest/gtest.h>

#include <string>

namespace tarvo {
namespace {

TEST(AnswerError, DecodingTable) {
  struct Case {
    int64_t status;
    std::string body;
    std::string code;
    std::string message;  // "*": the fixed message, not the body's
  };
  // A body that decodes is believed even when it says nothing: "{}" and "null" leave code and
  // message empty. A wrong type, bad syntax or trailing text rejects the whole body and gives
  // "http_" plus the status, so a 422 whose code is the number 7 becomes "http_422".
  const Case cases[] = {
      {404, "{}", "", ""},
      {404, "null", "", ""},
      {404, "", "http_404", "*"},
      {404, "not found", "http_404", "*"},
      {404, "[]", "http_404", "*"},
      {502, "<html>bad gateway</html>", "http_502", "*"},
      {503, "", "http_503", "*"},
      {400, R"({"code":"invalid_grant","message":"no longer valid","requestId":"r1"})", "invalid_grant",
       "no longer valid"},
      {401, R"({"code":"unauthorized"})", "unauthorized", ""},
      {422, R"({"code":7,"message":"m"})", "http_422", "*"},
      {500, R"({"code":"c","fieldErrors":{"x":1}})", "http_500", "*"},
      {500, R"({"code":"c"} trailing)", "http_500", "*"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    ApiError e = AnswerError(c.status, c.body);
    EXPECT_EQ(e.status, c.status);
    EXPECT_EQ(e.code, c.code);
    if (c.message == "*") {
      EXPECT_FALSE(e.message.empty());
      // An empty text is found in every string, so for an empty body a control byte is searched
      // for instead; otherwise this check would fail.
      EXPECT_EQ(e.message.find(c.body.empty() ? "\x01" : c.body), std::string::npos);
    } else {
      EXPECT_EQ(e.message, c.message);
    }
    EXPECT_EQ(e.Error(), e.message);  // the message alone, no code or status
    EXPECT_FALSE(e.Unwrap().has_value());
  }
}

TEST(ApiErrorKinds, ClientAndPrecondition) {
  ApiError client = NewClientError("reading failed", Error("io", "reset"));
  EXPECT_EQ(client.status, 0);
  EXPECT_EQ(client.code, kClientFailure);
  EXPECT_EQ(client.Error(), "reading failed");
  ASSERT_TRUE(client.Unwrap().has_value());
  EXPECT_EQ(client.Unwrap()->code, "io");

  ApiError pre = NewPreconditionError("not signed in");
  EXPECT_EQ(pre.status, 0);
  EXPECT_EQ(pre.code, kPrecondition);
  EXPECT_FALSE(pre.Unwrap().has_value());
  EXPECT_EQ(pre.ToError(), Error(kPrecondition, "not signed in"));
}

}  // namespace
}  // namespace tarvo
