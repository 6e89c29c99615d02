/*
 * Checks how wires, grounds and whole antenna models are validated, and how a model's geometry is
 * turned into a text key. Values are built through the New... functions, whose result is tested
 * before use in most places, and refusals are told apart by error code and message. The key joins
 * the ground's name, the wires, any loads and the feed point, with non-integer numbers written as
 * the hex of their bits. The expected strings are therefore exact, and a change to the key's
 * layout or number format shows up here.
 */
#include "nec/antenna_model.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace tarvo::nec {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Apart from the "zero radius" row, each refused row breaks a single rule, so the expected word
// names the check that fired. That row also has -1 segments and zero conductivity, yet must report
// the radius.
TEST(NecWire, ConstructorChecksInOrder) {
  struct Case {
    const char* what;
    Vec3 end2;
    double radius;
    int64_t segments;
    double conductivity;
    const char* error;  // substring, or nullptr when accepted
  };
  const Case cases[] = {
      {"shortest wire", {0, 0, 0.000001}, 0.001, 1, kInf, nullptr},
      {"zero segments pass here", {0, 0, 1}, 0.001, 0, kInf, nullptr},
      {"finite conductivity", {0, 0, 1}, 0.001, 3, 5.8e7, nullptr},
      {"too short", {0, 0, 0.0000005}, 0.001, 1, kInf, "shorter"},
      {"negative segments", {0, 0, 1}, 0.001, -1, kInf, "segment"},
      {"zero radius", {0, 0, 1}, 0, -1, 0, "radius"},  // radius tested first
      {"NaN radius", {0, 0, 1}, kNaN, 1, kInf, "radius"},
      {"zero conductivity", {0, 0, 1}, 0.001, 1, 0, "conductivity"},
      {"NaN conductivity", {0, 0, 1}, 0.001, 1, kNaN, "conductivity"},
      {"NaN end", {0, 0, kNaN}, 0.001, 1, kInf, "shorter"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The first end is the origin, so end2 alone sets the length: 0.000001 is accepted and
    // 0.0000005 is too short. A NaN end must be refused too, although a plain "length < minimum"
    // is false for NaN.
    auto w = NewNecWire({0, 0, 0}, c.end2, c.radius, c.segments, c.conductivity);
    if (c.error == nullptr) {
      ASSERT_TRUE(w) << w.error().message;
      EXPECT_EQ(w->end2, c.end2);
      EXPECT_EQ(w->radius, c.radius);
      EXPECT_EQ(w->segments, c.segments);
      EXPECT_EQ(w->conductivity, c.conductivity);
    } else {
      ASSERT_FALSE(w);
      EXPECT_EQ(w.error().code, kNecInvalid);
      EXPECT_NE(w.error().message.find(c.error), std::string::npos) << w.error().message;
    }
  }
}

TEST(NecWire, SegmentAndWireMidpoints) {
  // Ten segments over a length of 1 are 0.1 each and are numbered from 1, so segment 5 spans 0.4
  // to 0.5 with its middle at 0.45.
  auto w = NewNecWire({0, 0, 0}, {0, 0, 1}, 0.001, 10, kInf);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->SegmentMidpoint(5), (Vec3{0, 0, 0.45}));
  EXPECT_EQ(w->SegmentMidpoint(1), (Vec3{0, 0, 0.05}));
  EXPECT_EQ(w->Midpoint(), (Vec3{0, 0, 0.5}));
}

TEST(NecGround, FixedAndFiniteGrounds) {
  EXPECT_EQ(PerfectGround().Name(), "PERFECT");
  EXPECT_EQ(PerfectGround().ConductivitySiemensPerMeter(), kInf);
  EXPECT_EQ(AverageGround().Name(), "AVERAGE");
  EXPECT_EQ(AverageGround().ConductivitySiemensPerMeter(), 0.005);
  EXPECT_EQ(AverageGround().RelativePermittivity(), 13);
  EXPECT_EQ(FreeSpaceGround().Name(), kFreeSpaceGroundName);
  EXPECT_FALSE(FreeSpaceGround().HasGround());
  EXPECT_TRUE(PerfectGround().HasGround());

  struct Case {
    double conductivity, permittivity;
    const char* name;  // nullptr: refused
  };
  // An accepted name is "FINITE:" and the bits of both numbers: 13 is 402a000000000000. Zero
  // conductivity and a permittivity of exactly 1 are the lowest accepted values, while 0.99,
  // infinities and NaN are refused.
  const Case cases[] = {
      {0.005, 13, "FINITE:3f747ae147ae147b:402a000000000000"},
      {0, 1, "FINITE:0:3ff0000000000000"},
      {0, 0.99, nullptr},
      {kInf, 13, nullptr},
      {-0.001, 13, nullptr},
      {kNaN, 13, nullptr},
      {0.005, kNaN, nullptr},
      {0.005, kInf, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.conductivity << " " << c.permittivity);
    auto g = NewFiniteGround(c.conductivity, c.permittivity);
    if (c.name == nullptr) {
      ASSERT_FALSE(g);
      EXPECT_EQ(g.error().code, kNecInvalid);
    } else {
      ASSERT_TRUE(g) << g.error().message;
      EXPECT_EQ(g->Name(), c.name);
      EXPECT_TRUE(g->HasGround());
    }
  }
  // The two refusals say different things.
  EXPECT_NE(NewFiniteGround(-1, 13).error().message, NewFiniteGround(1, 0).error().message);
}

// The digits are not padded, so zero is a single "0". Negative zero keeps its sign bit and gets a
// different text, although -0.0 == 0.0.
TEST(BitsText, HexOfTheBitPattern) {
  EXPECT_EQ(BitsText(0), "0");
  EXPECT_EQ(BitsText(1.0), "3ff0000000000000");
  EXPECT_EQ(BitsText(0.5), "3fe0000000000000");
  EXPECT_EQ(BitsText(kInf), "7ff0000000000000");
  EXPECT_EQ(BitsText(-0.0), "8000000000000000");
}

class AntennaModelTest : public testing::Test {
 protected:
  // Runs from the origin to z = 1, which puts the midpoint used as the feed in these tests at z =
  // 0.5.
  NecWire wire_ = *NewNecWire({0, 0, 0}, {0, 0, 1}, 0.001, 10, kInf);
};

TEST_F(AntennaModelTest, GoldenKey) {
  auto m = NewAntennaModel("deck", {wire_}, wire_.Midpoint(), AverageGround(), {});
  ASSERT_TRUE(m);
  // Each wire reads end1>end2@radius#segments:conductivity, with the segment count in decimal.
  // Here 3ff0000000000000 is the 1 of end2 and 7ff0000000000000 the infinite conductivity; the
  // last part is the feed, whose 0.5 is 3fe0000000000000.
  EXPECT_EQ(m->geometryKey,
            "AVERAGE|0,0,0>0,0,3ff0000000000000@3f50624dd2f1a9fc#10:7ff0000000000000"
            "|0,0,3fe0000000000000");
  EXPECT_EQ(m->geometryKey, BuildGeometryKey(*m));
}

TEST_F(AntennaModelTest, KeyCoversLoadsAndFeedButNotTheName) {
  // Each of the other three models differs from this one in one respect: name, feed or loads.
  auto a = NewAntennaModel("deck", {wire_}, wire_.Midpoint(), FreeSpaceGround(), {});
  auto b = NewAntennaModel("other", {wire_}, wire_.Midpoint(), FreeSpaceGround(), {});
  auto moved = NewAntennaModel("deck", {wire_}, wire_.SegmentMidpoint(1), FreeSpaceGround(), {});
  auto loaded = NewAntennaModel("deck", {wire_}, wire_.Midpoint(), FreeSpaceGround(), {NecLoad{{0, 0, 0.5}, 50, -1}});
  ASSERT_TRUE(a && b && moved && loaded);
  EXPECT_EQ(a->geometryKey, b->geometryKey);
  EXPECT_EQ(a->geometryKey.find("|Z@"), std::string::npos);
  EXPECT_TRUE(a->geometryKey.starts_with(std::string(kFreeSpaceGroundName) + "|"));
  // Only the last three numbers differ.
  auto last_bar = a->geometryKey.rfind('|');
  // The feed follows the last bar, so everything before it must match when only the feed moves
  // from 0.5 to 0.05.
  EXPECT_EQ(a->geometryKey.substr(0, last_bar), moved->geometryKey.substr(0, last_bar));
  EXPECT_NE(a->geometryKey, moved->geometryKey);
  // The load sits between the wires and the feed, as its position and then its two values: 50 is
  // 4049000000000000 and -1 is bff0000000000000.
  EXPECT_NE(loaded->geometryKey.find("|Z@0,0,3fe0000000000000:4049000000000000,bff0000000000000|"), std::string::npos);
}

TEST_F(AntennaModelTest, RefusesNoWiresAndCopiesItsLists) {
  auto empty = NewAntennaModel("deck", {}, {}, FreeSpaceGround(), {});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().code, kNecInvalid);

  std::vector<NecWire> wires{wire_};
  auto m = NewAntennaModel("deck", wires, wire_.Midpoint(), FreeSpaceGround(), {});
  ASSERT_TRUE(m);
  // Changing and growing the caller's list afterwards must not reach the model, which would
  // otherwise no longer match its key.
  wires[0].radius = 5;
  wires.push_back(wire_);
  EXPECT_EQ(m->wires.size(), 1u);
  EXPECT_EQ(m->wires[0].radius, 0.001);
}

TEST_F(AntennaModelTest, HeightAndGroundSwap) {
  auto high = *NewNecWire({0, 0, 12}, {0, 3, 7.5}, 0.001, 5, kInf);
  auto m = NewAntennaModel("deck", {high, wire_}, high.Midpoint(), FreeSpaceGround(), {});
  ASSERT_TRUE(m);
  // The four ends lie at 12, 7.5, 0 and 1, so the answer comes from the first end of the second
  // wire; looking at one wire or only at second ends would miss it.
  EXPECT_EQ(m->MinHeightMeters(), 0);
  // The swap returns a new model whose key is rebuilt for the new ground, and leaves the original
  // as it was.
  AntennaModel perfect = m->WithGround(PerfectGround());
  EXPECT_EQ(perfect.ground, PerfectGround());
  EXPECT_TRUE(perfect.geometryKey.starts_with("PERFECT|"));
  EXPECT_EQ(perfect.geometryKey, BuildGeometryKey(perfect));
  EXPECT_EQ(m->ground, FreeSpaceGround());
}

}  // namespace
}  // namespace tarvo::nec
