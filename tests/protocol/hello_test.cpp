/*
 * Pins the wire form of the hello preamble, the session answer and one further downlink message.
 * Expected bytes are spelled out by hand, then compared with what the encoder gives or fed to the
 * decoder. Limit tests put a value on each side of a bound and often leave out the data that would
 * follow, so the error code shows which check ran first.
 */
#include "protocol/hello.h"

#include <gtest/gtest.h>

#include "protocol/wire_bytes.h"
#include "protocol/wire_util.h"

namespace tarvo {
namespace {

using testing_support::Decode;
using testing_support::Encode;
using testing_support::Hex;
using testing_support::Wire;

TEST(HelloPreamble, ControlRoleWithoutTicket) {
  // "TARV", version 24, role 4, no ticket, an empty text.
  EXPECT_EQ(Encode(HelloPreamble::For(ConnectionRole::Control, "")), Hex("54 41 52 56 00 00 00 18 04 00 00 00"));
}

TEST(HelloPreamble, TicketCarriesItsFlag) {
  auto p = HelloPreamble::For(ConnectionRole::Transmitter, "tk-1");
  // For sets the flag itself when the ticket text is not empty; the caller does not pass it.
  EXPECT_TRUE(p.hasTicket);
  EXPECT_EQ(Encode(p), Wire().hex("54 41 52 56 00 00 00 18 02 01").text("tk-1").bytes());
  auto back = Decode<HelloPreamble>(Encode(p));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, p);
}

TEST(HelloPreamble, WrongMagicIsRefused) {
  // Differs from a valid preamble only in the fourth byte, 57 for 56, so nothing else can cause
  // the refusal.
  auto got = Decode<HelloPreamble>(Hex("54 41 52 57 00 00 00 18 04 00 00 00"));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().code, kBadMagic);
}

TEST(ConnectionRoleName, NamesRolesAndRefusesOtherValues) {
  EXPECT_EQ(*ConnectionRoleName(ConnectionRole::Control), "control");
  for (uint8_t code : {1, 2, 3, 5, 6}) EXPECT_TRUE(ClientRoleName(code).has_value()) << int(code);
  EXPECT_NE(*ClientRoleName(2), *ClientRoleName(3));
  // 0 and 7 lie just outside the valid codes 1 to 6, and 255 is the largest byte.
  for (uint8_t code : {0, 7, 255}) {
    auto got = ClientRoleName(code);
    ASSERT_FALSE(got) << int(code);
    EXPECT_EQ(got.error().code, kUnknownRole);
    EXPECT_NE(got.error().message.find(std::to_string(code)), std::string::npos);
  }
}

Wire AnswerHead(uint8_t status) {
  Wire w;
  w.u8(status).text("hello");
  return w;
}

TEST(SessionAnswer, AcceptedWithoutIdentity) {
  // With a presence byte of 0 no identifier bytes follow; the next field starts at once.
  Bytes b = Wire().u8(0).text("").u8(0).text("").text("").u8(0).i64(0).i64(0).bytes();
  auto got = Decode<SessionAnswerMsg>(b);
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_TRUE(got->Accepted());
  EXPECT_FALSE(got->principalId.has_value());
  EXPECT_TRUE(got->permissions.empty());
  EXPECT_EQ(got->LeaseExpiresAt().time_since_epoch().count(), 0);
}

TEST(SessionAnswer, FullAnswerHandWritten) {
  Wire w = AnswerHead(7);
  // Any non-zero presence byte has to be read as true. The sixteen identifier bytes are big-endian
  // with the high half first, as the two Parts values below confirm.
  w.u8(2).hex("00 11 22 33 44 55 66 77  88 99 AA BB CC DD EE FF");  // presence byte 2 counts
  w.text("handle").text("Display").u8(2).text("b").text("a").i64(5).i64(-1000);
  auto got = Decode<SessionAnswerMsg>(w.bytes());
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_FALSE(got->Accepted());
  EXPECT_EQ(got->message, "hello");
  ASSERT_TRUE(got->principalId.has_value());
  auto [hi, lo] = got->principalId->Parts();
  EXPECT_EQ(hi, 0x0011223344556677u);
  EXPECT_EQ(lo, 0x8899AABBCCDDEEFFu);
  EXPECT_EQ(got->permissions, (std::vector<std::string>{"b", "a"}));  // wire order kept
  EXPECT_EQ(got->authorizationRevision, 5);
  // The lease time is signed, so -1000 must land before the epoch and not wrap to a far future
  // time.
  EXPECT_LT(got->LeaseExpiresAt().time_since_epoch().count(), 0);
}

// Sorting happens on the way out only: the message keeps {"b", "a"} while the bytes carry "a"
// first. A message with unsorted permissions therefore does not compare equal after a round trip.
TEST(SessionAnswer, WriterSortsACopyOfThePermissions) {
  SessionAnswerMsg m;
  m.permissions = {"b", "a"};
  m.principalId = UuidFromParts(1, 2);
  Bytes want =
      Wire().u8(0).text("").u8(1).i64(1).i64(2).text("").text("").u8(2).text("a").text("b").i64(0).i64(0).bytes();
  EXPECT_EQ(Encode(m), want);
  EXPECT_EQ(m.permissions, (std::vector<std::string>{"b", "a"}));
}

TEST(SessionAnswer, Limits) {
  auto with_perms = [](int n) {
    Wire w;
    // The count is a single byte, so n must stay at or below 255.
    w.u8(0).text("").u8(0).text("").text("").u8(uint8_t(n));
    for (int i = 0; i < n; ++i) w.text("p");
    w.i64(0).i64(0);
    return w.bytes();
  };
  EXPECT_TRUE(Decode<SessionAnswerMsg>(with_perms(64)).has_value());
  // 65 fails before any permission is read: the body here holds none.
  auto over = Decode<SessionAnswerMsg>(Wire().u8(0).text("").u8(0).text("").text("").u8(65).bytes());
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().code, kCountOverLimit);
  // The body is only the status byte, so this error code shows that the status is checked before
  // more is read. The test above decodes 7, which makes 8 the first value refused.
  auto status = Decode<SessionAnswerMsg>(Wire().u8(8).bytes());
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().code, kAnswerStatusInvalid);
  EXPECT_NE(status.error().message.find('8'), std::string::npos);
  // Truncated anywhere: an error, never a partial answer.
  Bytes full = with_perms(3);
  // Tries each proper prefix, from empty to one byte short; the uncut body is left out because it
  // decodes.
  for (std::size_t cut = 0; cut < full.size(); ++cut) {
    Bytes part(full.begin(), full.begin() + long(cut));
    EXPECT_FALSE(Decode<SessionAnswerMsg>(part).has_value()) << cut;
  }
}

// Nanoseconds must lie in 0 to 999'999'999 and the length in 0 to 1'048'576. A negative length is
// reported with the same code as one that is too large.
TEST(DownlinkKind31, Limits) {
  struct Case {
    int32_t nanos;
    int32_t length;
    std::string_view code;
  } cases[] = {
      {999'999'999, 0, {}}, {1'000'000'000, 0, kTimeNanosInvalid}, {-1, 0, kTimeNanosInvalid},
      {0, 1'048'576, {}},   {0, 1'048'577, kCountOverLimit},       {0, -1, kCountOverLimit},
  };
  for (const auto& c : cases) {
    Wire w;
    w.i64(-5).i32(c.nanos).i32(c.length);
    // Refused cases get no data bytes, so they must fail on the header fields alone. For accepted
    // cases the data has to match the length exactly.
    if (c.code.empty()) w.raw(Bytes(std::size_t(c.length), 0xAB));
    auto got = Decode<DownlinkKind31Msg>(w.bytes());
    EXPECT_EQ(testing_support::ErrCode(got), c.code.empty() ? "(ok)" : std::string(c.code))
        << c.nanos << " " << c.length;
    if (!c.code.empty()) {
      // Picks the number the message should name. This works because each bad length in the table
      // is paired with nanos 0; a new row with both fields non-zero would look for the nanos.
      EXPECT_NE(got.error().message.find(std::to_string(c.nanos == 0 ? c.length : c.nanos)), std::string::npos)
          << got.error().message;
    } else {
      EXPECT_EQ(got->time.seconds, -5);
      EXPECT_EQ(got->data.size(), std::size_t(c.length));
    }
  }
}

TEST(DownlinkKind31, RoundTrip) {
  DownlinkKind31Msg m{{1'700'000'000, 123}, Bytes{1, 2, 3}};
  EXPECT_EQ(Encode(m), Wire().i64(1'700'000'000).i32(123).i32(3).hex("01 02 03").bytes());
  EXPECT_EQ(*Decode<DownlinkKind31Msg>(Encode(m)), m);
}

}  // namespace
}  // namespace tarvo
