/*
 * Feeds literal decks to ParseNecDeck and checks either the model it builds or the refusal it
 * gives. Two tables cover the broad behaviour: decks that must read, with their wire count, feed
 * point, ground and frequency, and decks that must fail, with a fragment of the message. The later
 * tests look at what the tables leave out: the reach of GS and LD cards, which depends on card
 * order, the exact text of the geometry key, and the limit on wires. Coordinates are in metres and
 * frequencies in MHz.
 */
#include "nec/deck_parser.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

namespace tarvo::nec {
namespace {

// The conductivity of a wire that no LD card has reached, standing for a perfect conductor.
constexpr double kInf = std::numeric_limits<double>::infinity();

// A one-metre vertical of 10 segments tagged 1, fed at its centre.
constexpr const char* kVertical = "GW 1 10 0 0 0 0 0 1 0.001\n";
// Three 1.1 m wires tagged 1, 2, 3 of 11 segments each, along x = 0, 1, 2.
constexpr const char* kThreeWires =
    "GW 1 11 0 0 0 0 0 1.1 .001\nGW 2 11 1 0 0 1 0 1.1 .001\nGW 3 11 2 0 0 2 0 1.1 .001\n";

// Two string literals cannot be joined with +, so the first parameter is a std::string taken by
// value, which converts the literal and gives the sum something to grow.
std::string Cat(std::string a, const std::string& b) { return a + b; }

// The expected feeds follow from the segment length. kVertical has 10 segments of 0.1 m, so
// segment 5 is centred at (5 - 0.5) * 0.1 = 0.45, while a deck without a tagged EX is fed at the
// wire's middle, 0.5, which lies between segments 5 and 6. With kThreeWires, absolute segment 17
// is 17 - 11 = 6 on the second wire, the same point as tag 2 segment 6: x = 1, z = 5.5 * 0.1 =
// 0.55.
TEST(ParseNecDeck, DecksThatRead) {
  struct Case {
    const char* what;
    // Holds its own text because Cat returns a temporary; a pointer into that would dangle once
    // the table is built.
    std::string deck;
    std::size_t wires;
    Vec3 feed;
    // The ground's Name(). For a finite ground this spells out the IEEE 754 bits of the
    // conductivity and then of the permittivity, the reverse of the card's order: GN 0 with 13 and
    // 0.005 gives 3f747ae147ae147b for 0.005, then 402a000000000000 for 13.
    std::string ground;
    // Stays 0 when the deck has no FR card; an FR card that gives 0 leaves an earlier value in
    // place.
    double mhz;
  };
  const std::string free(kFreeSpaceGroundName);
  const Case cases[] = {
      {"one wire, fed at its middle", kVertical, 1, {0, 0, 0.5}, free, 0},
      {"EX moves the feed", Cat(kVertical, "EX 0 1 5\n"), 1, {0, 0, 0.45}, free, 0},
      {"tag and segment", Cat(kThreeWires, "EX 0 2 6\n"), 3, {1, 0, 0.55}, free, 0},
      {"tag 0 counts absolute segments", Cat(kThreeWires, "EX 0 0 17\n"), 3, {1, 0, 0.55}, free, 0},
      {"EX without a tag, then a tagged one", Cat(kVertical, "EX 0\nEX 0 1 4\n"), 1, {0, 0, 0.35}, free, 0},
      {"a wire tagged -1 takes the feed segment", "GW -1 10 0 0 0 0 0 1 0.001\n", 1, {0, 0, 0.05}, free, 0},
      {"EX may come before GW", Cat("EX 0 1 5\n", kVertical), 1, {0, 0, 0.45}, free, 0},
      {"D exponents", "GW 1 1D1 0 0 0 0 0 1D0 1.5D-3\n", 1, {0, 0, 0.5}, free, 0},
      {"signs and fractions", "GW +1 10.0 -0 0 0 0 0 +1E0 .001\n", 1, {0, 0, 0.5}, free, 0},
      {"GW1 is a GW card", "GW1 1 10 0 0 0 0 0 1 0.001\nEX 0 1 5\n", 1, {0, 0, 0.45}, free, 0},
      {"lower case and commas", "gw,1,,10,0,0,0,0,0,1,0.001\nex 0 1 5\n", 1, {0, 0, 0.45}, free, 0},
      {"tabs, CRLF and blank lines", "\r\n\tGW\t1\t10 0 0 0 0 0 1 0.001\r\n\r\nEX 0 1 5\r\n", 1, {0, 0, 0.45}, free, 0},
      {"fields after 9 ignored", "GW 1 10 0 0 0 0 0 1 0.001 junk more\n", 1, {0, 0, 0.5}, free, 0},
      {"comments and skipped cards hold anything",
       Cat("CM an \"odd\" line!\nCE\nRP 0 abc\nPQ x\nPT ?\nXQ\n", kVertical),
       1,
       {0, 0, 0.5},
       free,
       0},
      {"nothing after EN is read", Cat(kVertical, "EN\nZZ not a card\nGN 2\n"), 1, {0, 0, 0.5}, free, 0},
      {"GE asks for the average ground", Cat(kVertical, "GE 1\n"), 1, {0, 0, 0.5}, "AVERAGE", 0},
      {"GE -1 too", Cat(kVertical, "GE -1\n"), 1, {0, 0, 0.5}, "AVERAGE", 0},
      {"GE 0 asks for none", Cat(kVertical, "GE 0\n"), 1, {0, 0, 0.5}, free, 0},
      {"GN 1 is perfect", Cat(kVertical, "GE 1\nGN 1\n"), 1, {0, 0, 0.5}, "PERFECT", 0},
      {"GN 1 0 explicit radials 0", Cat(kVertical, "GN 1 0\n"), 1, {0, 0, 0.5}, "PERFECT", 0},
      {"GN before GE", Cat(kVertical, "GN 1\nGE 1\n"), 1, {0, 0, 0.5}, "PERFECT", 0},
      {"GN 0 without GE",
       Cat(kVertical, "GN 0 0 0 0 13 0.005\n"),
       1,
       {0, 0, 0.5},
       "FINITE:3f747ae147ae147b:402a000000000000",
       0},
      {"GN 0 with zero fields from 7",
       Cat(kVertical, "GN 0 0 0 0 13 0.005 0 0.0 0E0\n"),
       1,
       {0, 0, 0.5},
       "FINITE:3f747ae147ae147b:402a000000000000",
       0},
      {"GN -1 after GN 1", Cat(kVertical, "GE 1\nGN 1\nGN -1\n"), 1, {0, 0, 0.5}, free, 0},
      {"FR", Cat(kVertical, "FR 0 1 0 0 14.2\n"), 1, {0, 0, 0.5}, free, 14.2},
      {"FR 0 keeps the last frequency", Cat(kVertical, "FR 0 1 0 0 14.2\nFR 0 1 0 0 0\n"), 1, {0, 0, 0.5}, free, 14.2},
      {"a later FR wins", Cat(kVertical, "FR 0 1 0 0 14.2\nFR 0 1 0 0 0\nFR 0 1 0 0 7.1\n"), 1, {0, 0, 0.5}, free, 7.1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = ParseNecDeck(c.deck, "deck");
    // Stops the whole test, as r holds no model to look at after a refusal; the trace names the
    // case.
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->model.name, "deck");
    EXPECT_EQ(r->model.wires.size(), c.wires);
    // The feed is computed from segment positions and may differ from the decimal literal in the
    // last bits, hence the tolerance.
    EXPECT_NEAR(r->model.feedPoint.x, c.feed.x, 1e-12);
    EXPECT_NEAR(r->model.feedPoint.y, c.feed.y, 1e-12);
    EXPECT_NEAR(r->model.feedPoint.z, c.feed.z, 1e-12);
    EXPECT_EQ(r->model.ground.Name(), c.ground);
    // Compared exactly: reading the text 14.2 must give the same double as the literal 14.2.
    EXPECT_EQ(r->frequencyMHz, c.mhz);
    EXPECT_TRUE(r->model.loads.empty());
  }
}

// Every refusal shares one code, so the message is what tells the faults apart. Card order matters
// in some rows: an LD card is matched against the wires read so far and fails ahead of its GW,
// while an EX card ahead of its GW is accepted in the table above.
TEST(ParseNecDeck, DecksThatFail) {
  struct Case {
    std::string deck;
    // The match is case-sensitive. Card names are reported in upper case and cut to two letters,
    // so "ga" must appear as GA and "SYMMETRY" as SY, but a bad number is quoted as typed, so
    // "nan" stays in lower case.
    const char* names;  // what the message must hold after "geom: "
  };
  // Some values sit just past an edge: 2147483648 is one more than a signed 32-bit integer holds,
  // and segment 12 is one past the 11 of wire 2. In the paired GS rows each factor is finite, but
  // together they take the 1 m wire to 1e-400, which underflows to 0, or to 1e400, which overflows
  // to infinity. A lone CR does not end a line, so in the last row the GW text belongs to the
  // comment.
  const Case cases[] = {
      // cards
      {Cat(kVertical, "XX 1\n"), "XX"},
      {Cat(kVertical, "G 1\n"), ": G"},
      {Cat(kVertical, "NE 0 1 1 1\n"), "NE"},
      {Cat(kVertical, "ga 1\n"), "GA"},
      {Cat(kVertical, "SYMMETRY\n"), "SY"},
      // numbers
      {"GW 1 10.5 0 0 0 0 0 1 0.001\n", "10.5"},
      {"GW 1 2147483648 0 0 0 0 0 1 0.001\n", "2147483648"},
      {"GW 1 10 0 0 0 0 0 1 abc\n", "abc"},
      {"GW 1 10 0 0 0 0 0 1 INF\n", "INF"},
      {"GW 1 10 0 0 0 0 0 nan 0.001\n", "nan"},
      {"GW 1 10 0 0 0 0 0 1E999 0.001\n", "1E999"},
      // wires
      {"GW 1 0 0 0 0 0 0 1 0.001\n", "segment"},
      {"GW 1 10 0 0 0 0 0 1 0\n", "radius"},
      {"GW 1 10 0 0 0 0 0 1\n", "radius"},
      {"GW 1 1 0 0 0 0 0 0.0000005 0.001\n", "shorter"},
      // scaling
      {Cat(kVertical, "GS 0 0.5\n"), "GS"},
      {Cat(kVertical, "GS 0 0 -2\n"), "GS"},
      {"GW 1 1 0 0 0 0 0 1 0.001\nGS 0 0 1E-200\nGS 0 0 1E-200\n", "no finite length or radius"},
      {"GW 1 1 0 0 0 0 0 1 0.001\nGS 0 0 1E200\nGS 0 0 1E200\n", "no finite length or radius"},
      // grounds
      {Cat(kVertical, "GN 2\n"), "GN 2"},
      {Cat(kVertical, "GN 3\n"), "type"},
      {Cat(kVertical, "GN 1 4\n"), "radial"},
      {Cat(kVertical, "GN 0 0 0 0 13 0.005 10\n"), "fields 7"},
      {Cat(kVertical, "GN 0 0 0 0 0.5 0.005\n"), "permittivity"},
      {Cat(kVertical, "GN 0 0 0 0 13 -1\n"), "conductivity"},
      {Cat(kVertical, "GN\n"), "permittivity"},
      // feed
      {Cat(kVertical, "EX 0 1 0\n"), "segment"},
      {Cat(kVertical, "EX 1 1 1\n"), "EX"},
      {Cat(kVertical, "EX 0 1 3\nEX 0 1 4\n"), "EX"},
      {Cat(kThreeWires, "EX 0 2 12\n"), "no segment"},
      {Cat(kVertical, "EX 0 9 1\n"), "no segment"},
      // loads
      {Cat(kVertical, "LD 5 1 0 0 5.8E7\nLD 5 1 0 0 5.8E7\n"), "second time"},
      {Cat(kVertical, "LD 5 7 0 0 1E6\n"), "matches no wire"},
      {Cat(kVertical, "LD 0 1 0 0 50\n"), "LD 5"},
      {Cat(kVertical, "LD 5 1 1 5 5.8E7\n"), "LD 5"},
      {Cat("LD 5 1 0 0 5.8E7\n", kVertical), "matches no wire"},
      {Cat(kVertical, "LD 5 1 0 0 0\n"), "conductivity"},
      // no wires
      {"", "no wires"},
      {"CM only a comment\nCE\n", "no wires"},
      {Cat("EN\n", kVertical), "no wires"},
      {"CM lines end in CR alone\rGW 1 10 0 0 0 0 0 1 0.001\r", "no wires"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.deck);
    auto r = ParseNecDeck(c.deck, "deck");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, kNecInvalid);
    EXPECT_TRUE(r.error().message.starts_with("geom: ")) << r.error().message;
    EXPECT_NE(r.error().message.find(c.names), std::string::npos) << r.error().message;
  }
}

// A GS card multiplies the wires read so far and no later ones. Wire 1 meets both cards and ends
// at 10 * 0.3048 * 0.5 = 1.524 m; wire 2 meets only the second and ends at 5 m. The factor is the
// third field, or the first when it stands alone.
TEST(ParseNecDeck, ScalingTouchesOnlyTheWiresBeforeIt) {
  auto r = ParseNecDeck("GW 1 5 0 0 0 0 0 10 0.01\nGS 0 0 0.3048\nGW 2 5 1 0 0 1 0 10 0.01\nGS 0.5\n", "deck");
  ASSERT_TRUE(r) << r.error().message;
  const auto& w = r->model.wires;
  ASSERT_EQ(w.size(), 2u);
  EXPECT_EQ(w[0].end1, (Vec3{0, 0, 0}));
  // Halving is exact in binary, so the order of the two factors cannot change the result and exact
  // equality is a fair demand.
  EXPECT_EQ(w[0].end2, (Vec3{0, 0, 10 * 0.3048 * 0.5}));
  EXPECT_EQ(w[0].radius, 0.01 * 0.3048 * 0.5);
  EXPECT_EQ(w[0].segments, 5);
  EXPECT_EQ(w[1].end2, (Vec3{0.5, 0, 5}));
  EXPECT_EQ(w[1].radius, 0.005);
  // Scaling does not repeat the length test: a wire scaled below 1 um stays.
  auto tiny = ParseNecDeck("GW 1 1 0 0 0 0 0 1E-5 0.001\nGS 0 0 1E-3\n", "deck");
  ASSERT_TRUE(tiny) << tiny.error().message;
  // 1E-5 m passes the test on the GW card, then 1E-3 takes it to 1E-8 m, well under the minimum.
  EXPECT_LT(tiny->model.wires[0].Length(), kMinWireLengthMeters);
}

// LD 5 sets the conductivity of the wires with its tag, or of all wires read so far when the tag
// is 0.
TEST(ParseNecDeck, LoadsGiveConductivityToTaggedOrAllWires) {
  auto one = ParseNecDeck(std::string(kThreeWires) + "LD 5 2 0 0 5.8E7\n", "deck");
  ASSERT_TRUE(one) << one.error().message;
  EXPECT_EQ(one->model.wires[0].conductivity, kInf);
  EXPECT_EQ(one->model.wires[1].conductivity, 5.8e7);
  auto all = ParseNecDeck(std::string(kThreeWires) + "LD 5 0 0 0 1E7\n", "deck");
  ASSERT_TRUE(all) << all.error().message;
  for (const NecWire& w : all->model.wires) EXPECT_EQ(w.conductivity, 1e7);
  // A wire read after the LD card keeps the perfect conductor.
  auto later = ParseNecDeck(std::string(kVertical) + "LD 5 0 0 0 1E7\nGW 2 3 0 1 0 0 1 1 0.001\n", "deck");
  ASSERT_TRUE(later) << later.error().message;
  EXPECT_EQ(later->model.wires[1].conductivity, kInf);
  // All wires once, then one of them again.
  auto twice = ParseNecDeck(std::string(kThreeWires) + "LD 5 0 0 0 1E7\nLD 5 3 0 0 1E6\n", "deck");
  // Tag 0 has already given wire 3 a conductivity, so naming it again counts as a second load on
  // the same wire and refuses the deck.
  EXPECT_FALSE(twice);
}

// Pins the key character by character, so a change to its layout or number format fails here. It
// runs: ground, end1>end2@radius#segments:conductivity, feed. Doubles appear as their IEEE 754
// bits, with zero shortened to 0: 3ff0000000000000 is 1, 7ff0000000000000 is the infinite
// conductivity, and 3fe0000000000000 is the feed at 0.5. The tag 7 does not appear.
TEST(ParseNecDeck, GoldenGeometryKey) {
  auto r = ParseNecDeck("GW 7 10 0 0 0 0 0 1 0.001\nGE 1\n", "deck");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->model.geometryKey,
            "AVERAGE|0,0,0>0,0,3ff0000000000000@3f50624dd2f1a9fc#10:7ff0000000000000"
            "|0,0,3fe0000000000000");
  // The name is the caller's and stays out of the key.
  auto named = ParseNecDeck("GW 7 10 0 0 0 0 0 1 0.001\nGE 1\n", "other");
  ASSERT_TRUE(named);
  EXPECT_EQ(named->model.name, "other");
  EXPECT_EQ(named->model.geometryKey, r->model.geometryKey);
}

TEST(ParseNecDeck, SixHundredWiresAndNoMore) {
  std::string deck;
  // Each wire is 1 m long with its own tag and its own height, so no two coincide.
  for (int i = 0; i < 600; ++i)
    deck += "GW " + std::to_string(i + 1) + " 3 0 0 " + std::to_string(i) + " 1 0 " + std::to_string(i) + " 0.001\n";
  auto ok = ParseNecDeck(deck, "deck");
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_EQ(ok->model.wires.size(), 600u);
  // The extra wire is sound in itself, which leaves the count as the reason for refusal.
  auto over = ParseNecDeck(deck + "GW 601 3 0 0 700 1 0 700 0.001\n", "deck");
  ASSERT_FALSE(over);
  EXPECT_NE(over.error().message.find("600"), std::string::npos) << over.error().message;
}

}  // namespace
}  // namespace tarvo::nec
