/*
 * Drives the uplink and downlink message registries with whole frames, a kind byte followed by a
 * body. Two lists build a message for each registered kind, paired with a comparison that knows
 * its concrete type; they feed the round-trip, truncation and table checks, so a new kind needs a
 * sample as well as an entry in the table test. The remaining tests aim at single rules: a failed
 * write adds no bytes to the stream, errors carry their cause, and a large count in a header does
 * not by itself make the decoder reserve much memory.
 */
#include "protocol/registry.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <functional>
#include <set>

#include "protocol/catalog_downlink.h"
#include "protocol/control_requests.h"
#include "protocol/health_downlink.h"
#include "protocol/hello.h"
#include "protocol/sample_records.h"
#include "protocol/session_downlink.h"
#include "protocol/session_uplink.h"
#include "protocol/wire_bytes.h"
#include "protocol/world_downlink.h"

namespace tarvo {
namespace {

using testing_support::Hex;

// One message with what is needed to check it after its type has been erased. `kind` is written by
// hand in the lists and not asked of the registry, so a renumbered registration shows up as a
// mismatch.
struct Sample {
  MessageKind kind;
  WireMessage message;
  std::function<bool(const WireMessage&)> equals;
  std::string name;
};

// Builds a sample while the concrete type is still known. The closure keeps its own copy of the
// value, so it stays valid after the argument has gone.
template <typename T>
Sample Of(MessageKind kind, T value) {
  return {kind, WireMessage(value),
          [value](const WireMessage& m) {
            // As<T> gives null when the message holds another type, so a body decoded into the
            // wrong type counts as unequal and is not dereferenced.
            const T* got = m.As<T>();
            return got != nullptr && *got == value;
          },
          std::string(T::kName)};
}

// The kinds leave gaps, such as the one between 14 and 19, and must match the set in the table
// test. Kinds 14 and 19 come from checking constructors whose result is dereferenced straight
// away, so their arguments have to stay within the limits those constructors enforce.
std::vector<Sample> UplinkSamples() {
  CatalogUploadMsg upload{"preset", "Pack", "A pack", {"a", "b"}, {{"main.lua", "return {}"}}};
  CoverageMapRequestMsg coverage;
  coverage.requestId = 9;
  coverage.location = testing_support::SampleLocation();
  coverage.antenna = testing_support::SampleAntenna();
  coverage.mode = EmissionMode::CW;
  coverage.frequencyHz = 7e6f;
  coverage.valueB = 10;
  coverage.valueC = 500;
  coverage.width = 10;
  coverage.height = 5;
  WeatherFieldRequestMsg weather{10, 20, 5, 5, 16, 8, WeatherQuantity::CLOUD_WATER};
  return {
      Of(1, StationRecordMsg{testing_support::SampleStation()}),
      Of(2, TransmitterConfigMsg{testing_support::SampleConfig()}),
      Of(3, IqBlockMsg{{0.5f, -0.25f, 1.0f}}),
      Of(4, StationListRequestMsg{}),
      Of(5, UplinkKind5Msg{"a", "b", true}),
      Of(6, MonitorStartMsg{"st-1"}),
      Of(7, MonitorStopMsg{"st-1"}),
      Of(8, weather),
      Of(9, ModerationCommandMsg{"BAN", "who", "why", 3600}),
      Of(10, HealthRequestMsg{}),
      Of(11, UplinkKind11Msg{"short"}),
      Of(12, UplinkKind12Msg{"text", -4}),
      Of(13, UplinkKind13Msg{0.5f}),
      Of(14, *NewModeAnnouncementMsg("FT8", "weak signal", 50)),
      Of(19, *NewLiveEditMsg({{5, 7.1e6f}, {10, 2700}})),
      Of(20, CatalogListRequestMsg{}),
      Of(21, CatalogFetchMsg{12}),
      Of(22, upload),
      Of(24, coverage),
      Of(26, CatalogDeleteMsg{12}),
  };
}

// Most fields get a value other than their default, so one that the codec drops makes the
// comparison fail. A NaN would not do in these samples, since it does not equal itself.
std::vector<Sample> DownlinkSamples() {
  ComponentFormat format;
  format.FirstCount = 2;
  format.Scale = 1.5f;
  format.SecondCount = 4;
  format.Encoding = 1;
  SessionAnswerMsg answer;
  answer.status = 0;
  answer.message = "welcome";
  answer.principalId = UuidFromParts(0x1122, 0x3344);
  answer.handle = "op";
  answer.displayName = "Operator";
  answer.permissions = {"a", "b"};  // sorted, so it reads back equal
  answer.authorizationRevision = 3;
  answer.leaseExpiresAtMs = 1'700'000'000'000;
  StationInfo station{"id", "W1AW", true, 14.2e6f, "USB", 100, 41.7, -72.7, "x", 1.5f};
  WeatherFieldMsg weather;
  weather.RequestID = 4;
  weather.Quantity = WeatherQuantity::RAIN_RATE;
  weather.Bounds = {1, 2, 3, 4};
  weather.Width = 2;
  // The grid is 2 by 2, hence the four entries in Values; keep the three in step.
  weather.Height = 2;
  weather.Values = {1, 2, 3, 4};
  weather.FiguresA = {1, 2, 3, 4, 5, 6, 7, 8};
  weather.Label = "mm/h";
  weather.FiguresB = {9, 10, 11, 12};
  HealthReportMsg health;
  health.Status = "ok";
  health.UptimeMillis = 1000;
  TransmitterHealthRow tx;
  tx.Callsign = "W1AW";
  tx.FrequencyHz = 7e6f;
  tx.C2 = 5;
  tx.L12 = 9;
  health.Transmitters.push_back(tx);
  ReceiverHealthRow rx;
  rx.Callsign = "RX";
  rx.G1 = true;
  rx.L15 = 4;
  health.Receivers.push_back(rx);
  CatalogListMsg list;
  // The validator's result is dereferenced unchecked, so this has to remain a listing that it
  // accepts.
  list.listings.push_back(*ValidateCatalogListing(1, "preset", "Name", "Desc", "Author", 2, 300,
                                                  {ExtensionKind("PRESET")}, {"cat"}, "a", "b", {{"lib.x", "^1.0.0"}},
                                                  1, 1'700'000'000'000));
  ListRow row{"a", "b", "c", 1, "d", 2, 3, 4, 5, 6, "e"};
  return {
      Of(1, DownlinkKind1Msg{format}),
      Of(2, DownlinkKind2Msg{{1, 2, 3}}),
      Of(3, AcceptedMsg{}),
      Of(4, QueuePositionMsg{2, 7}),
      Of(5, RejectedMsg{"full"}),
      Of(6, KickMsg{"bye"}),
      Of(7, TelemetryMsg{testing_support::SampleTelemetry()}),
      Of(8, DownlinkKind8Msg{}),
      Of(9, StationListMsg{{station, station}}),
      Of(10, MonitorFrameMsg{"id", 48'000, {0.5f, -0.5f}}),
      Of(11, MonitorEndMsg{"id", "stopped"}),
      Of(12, DownlinkKind12Msg{"text"}),
      Of(13, DownlinkKind13Msg{-13}),
      Of(14, weather),
      Of(15, DownlinkKind15Msg{true, {"a", "b"}, 5, 6}),
      Of(16, health),
      Of(17, BannerMsg{2, "maintenance at noon", 1'700'000'000'000}),
      Of(18, DownlinkKind18Msg{{row}}),
      Of(21, CatalogUploadResultMsg{{true, "stored", 4}}),
      Of(23, LiveEditAckMsg{{{5, true, 7.1e6f}}}),
      Of(24, list),
      Of(25, CatalogEntryMsg{4, true, "Pack", "preset", 2, {{"main.lua", "return {}"}}}),
      Of(27, CoverageMsg{1, true, "n", 2, 4, 2, std::vector<float>(8, -90.0f)}),
      Of(29, CatalogDeleteResultMsg{{false, "not yours", 4}}),
      Of(30, answer),
      Of(31, DownlinkKind31Msg{{1'700'000'000, 5}, {9, 8, 7}}),
  };
}

// Writes every sample with `writer` (kind byte and body), then reads each
// frame back with `reader`; the stream must end exactly after the last.
void RoundTripAll(const MessageRegistry& registry, const std::vector<Sample>& samples) {
  // The frames share one stream, so a body that reads too little or too much also upsets the kind
  // byte of the frame after it.
  Bytes stream;
  VectorSink sink(stream);
  for (const Sample& s : samples) {
    // ASSERT macros return from the enclosing function, which must therefore return void.
    ASSERT_TRUE(registry.Write(sink, s.message)) << s.name;
    // KindOf goes from type to number, the reverse of the lookup that ReadBody makes below.
    ASSERT_EQ(registry.KindOf(s.message.Type()), s.kind) << s.name;
  }
  MemorySource src(stream);
  StreamReader r(src);
  for (const Sample& s : samples) {
    // ReadBody starts after the kind byte, so the caller has to take that byte off first.
    auto kind = r.ReadUint8();
    ASSERT_TRUE(kind) << s.name;
    EXPECT_EQ(*kind, s.kind) << s.name;
    auto msg = registry.ReadBody(r, *kind);
    ASSERT_TRUE(msg) << s.name << ": " << msg.error().message;
    EXPECT_TRUE(s.equals(*msg)) << s.name << " did not read back equal";
  }
  // Catches a last body that reads short, as no later frame exists to expose it.
  EXPECT_EQ(src.Remaining(), 0u);
}

TEST(Registries, EveryUplinkKindRoundTrips) { RoundTripAll(UplinkRegistry(), UplinkSamples()); }
TEST(Registries, EveryDownlinkKindRoundTrips) { RoundTripAll(DownlinkRegistry(), DownlinkSamples()); }

// A body cut short anywhere is an error, never a shorter message.
void TruncationsAllFail(const MessageRegistry& registry, const std::vector<Sample>& samples) {
  for (const Sample& s : samples) {
    Bytes frame;
    VectorSink sink(frame);
    ASSERT_TRUE(registry.Write(sink, s.message));
    // `cut` includes the kind byte, which is skipped, so the decoder gets cut - 1 body bytes. A
    // queue position frame has 9 bytes: cut runs from 1 to 8 and offers 0 to 7 of the 8 body
    // bytes. A message with an empty body makes a frame of 1 byte, and the loop does not run.
    for (std::size_t cut = 1; cut < frame.size(); ++cut) {
      MemorySource src(std::span<const uint8_t>(frame.data() + 1, cut - 1));
      StreamReader r(src);
      auto got = registry.ReadBody(r, s.kind);
      ASSERT_FALSE(got) << s.name << " decoded from " << cut - 1 << " of " << frame.size() - 1 << " body bytes";
      // Input that ends between two items gives kEndOfInput, and input that ends inside one gives
      // kUnexpectedEnd; which of them applies depends on the cut.
      EXPECT_TRUE(got.error().code == kEndOfInput || got.error().code == kUnexpectedEnd)
          << s.name << " at " << cut - 1 << ": " << got.error().code;
    }
  }
}

TEST(Registries, TruncatedUplinkBodiesFail) { TruncationsAllFail(UplinkRegistry(), UplinkSamples()); }
TEST(Registries, TruncatedDownlinkBodiesFail) { TruncationsAllFail(DownlinkRegistry(), DownlinkSamples()); }

// Spells the table out by hand: 20 uplink and 26 downlink kinds make 46. Adding or removing a kind
// means changing a set, a size and a sample list together.
TEST(Registries, HoldExactlyTheTableOfFortySixKinds) {
  const std::set<int> up = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 19, 20, 21, 22, 24, 26};
  const std::set<int> down = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13,
                              14, 15, 16, 17, 18, 21, 23, 24, 25, 27, 29, 30, 31};
  EXPECT_EQ(UplinkRegistry().Name(), "C2S");
  EXPECT_EQ(DownlinkRegistry().Name(), "S2C");
  EXPECT_EQ(UplinkRegistry().Size(), 20u);
  EXPECT_EQ(DownlinkRegistry().Size(), 26u);
  // Pointers keep the registries and sets from being copied into the pairs.
  for (auto [registry, kinds] : {std::pair{&UplinkRegistry(), &up}, std::pair{&DownlinkRegistry(), &down}}) {
    // Goes through the 256 values a kind byte can take, so a stray registration outside the sets
    // is found too.
    for (int k = 0; k < 256; ++k) {
      // One byte is enough input. A known kind may decode, or fail for want of bytes or on a bad
      // value; what counts here is whether the error is the unknown-kind code.
      Bytes after = Hex("EE");
      MemorySource src(after);
      StreamReader r(src);
      auto got = registry->ReadBody(r, MessageKind(k));
      bool unknown = !got && got.error().code == kUnknownKind;
      EXPECT_EQ(unknown, !kinds->contains(k)) << registry->Name() << " kind " << k;
      if (unknown) {
        EXPECT_EQ(src.Remaining(), 1u) << "an unknown kind must read nothing";
        // The text must tell which registry refused and which number, as the same number can be
        // valid in the other direction.
        EXPECT_NE(got.error().message.find(registry->Name()), std::string::npos);
        EXPECT_NE(got.error().message.find(std::to_string(k)), std::string::npos);
      }
    }
  }
  // Each sample list covers its registry, one type per kind.
  std::set<int> seen;
  // A kind without a sample would slip past the round-trip and truncation tests unnoticed, so the
  // lists are held against the sets here.
  for (const auto& s : UplinkSamples()) seen.insert(s.kind);
  EXPECT_EQ(seen, up);
  seen.clear();
  for (const auto& s : DownlinkSamples()) seen.insert(s.kind);
  EXPECT_EQ(seen, down);
}

// The address of MessageTypeOf<T> stands for the type, and each registry has its own numbering: 3
// is an IQ block upward and an acceptance downward.
TEST(Registries, SameNumberMeansDifferentMessagesPerDirection) {
  EXPECT_EQ(UplinkRegistry().KindOf(&MessageTypeOf<IqBlockMsg>), 3);
  EXPECT_EQ(DownlinkRegistry().KindOf(&MessageTypeOf<AcceptedMsg>), 3);
  EXPECT_FALSE(UplinkRegistry().KindOf(&MessageTypeOf<AcceptedMsg>).has_value());
}

TEST(RegistryWrite, EmptyBodyIsTheKindByteAlone) {
  Bytes out;
  VectorSink sink(out);
  ASSERT_TRUE(UplinkRegistry().Write(sink, WireMessage(StationListRequestMsg{})));
  // Kind 4 has no fields, and no length or end mark follows the byte.
  EXPECT_EQ(out, Hex("04"));
}

// A registered message under another type is not the registered type.
struct WrappedKick {
  // Write puts out the same bytes as a plain kick, so the type is the one thing that sets the two
  // apart.
  static constexpr std::string_view kName = "WrappedKick";
  KickMsg inner;
  void Write(StreamWriter& w) const { inner.Write(w); }
};

// Three ways to have no uplink number: a message registered for downlink, a type in neither
// registry, and a WireMessage that holds nothing.
TEST(RegistryWrite, UnknownTypesWriteNothing) {
  Bytes out;
  VectorSink sink(out);
  for (const WireMessage& m : {WireMessage(KickMsg{"x"}), WireMessage(WrappedKick{{"x"}}), WireMessage()}) {
    auto st = UplinkRegistry().Write(sink, m);
    ASSERT_FALSE(st) << m.TypeName();
    EXPECT_EQ(st.error().code, kUnknownType);
    EXPECT_NE(st.error().message.find("C2S"), std::string::npos);
    EXPECT_NE(st.error().message.find(m.TypeName()), std::string::npos);
  }
  // Looked at after the three attempts, so not even a kind byte got through.
  EXPECT_TRUE(out.empty());
}

TEST(RegistryWrite, AFrameThatCannotBeEncodedLeavesNothingBehind) {
  // The kind byte and the first texts would encode; the content is too long.
  Bytes out = Hex("AA");
  // The buffer starts with one byte in place, so that undoing the failed frame can be told apart
  // from clearing everything.
  VectorSink sink(out);
  CatalogUploadMsg upload{"preset", "Pack", "", {}, {{"big.lua", std::string(70'000, 'x')}}};
  auto st = UplinkRegistry().Write(sink, WireMessage(upload));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().code, kTextTooLong);
  EXPECT_EQ(out, Hex("AA"));
  // The next frame goes out whole and in step.
  ASSERT_TRUE(UplinkRegistry().Write(sink, WireMessage(HealthRequestMsg{})));
  // 0A is kind 10 with its empty body, directly after the byte that was there first.
  EXPECT_EQ(out, Hex("AA 0A"));
}

// Refuses each write with a code of its own and counts the attempts, so a test can see whose error
// came back and whether a retry followed.
class RefusingSink final : public ByteSink {
 public:
  Status Write(std::span<const uint8_t>) override {
    ++calls;
    return Fail("test.sink", "refused");
  }
  int calls = 0;
};

TEST(RegistryWrite, SinkFailureIsReturned) {
  RefusingSink sink;
  auto st = UplinkRegistry().Write(sink, WireMessage(MonitorStartMsg{"st"}));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().code, "test.sink");
  EXPECT_EQ(sink.calls, 1);  // the frame is handed over in one piece
}

// Kind 30 is known, so the byte reaches the decoder, and its complaint about the value comes back
// under the decoder's own code.
TEST(RegistryReadBody, DecoderErrorsPassThrough) {
  Bytes b = Hex("08");  // session answer status 8
  MemorySource src(b);
  StreamReader r(src);
  auto got = DownlinkRegistry().ReadBody(r, 30);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().code, kAnswerStatusInvalid);
}

// Bytes in use on the heap, big blocks (mapped on their own) included.
std::size_t HeapInUse() {
  // mallinfo2 belongs to glibc. Its fields are size_t, where those of the older mallinfo are int
  // and wrap on large heaps.
  struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

// Hands out its bytes, then notes how much heap is in use at the moment
// the decoder asks for more than the peer sent.
class StarvingSource final : public ByteSource {
 public:
  explicit StarvingSource(Bytes bytes) : bytes_(std::move(bytes)) {}
  // Gives as much as is asked for or left, then fails instead of returning zero bytes.
  Result<std::size_t> Read(std::span<uint8_t> out) override {
    if (pos_ >= bytes_.size()) {
      // Measured here because the decoder's buffers are still alive at this point; after it
      // returns the error they are released and their size can no longer be seen.
      in_use_at_end = HeapInUse();
      return Fail(kEndOfInput, "the peer stopped sending");
    }
    std::size_t n = std::min(out.size(), bytes_.size() - pos_);
    std::copy_n(bytes_.begin() + long(pos_), n, out.begin());
    pos_ += n;
    return n;
  }
  std::size_t in_use_at_end = 0;

 private:
  Bytes bytes_;
  std::size_t pos_ = 0;
};

TEST(RegistryReadBody, APeersCountAloneNeverReservesMuchMemory) {
  using testing_support::Wire;
  // The 262'144 floats and the 1'048'576-byte blocks each come to 1 MiB, four times the allowance
  // checked below, so reserving room from the count would show.
  struct Case {
    const char* name;
    MessageKind kind;
    Bytes body;  // a header promising far more than follows
  } cases[] = {
      {"station list of 100000", 9, Wire().i32(100'000).bytes()},
      {"reference rows of 100000", 18, Wire().i32(100'000).bytes()},
      {"catalog list of 100000", 24, Wire().i32(100'000).bytes()},
      {"monitor frame of 262144 floats", 10, Wire().text("st").i32(8000).i32(262'144).f32(1).bytes()},
      {"byte block of 1 MiB", 2, Wire().i32(1'048'576).hex("01 02").bytes()},
      {"stamped block of 1 MiB", 31, Wire().i64(0).i32(0).i32(1'048'576).hex("01").bytes()},
      {"health rows of 4096", 16,
       [] {
         Bytes b(213 + 2, 0);  // the 37 scalars with an empty status
         Wire w;
         w.raw(b).i32(4096);
         return w.bytes();
       }()},
      {"text list of 1000", 15, Wire().u8(0).i32(1000).bytes()},
  };
  for (auto& c : cases) {
    // Taken before the source exists, so the source's copy of the body counts as growth. The
    // largest body is 219 bytes, which hardly matters against the allowance.
    std::size_t before = HeapInUse();
    StarvingSource src(c.body);
    StreamReader r(src);
    auto got = DownlinkRegistry().ReadBody(r, c.kind);
    ASSERT_FALSE(got) << c.name;
    EXPECT_TRUE(got.error().code == kEndOfInput || got.error().code == kUnexpectedEnd) << c.name;
    // The figures are unsigned: without this condition, a heap that shrank in between would wrap
    // to a huge difference and fail.
    if (src.in_use_at_end > before) {
      EXPECT_LT(src.in_use_at_end - before, std::size_t(256 * 1024)) << c.name << " reserved room up front";
    }
  }
}

using RegistryDeathTest = ::testing::Test;

// googletest runs suites whose name ends in DeathTest before the others.
TEST(RegistryDeathTest, DoubleRegistrationStopsTheProgram) {
  // This style starts the test binary afresh for the child process instead of carrying on from a
  // bare fork, which matters when other threads may be running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // One number for two types would leave ReadBody with two decoders to choose from. The pattern is
  // matched against the child's stderr, so the message has to name the registry and the number.
  EXPECT_DEATH(
      {
        MessageRegistry r("S2C");
        r.Register<SessionAnswerMsg>(30);
        r.Register<DownlinkKind31Msg>(30);
      },
      "S2C.*kind 30");
  // One type under two numbers: KindOf has a single answer per type, so the second registration
  // must stop the program as well.
  EXPECT_DEATH(
      {
        MessageRegistry r("S2C");
        r.Register<SessionAnswerMsg>(30);
        r.Register<SessionAnswerMsg>(32);
      },
      "S2C.*SessionAnswerMsg");
}

}  // namespace
}  // namespace tarvo
