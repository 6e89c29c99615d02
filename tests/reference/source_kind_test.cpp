/*
 * Drives ParseSourceKind, the two questions of SourceKind and ValidateComponentFormat through
 * tables of good and bad input. Parsing takes exact names alone, while a SourceKind can also be
 * built straight from unknown text and must then answer no to both questions. Format validation
 * reports one code, that of the first failing check.
 */
#include "reference/source_kind.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace tarvo {
namespace {

TEST(SourceKind, ParseIsExact) {
  for (const char* name : {"PIPEWIRE", "MICROPHONE", "WHITE_NOISE", "AUDIO_STREAM", "GNU_RADIO_IQ"}) {
    auto [kind, ok] = ParseSourceKind(name);
    EXPECT_TRUE(ok) << name;
    EXPECT_EQ(kind.Text(), name);
  }
  // Wrong case, a space at either end and a space in place of the underscore each make a name
  // unknown. The kind handed back with ok false has empty text.
  for (const char* text : {"pipewire", "Microphone", " AUDIO_STREAM", "GNU_RADIO_IQ ", "WHITE NOISE", "", "IQ"}) {
    auto [kind, ok] = ParseSourceKind(text);
    EXPECT_FALSE(ok) << text;
    EXPECT_EQ(kind.Text(), "") << text;
  }
  ASSERT_EQ(AllSourceKinds().size(), 5u);
  EXPECT_EQ(AllSourceKinds()[0], SourceKind::PIPEWIRE);
  EXPECT_EQ(AllSourceKinds()[4], SourceKind::GNU_RADIO_IQ);
}

TEST(SourceKind, Questions) {
  struct Case {
    std::string text;
    bool generated, tone;
  };
  const Case cases[] = {
      {"PIPEWIRE", false, false},     {"MICROPHONE", false, false},  {"WHITE_NOISE", true, false},
      {"AUDIO_STREAM", false, false}, {"GNU_RADIO_IQ", false, true}, {"", false, false},
      {"IQ", false, false},           {"white_noise", false, false}, {"gnu_radio_iq", false, false},
  };
  for (const Case& c : cases) {
    SourceKind k(c.text);
    EXPECT_EQ(k.IsGenerated(), c.generated) << c.text;
    EXPECT_EQ(k.UsesToneControl(), c.tone) << c.text;
  }
}

TEST(ComponentFormat, ValidateTable) {
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  constexpr float kInf = std::numeric_limits<float>::infinity();
  struct Case {
    int64_t first;
    float scale;
    int64_t second, encoding;
    std::string_view code;  // empty: accepted
  };
  // Rows with two faults fix the order of the checks: first count, scale, second count, encoding.
  // A scale of -0.0f passes because it is not below zero. NaN < 0 is false as well, so refusing
  // NaN takes more than a sign test.
  const Case cases[] = {
      {1, 0, 1, 0, ""},
      {1, -0.0f, 1, 1, ""},
      {4096, 1.5f, 2, 1, ""},
      {0, 1, 1, 0, kComponentFirstCount},
      {-1, 1, 1, 0, kComponentFirstCount},
      {0, 1, 1, 7, kComponentFirstCount},  // first test decides
      {1, -0.001f, 1, 0, kComponentScale},
      {1, kNaN, 1, 0, kComponentScale},
      {1, kInf, 1, 0, kComponentScale},
      {1, -kInf, 1, 0, kComponentScale},
      {1, kNaN, 0, 0, kComponentScale},
      {1, 1, 0, 0, kComponentSecondCount},
      {1, 1, -5, 9, kComponentSecondCount},
      {1, 1, 1, 2, kComponentEncoding},
      {1, 1, 1, -1, kComponentEncoding},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.first << " " << c.scale << " " << c.second << " " << c.encoding);
    auto f = ValidateComponentFormat(c.first, c.scale, c.second, c.encoding);
    if (c.code.empty()) {
      ASSERT_TRUE(f.has_value()) << f.error().message;
      EXPECT_EQ(*f, (ComponentFormat{c.first, c.scale, c.second, c.encoding}));
    } else {
      ASSERT_FALSE(f.has_value());
      EXPECT_EQ(f.error().code, c.code);
    }
  }
}

TEST(ComponentFormat, ComponentBytes) {
  // Encoding 1 takes two bytes and encoding 0 takes one. The outer parentheses keep the commas
  // inside the braces from splitting the macro's arguments.
  EXPECT_EQ((ComponentFormat{1, 1, 1, 1}).ComponentBytes(), 2);
  EXPECT_EQ((ComponentFormat{1, 1, 1, 0}).ComponentBytes(), 1);
  EXPECT_EQ(ComponentFormat{}.ComponentBytes(), 1);
}

}  // namespace
}  // namespace tarvo
