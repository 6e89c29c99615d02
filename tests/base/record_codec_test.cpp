// Typed decoding and encoding of records and their fields.
#include "base/record_codec.h"

#include <gtest/gtest.h>

#include <cfloat>

namespace tarvo {
namespace {

struct PackageFile {
  std::string Path, Content;
  static auto JsonFields() {
    // EncodeJsonText writes keys in the order of this tuple, so reordering the pairs changes the
    // text.
    return std::tuple{std::pair{"Path", &PackageFile::Path}, std::pair{"Content", &PackageFile::Content}};
  }
};

// One field: the form whose field list CTAD flattens.
struct OnlyName {
  std::string name;
  // With a single pair, std::tuple{pair} deduces a tuple of the pair's two members, not a tuple
  // holding one pair. The codec has to accept a bare name followed by a member pointer.
  static auto JsonFields() { return std::tuple{std::pair{"name", &OnlyName::name}}; }
};

struct Knob {
  std::string ID;
  float Value = 0;
  std::optional<std::int64_t> Session;
  std::vector<PackageFile> Files;
  static auto JsonFields() {
    return std::tuple{std::pair{"ID", &Knob::ID}, std::pair{"Value", &Knob::Value},
                      std::pair{"Session", &Knob::Session}, std::pair{"Files", &Knob::Files}};
  }
};

// Two keys that differ only in case: the exact one wins, whatever the order.
struct Twins {
  std::string id, Id;
  static auto JsonFields() { return std::tuple{std::pair{"id", &Twins::id}, std::pair{"Id", &Twins::Id}}; }
};

// The same two fields under each way of matching keys.
template <JsonKeys keys>
struct Keyed {
  std::string serverId;
  std::int64_t port = 0;
  static auto JsonFields() {
    return std::tuple{std::pair{"serverId", &Keyed::serverId}, std::pair{"port", &Keyed::port}};
  }
  // The codec takes the matching mode from this member. Records without it, such as PackageFile,
  // ignore case and skip unknown keys.
  static constexpr JsonKeys kJsonKeys = keys;
};

}  // namespace
}  // namespace tarvo

// A record known to nlohmann/json only (as other subsystems write them).
namespace tarvo::codec_test_adl {
// Point has no JsonFields, so the codec must fall back on to_json and from_json.
// Argument-dependent lookup finds them only because they stand in Point's own namespace.
struct Point {
  int x = 0, y = 0;
};
inline void to_json(Json& j, const Point& p) { j = Json{{"x", p.x}, {"y", p.y}}; }
inline void from_json(const Json& j, Point& p) {
  // at throws when the key is absent and get throws when the value is not a number. DecodeJson
  // turns that exception into an error with kErrJsonDecode.
  p.x = j.at("x").get<int>();
  p.y = j.at("y").get<int>();
}
}  // namespace tarvo::codec_test_adl

namespace tarvo {
namespace {

// Gives the message of a failed decode, or "decoded" on success, so a case that wrongly succeeds
// shows up as a text mismatch. The text must be well-formed JSON, because Json::parse throws
// otherwise, before the codec is reached.
template <typename T>
std::string DecodeError(const char* text) {
  auto r = DecodeJson<T>(Json::parse(text));
  if (r) return "decoded";
  EXPECT_EQ(r.error().code, kErrJsonDecode) << text;
  return r.error().message;
}

TEST(RecordCodec, ScalarsMustHaveTheirOwnJsonType) {
  struct Case {
    std::string what, got, want;
  };
  // The overflow cases sit just past an edge: 2147483648 is one more than the largest int32. For
  // floats the edge is not FLT_MAX (about 3.40282347e38) but the point half a step above it, about
  // 3.40282357e38, below which a double still rounds down to FLT_MAX. So 3.4028236e38 is refused,
  // while 3.4028235e38 is accepted in the next test.
  const std::vector<Case> cases = {
      {"text from number", DecodeError<std::string>("5"), "want text, got number"},
      {"bool from number", DecodeError<bool>("1"), "want bool, got number"},
      {"int from text", DecodeError<int>(R"("5")"), "want whole number, got text"},
      {"int from fraction", DecodeError<int>("2.5"), "want a whole number, got 2.5"},
      {"int32 overflow", DecodeError<std::int32_t>("2147483648"),
       "number 2147483648 is out of range [-2147483648, 2147483647]"},
      {"uint from negative", DecodeError<std::uint32_t>("-1"), "number -1 is out of range [0, 4294967295]"},
      {"float overflow", DecodeError<float>("1e39"), "number 1e+39 is out of range for a 32-bit float"},
      {"float past the rounding limit", DecodeError<float>("3.4028236e38"),
       "number 3.4028236e+38 is out of range for a 32-bit float"},
      {"list from object", DecodeError<std::vector<int>>("{}"), "want list, got object"},
      {"map from list", DecodeError<std::map<std::string, int>>("[]"), "want object, got list"},
      {"record from text", DecodeError<PackageFile>(R"("x")"), "want object, got text"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

// The largest float's own shortest text reads as a double just above it.
TEST(RecordCodec, TheLargestFloatsTextDecodesToIt) {
  EXPECT_EQ(DecodeJson<float>(Json::parse("3.4028235e+38")).value(), FLT_MAX);
  EXPECT_EQ(DecodeJson<float>(Json::parse("-3.4028235e38")).value(), -FLT_MAX);
}

// Null is accepted where any other wrong type is an error, so after decoding, null and zero look
// the same. Only std::optional and Json keep the difference.
TEST(RecordCodec, NullDecodesToTheZeroValue) {
  Json null = nullptr;
  EXPECT_EQ(DecodeJson<std::string>(null).value(), "");
  EXPECT_EQ(DecodeJson<double>(null).value(), 0.0);
  EXPECT_EQ(DecodeJson<bool>(null).value(), false);
  EXPECT_TRUE(DecodeJson<std::vector<int>>(null).value().empty());
  EXPECT_FALSE(DecodeJson<std::optional<int>>(null).value().has_value());
  // A live edit sends Value: null and lets the service decide.
  auto knob = DecodeJson<Knob>(Json::parse(R"({"ID": "rf.gain", "Value": null, "Files": null})"));
  ASSERT_TRUE(knob);
  EXPECT_EQ(knob->ID, "rf.gain");
  EXPECT_EQ(knob->Value, 0.0f);
  // An "any" argument keeps the null.
  EXPECT_TRUE(DecodeJson<Json>(null).value().is_null());
}

TEST(RecordCodec, WholeNumbersMayBeWrittenWithAFraction) {
  // 3.0 parses as a floating-point JSON number but has no fractional part, so it is taken; 2.5 is
  // refused above.
  EXPECT_EQ(DecodeJson<std::int64_t>(Json::parse("3.0")).value(), 3);
  EXPECT_EQ(DecodeJson<std::uint32_t>(Json::parse("4282577325")).value(), 4282577325u);
  // This is -(2^53 + 1), which a double cannot hold: a detour through double would give
  // -9007199254740992.
  EXPECT_EQ(DecodeJson<std::int64_t>(Json::parse("-9007199254740993")).value(), -9007199254740993);
}

TEST(RecordCodec, RecordsMatchFieldsIgnoringCaseAndIgnoreUnknownKeys) {
  auto f = DecodeJson<PackageFile>(Json::parse(R"({"path": "init.lua", "CONTENT": "x", "extra": 1})"));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->Path, "init.lua");
  EXPECT_EQ(f->Content, "x");
  for (const char* text : {R"({"Id": "upper", "id": "lower"})", R"({"id": "lower", "Id": "upper"})"}) {
    auto t = DecodeJson<Twins>(Json::parse(text));
    ASSERT_TRUE(t);
    EXPECT_EQ(t->id, "lower") << text;
    EXPECT_EQ(t->Id, "upper") << text;
  }
  // Runs the flattened one-field list through decoding, and the next check through encoding.
  auto one = DecodeJson<OnlyName>(Json::parse(R"({"NAME": "solo"})"));
  ASSERT_TRUE(one);
  EXPECT_EQ(one->name, "solo");
  EXPECT_EQ(EncodeJson(OnlyName{"solo"}), Json::parse(R"({"name": "solo"})"));
}

TEST(RecordCodec, ARecordChoosesHowItsKeysMatch) {
  using Loose = Keyed<JsonKeys::IgnoreCase>;
  using Cased = Keyed<JsonKeys::MatchCase>;
  using Exact = Keyed<JsonKeys::Exact>;
  struct Case {
    const char* text;
    std::string loose, cased, exact;  // serverId decoded, or the error message
  };
  // The tag is passed only for its type. Text and failure both come back as one string, so each
  // table column can hold either the decoded serverId or the expected message.
  auto run = [](auto tag, const char* text) -> std::string {
    auto r = DecodeJson<decltype(tag)>(Json::parse(text));
    if (!r) {
      EXPECT_EQ(r.error().code, kErrJsonDecode) << text;
      return r.error().message;
    }
    return r->serverId;
  };
  // "ServerID" separates the modes: IgnoreCase stores it in serverId, MatchCase skips it as an
  // unknown key and leaves serverId empty, and Exact refuses it. An absent key is no error in any
  // mode, and a value of the wrong type fails alike in all three.
  const Case cases[] = {
      {R"({"serverId": "a", "port": 1})", "a", "a", "a"},
      {R"({})", "", "", ""},
      {R"({"ServerID": "b"})", "b", "", R"(unknown key "ServerID")"},
      {R"({"serverId": "a", "extra": 1})", "a", "a", R"(unknown key "extra")"},
      {R"({"serverId": "a", "port": "1"})", ".port: want whole number, got text", ".port: want whole number, got text",
       ".port: want whole number, got text"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run(Loose{}, c.text), c.loose) << c.text;
    EXPECT_EQ(run(Cased{}, c.text), c.cased) << c.text;
    EXPECT_EQ(run(Exact{}, c.text), c.exact) << c.text;
  }
  // The refusal names where the record sits.
  auto nested = DecodeJson<std::vector<Exact>>(Json::parse(R"([{"port": 1}, {"Port": 2}])"));
  ASSERT_FALSE(nested);
  // Indexes count from zero: the first element decodes, and the second is refused for the capital
  // P.
  EXPECT_EQ(nested.error().message, R"([1]: unknown key "Port")");
}

TEST(RecordCodec, TextKeepsTheFieldListsOrder) {
  Knob k{"rf.gain", 2.8f, std::int64_t{7}, {{"init.lua", "print(1)"}, {"b", ""}}};
  // The raw strings need the delimiter j because the text contains print(1)", whose parenthesis
  // and quote would end a plain raw string.
  EXPECT_EQ(EncodeJsonText(k), R"j({"ID":"rf.gain","Value":2.8,"Session":7,"Files":[)j"
                               R"j({"Path":"init.lua","Content":"print(1)"},{"Path":"b","Content":""}]})j");
  // Invalid UTF-8 is replaced, never thrown on.
  EXPECT_EQ(EncodeJsonText(PackageFile{"a\xff", ""}), "{\"Path\":\"a\xEF\xBF\xBD\",\"Content\":\"\"}");
  // What is not a record is DumpJson's text of EncodeJson's value.
  EXPECT_EQ(EncodeJsonText(std::vector<float>{0.5f, 1e-7f}), "[0.5,1e-07]");
  // The map is filled with b first but written with a first, since std::map iterates in key order.
  // Only records follow a field list.
  EXPECT_EQ(EncodeJsonText(std::map<std::string, OnlyName>{{"b", {"x"}}, {"a", {"y"}}}),
            R"({"a":{"name":"y"},"b":{"name":"x"}})");
  EXPECT_EQ(EncodeJsonText(std::tuple{1, std::string("t"), std::optional<int>{}}), R"([1,"t",null])");
  // The text reads back to the same record.
  auto back = DecodeJson<Knob>(Json::parse(EncodeJsonText(k)));
  ASSERT_TRUE(back);
  // Knob has no operator==, so the two records are compared through their encoded values.
  EXPECT_EQ(EncodeJson(*back), EncodeJson(k));
}

TEST(RecordCodec, ErrorsNameWhereTheBadValueSits) {
  // Each level adds its own step to the path: the field .Files, the zero-based index [1], then the
  // field .Path. A map key is written like a field, as .a in the next check.
  EXPECT_EQ(DecodeError<Knob>(R"({"Files": [{"Path": "a"}, {"Path": 3}]})"), ".Files[1].Path: want text, got number");
  using Lists = std::map<std::string, std::vector<int>>;
  EXPECT_EQ(DecodeError<Lists>(R"({"a": [1, "x"]})"), ".a[1]: want whole number, got text");
}

TEST(RecordCodec, EncodesRecordsListsMapsAndOptionals) {
  // An empty optional is still written, as a null, so the key Session is present in the output.
  Knob k{"rf.gain", 2.8f, std::nullopt, {{"init.lua", "print(1)"}}};
  const Json want = Json::parse(
      R"j({"ID": "rf.gain", "Value": 2.8, "Session": null, "Files": [{"Path": "init.lua", "Content": "print(1)"}]})j");
  EXPECT_EQ(EncodeJson(k), want);
  // Widening 2.8f straight to double would print 2.79999995 and more digits, so the encoder has to
  // go through the shortest float text.
  EXPECT_EQ(DumpJson(EncodeJson(2.8f)), "2.8");
  EXPECT_EQ(DumpJson(EncodeJson(std::vector<float>{0.1f, 1e-7f, 3.0f})), "[0.1,1e-07,3]");
  auto floats = DecodeJson<std::vector<float>>(EncodeJson(std::vector<float>{0.1f, -2.5f}));
  ASSERT_TRUE(floats);
  EXPECT_EQ(*floats, (std::vector<float>{0.1f, -2.5f}));
  // JSON has no NaN or infinity. As null decodes to zero, such a value does not survive a round
  // trip.
  EXPECT_TRUE(EncodeJson(std::numeric_limits<float>::quiet_NaN()).is_null());
  EXPECT_TRUE(EncodeJson(std::numeric_limits<double>::infinity()).is_null());
  EXPECT_EQ(EncodeJson(std::map<std::string, int>{{"a", 1}}), Json::parse(R"({"a": 1})"));
  EXPECT_EQ(EncodeJson(std::optional<std::string>("x")), Json("x"));
}

TEST(RecordCodec, UsesNlohmannConversionsOfOtherRecords) {
  using codec_test_adl::Point;
  EXPECT_EQ(EncodeJson(Point{1, 2}), Json::parse(R"({"x": 1, "y": 2})"));
  auto p = DecodeJson<Point>(Json::parse(R"({"x": 3, "y": 4})"));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->y, 4);
  // The missing y makes from_json throw, and the caller must see an error result, not the
  // exception.
  auto bad = DecodeJson<Point>(Json::parse(R"({"x": 3})"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().code, kErrJsonDecode);
}

}  // namespace
}  // namespace tarvo
