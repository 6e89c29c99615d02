// JSON text: nlohmann's own text for every ordinary value (invalid UTF-8
// replaced), and float lists written straight from their floats.
#include "base/json.h"

#include <atomic>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/record_codec.h"
#include "support/deep_json.h"

namespace tarvo {
namespace {

TEST(JsonText, WritesWhatNlohmannWritesForOrdinaryValues) {
  const std::vector<Json> values = {
      nullptr,
      true,
      0,
      -7,
      std::uint64_t{18446744073709551615u},
      2.5,
      -0.0,
      1e300,
      0.1,
      "line\nbreak \"quoted\" \\ \x01",
      std::string("bad \xff byte"),
      Json::array(),
      Json::object(),
      Json::array({1, "a", nullptr, Json::array({2.25})}),
      Json{{"b", 1}, {"a", {{"nested", Json::array({false})}}}, {"k\xfe", "v"}},
      Json::binary({1, 2, 3}),  // a byte node of no float subtype stays nlohmann's own
  };
  for (const Json& v : values) {
    // The replace handler turns an invalid UTF-8 byte into U+FFFD; nlohmann's default handler
    // would throw on the values with \xff and \xfe.
    const std::string want = v.dump(-1, ' ', false, Json::error_handler_t::replace);
    EXPECT_EQ(DumpJson(v), want) << want;
    // Starts with text already in the string, so an AppendJson that cleared or overwrote its
    // target would be caught.
    std::string appended = "x";
    AppendJson(appended, v);
    EXPECT_EQ(appended, "x" + want);
  }
}

// The digits are the fewest that name the float, not those of the double it widens to: 0.1f gives
// 0.1 and not 0.10000000149011612. JSON has no NaN or infinity, so these become null and the list
// keeps its length.
TEST(JsonText, FloatListsAreWrittenAsPlainListsOfShortestFloats) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    std::vector<float> values;
    std::string text;
  };
  const std::vector<Case> cases = {
      {{}, "[]"},
      {{2.8f}, "[2.8]"},
      {{0.1f, -1e-5f, 3.0f, -0.0f, 16777216.0f}, "[0.1,-1e-05,3,-0,16777216]"},
      {{std::numeric_limits<float>::max(), std::numeric_limits<float>::denorm_min()}, "[3.4028235e+38,1e-45]"},
      {{nan, 1.5f, inf, -inf}, "[null,1.5,null,null]"},
  };
  for (const Case& c : cases) {
    Json node = FloatList(c.values);
    EXPECT_TRUE(IsFloatList(node));
    EXPECT_EQ(DumpJson(node), c.text);
  }
  Json block = {{"Station", "s-1"}, {"SampleRate", 48000}, {"IQ", FloatList(std::vector<float>{0.25f, -0.5f})}};
  // The keys come out in sorted order, not in the order given above, and the float list inside the
  // object is written like a top-level one.
  EXPECT_EQ(DumpJson(block), R"({"IQ":[0.25,-0.5],"SampleRate":48000,"Station":"s-1"})");
}

TEST(FloatList, HoldsTheFloatsAsOneNodeAndGivesThemBack) {
  const std::vector<float> iq = {0.25f, -1e-5f, 3.0f};
  Json node = FloatList(iq);
  EXPECT_TRUE(IsFloatList(node));
  EXPECT_EQ(FloatListValues(node), iq);
  EXPECT_EQ(FloatListValues(FloatList({})), std::vector<float>{});
  // Near misses: four bytes without the subtype, three bytes with it (not a whole number of
  // four-byte floats), an ordinary list and null. They give nullopt, which keeps them apart from
  // an empty float list.
  for (const Json& other :
       {Json::binary({1, 2, 3, 4}), Json::binary({1, 2, 3}, kFloatListSubtype), Json::array({0.25}), Json(nullptr)}) {
    EXPECT_FALSE(IsFloatList(other)) << DumpJson(other);
    EXPECT_EQ(FloatListValues(other), std::nullopt);
  }
}

TEST(JsonText, AWrittenFloatListReadsBackToTheSameFloats) {
  // A fixed seed gives the same floats on every run, so a failure can be repeated.
  std::mt19937 rng(11);
  std::vector<float> values;
  for (int i = 0; i < 4096; ++i) {
    // Random bits spread the values over every exponent, very small and very large ones included,
    // while the distribution below stays between -1 and 1. Infinities and NaNs are left out
    // because they are written as null and would not read back as numbers.
    std::uint32_t bits = rng();
    float v;
    std::memcpy(&v, &bits, sizeof v);
    if (std::isfinite(v)) values.push_back(v);
  }
  std::uniform_real_distribution<float> audio(-1, 1);
  for (int i = 0; i < 4096; ++i) values.push_back(audio(rng));
  Json back = Json::parse(DumpJson(FloatList(values)));
  ASSERT_EQ(back.size(), values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    // The parser holds a number as a double or, for text such as 3, as an integer; narrowing it to
    // float must give back the exact value that was written.
    EXPECT_EQ(static_cast<float>(back[i].get<double>()), values[i]) << back[i];
  }
  auto decoded = DecodeJson<std::vector<float>>(back);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, values);
}

// The text is std::to_chars's shortest form, letter for letter (checked
// over every float once; here over the edges and a random sample), and
// valid JSON.
TEST(JsonText, ShortestFloatTextIsTheStandardShortestForm) {
  std::vector<float> values = {0.0f,          -0.0f,         1.0f,         0.1f,         1e-45f,      1.17549435e-38f,
                               3.4028235e38f, 123456789.0f,  9.999999e-5f, 1e-4f,        1e16f,       8.589974e9f,
                               2.0f / 3.0f,   7.038531e-26f, 1e10f,        4.2949673e9f, 33554448.0f, 99999998.0f,
                               1e14f,         16777217.0f,   0.3f,         100.0f,       123456.7f};
  std::mt19937 rng(5);
  for (int i = 0; i < 200000; ++i) {
    std::uint32_t bits = rng();
    float v;
    std::memcpy(&v, &bits, sizeof v);
    if (std::isfinite(v)) values.push_back(v);
  }
  // Exponent field 255 holds infinity and NaN, so the loop stops at 254. For 127 the three
  // patterns are 1.0, the float just above it and the one just below 2.0. For 0 they are zero and
  // the smallest and largest subnormal floats.
  for (std::uint32_t e = 0; e < 255; ++e) {  // powers of two (the uneven interval) and their neighbours
    for (std::uint32_t bits : {e << 23, (e << 23) + 1, (e << 23) | 0x7FFFFFu}) {
      float v;
      std::memcpy(&v, &bits, sizeof v);
      values.push_back(v);
      values.push_back(-v);
    }
  }
  for (float v : values) {
    char ours[32];
    // The writer returns the end of its text, as std::to_chars does, and that pointer alone sets
    // the length of the string.
    std::string text(ours, WriteShortestFloat(ours, v));
    char lib[32];
    std::string want(lib, std::to_chars(lib, lib + sizeof lib, v).ptr);
    ASSERT_EQ(text, want);
    ASSERT_TRUE(Json::accept(text)) << text;
  }
}

// Every finite float, against the standard library (a minute on six
// threads; run with --gtest_also_run_disabled_tests after changing the
// writer).
using testing_support::DeepJsonText;

TEST(ParseJson, ReadsOneValueNestedUpToTheLimit) {
  struct Case {
    std::string name;
    std::string text;
    std::string_view code;  // empty: read
  };
  // A JSON text of 100000 opening brackets, an escaped quote and two braces. None of them nests
  // anything, so a depth count that looked inside texts, or took the escaped quote for the end of
  // the text, would refuse it.
  const std::string brackets_in_text = "\"" + std::string(100000, '[') + "\\\"{{\"";
  const std::vector<Case> cases = {
      {"record", R"( {"a": [1, {"b": null}], "c": "x"} )", ""},
      {"lists at the limit", DeepJsonText(kMaxJsonNesting, false), ""},
      {"objects at the limit", DeepJsonText(kMaxJsonNesting, true), ""},
      {"brackets inside a text", "[" + brackets_in_text + "]", ""},
      {"lists past the limit", DeepJsonText(kMaxJsonNesting + 1, false), kErrJsonNesting},
      {"objects past the limit", DeepJsonText(kMaxJsonNesting + 1, true), kErrJsonNesting},
      {"two values", "1 2", kErrJsonSyntax},
      {"cut short", R"({"a": [1, )", kErrJsonSyntax},
      {"empty", "", kErrJsonSyntax},
  };
  for (const Case& c : cases) {
    auto r = ParseJson(c.text);
    if (c.code.empty()) {
      ASSERT_TRUE(r) << c.name << ": " << r.error().message;
      // Compares with nlohmann's own parse, so the depth limit must not change what an accepted
      // text means.
      EXPECT_EQ(*r, Json::parse(c.text)) << c.name;
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().code, c.code) << c.name;
      EXPECT_THAT(r.error().message, ::testing::HasSubstr("at byte")) << c.name;
    }
  }
}

// The parser throws another kind of error for a number past every double.
TEST(ParseJson, RefusesANumberOutOfRangeAsAnError) {
  // 1e400 is well-formed JSON, but the largest double is about 1.8e308. The refusal must come back
  // as an error result with the syntax code, not as an exception.
  auto r = ParseJson(R"({"args": [1e400]})");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, kErrJsonSyntax);
  EXPECT_THAT(r.error().message, ::testing::HasSubstr("out of range"));
}

TEST(ParseJson, RefusesDeepDocumentsWithAClearError) {
  for (const auto& d : testing_support::DeepJsonDocuments()) {
    auto r = ParseJson(d.text);
    ASSERT_FALSE(r) << d.name;
    EXPECT_EQ(r.error().code, kErrJsonNesting) << d.name;
    // The position is that of the first bracket past the limit, counted from zero. Lists take one
    // byte a level, which gives 512; objects take five, which gives 512 * 5 = 2560.
    EXPECT_EQ(r.error().message, "JSON nested deeper than 512 levels (at byte " +
                                     std::to_string(kMaxJsonNesting * (d.name.ends_with("objects") ? 5 : 1)) + ")")
        << d.name;
  }
}

TEST(JsonText, DISABLED_ShortestFloatTextOfEveryFloat) {
  constexpr unsigned kThreads = 6;
  std::atomic<std::uint64_t> wrong{0};
  std::atomic<std::uint32_t> first_wrong{0};
  {
    // The inner scope ends by joining the workers, so the counters are final when they are checked
    // below.
    std::vector<std::jthread> workers;
    for (unsigned t = 0; t < kThreads; ++t) {
      workers.emplace_back([&, t] {
        // Worker t takes the patterns t, t + 6, t + 12 and so on, so together the six cover all
        // 2^32 once. The counter has 64 bits because one of 32 bits could never exceed 0xFFFFFFFF
        // and the loop would not end.
        for (std::uint64_t b = t; b <= 0xFFFFFFFFull; b += kThreads) {
          const auto bits = static_cast<std::uint32_t>(b);
          float v;
          std::memcpy(&v, &bits, sizeof v);
          if (!std::isfinite(v)) continue;
          char ours[32], lib[32];
          char* ours_end = WriteShortestFloat(ours, v);
          char* lib_end = std::to_chars(lib, lib + sizeof lib, v).ptr;
          if (ours_end - ours != lib_end - lib ||
              std::memcmp(ours, lib, static_cast<std::size_t>(lib_end - lib)) != 0) {
            // Only the worker that raises the count from 0 stores its pattern, so the one reported
            // is the first found in time, not necessarily the lowest.
            if (wrong.fetch_add(1) == 0) first_wrong = bits;
          }
        }
      });
    }
  }
  EXPECT_EQ(wrong.load(), 0u) << "first at bits " << std::hex << first_wrong.load();
}

}  // namespace
}  // namespace tarvo
