/*
 * Checks the step that turns a decoded transmit request into a TxSetup: which values are taken,
 * defaulted, raised or refused, and with which error code. Most tests merge a small JSON patch
 * over one good microphone request, decode it, and pass the result with a fake extension list to
 * buildTransmitterConfig. RunCases drives the larger tables and stops at the first row whose
 * acceptance is wrong. The last tests leave that path and look at the record decoder, the "lua:"
 * name parser and the view made of a modulation definition by themselves.
 */
#include "services/session/tx_config.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "base/record_codec.h"
#include "nec/deck_parser.h"
#include "reference/geo_location.h"
#include "reference/source_kind.h"
#include "services/session/fake_extensions.h"

namespace tarvo {
namespace {

// A microphone request from N0CALL on 20 m, as the page sends it, with
// `patch` merged over it (JSON merge patch: null removes a key).
Result<TxRequest> Request(std::string_view patch) {
  // The key "extra" is no field of the request, so the patched cases also show that an unknown key
  // does not stop decoding.
  Json j = Json::parse(R"({"callsign":"N0CALL","lat":48.1,"lon":11.5,"frequencyHz":14200000,
                           "modulation":"USB","sourceType":"MICROPHONE","extra":"ignored"})");
  // A null in the patch never reaches the decoder: {"knobs":null} gives the same document as no
  // patch at all. How the decoder itself takes a null is tested in DecodesWithTheRecordCodec.
  j.merge_patch(Json::parse(patch));
  return DecodeJson<TxRequest>(j);
}

// gtest makes a new fixture for each test, so an extension added in one test is not seen by
// another. The entries differ just where the Lua rows need them to: with or without a rate of
// their own, IQ or audio output, and bandwidths small enough to reach the lower edge of the
// derived rate.
class TxConfigTest : public testing::Test {
 protected:
  TxConfigTest() {
    // No sampleRate is declared, so the rate has to come from the bandwidth: 12500 Hz gives 12500.
    extensions_.Add({.name = "fsk", .bandwidthHz = 12500, .outputType = "IQ"});
    extensions_.Add({.name = "tiny", .bandwidthHz = 3.9, .outputType = "IQ"});
    // Half a hertz leaves no whole sample per second, and the start is refused with
    // kTxLuaRateInvalid.
    extensions_.Add({.name = "half", .bandwidthHz = 0.5, .outputType = "IQ"});
    extensions_.Add({.name = "voice",
                     .bandwidthHz = 2400,
                     .outputType = "AUDIO",
                     .rfModulation = "USB",
                     .inputs = {{.id = "speech", .type = "AUDIO"}}});
    // Differs from a usable audio extension by the lower-case "usb": mode names are matched with
    // their case, here as in the request.
    extensions_.Add({.name = "badrf", .bandwidthHz = 2400, .outputType = "AUDIO", .rfModulation = "usb"});
    // Declares a rate apart from its bandwidth. 8000 is then used, neither the 6000 of the
    // bandwidth nor the 96000 a request asks for.
    extensions_.Add({.name = "fixed", .bandwidthHz = 6000, .sampleRate = 8000, .outputType = "IQ"});
  }

  // Decoding and building fail through the same Result, so one table can expect kErrJsonDecode in
  // one row and a builder's code in the next.
  Result<TxSetup> Build(std::string_view patch) {
    auto req = Request(patch);
    if (!req) return Fail(req.error());
    return buildTransmitterConfig(*req, &extensions_);
  }

  test::FakeExtensions extensions_;
};

// One row of a table. With `code` set the build must fail with exactly that code; with it empty
// the build must succeed, and `check` then looks at the setup.
struct Case {
  const char* patch;
  std::string_view code;  // empty: accepted
  // May be left out: a row without it asserts acceptance alone, and RunCases tests for the empty
  // function before calling it.
  std::function<void(const TxSetup&)> check = {};
};

// The ASSERT macros return from this function, not from the test, so a wrongly accepted or refused
// row ends its table. Failed EXPECTs inside `check` let the following rows run.
void RunCases(std::initializer_list<Case> cases, const std::function<Result<TxSetup>(std::string_view)>& build) {
  for (const Case& c : cases) {
    // Rows share the same assertion lines, so the patch in the trace is what tells a failing row
    // apart.
    SCOPED_TRACE(c.patch);
    auto setup = build(c.patch);
    if (c.code.empty()) {
      ASSERT_TRUE(setup) << setup.error().code << ": " << setup.error().message;
      if (c.check) c.check(*setup);
    } else {
      ASSERT_FALSE(setup) << "accepted";
      EXPECT_EQ(setup.error().code, c.code) << setup.error().message;
    }
  }
}

// Beyond the checks in the lambdas, the rows fix what a source does to the rate: a microphone
// takes the 44100 asked for, while AUDIO_STREAM and WHITE_NOISE stay at 48000 whatever is sent.
// Modulation and source names must match in case and may not be blank. "lua:" with no name after
// it counts as an unknown modulation, not as an extension that was not found, and it is refused
// even for an IQ source, whose mode does not depend on it.
TEST_F(TxConfigTest, BuiltInModes) {
  RunCases(
      {
          {R"({"autoBandwidth":true,"bandwidthHz":9000})", "",
           [](const TxSetup& s) {
             // Without a label the setup is named by source and callsign. A label of two blanks,
             // further down, is not empty and is kept as it is.
             EXPECT_EQ(s.label, "MICROPHONE N0CALL");
             EXPECT_EQ(s.config.Mode, EmissionMode::USB);
             // autoBandwidth beats the number sent with it: 9000 is dropped for the 2700 of USB.
             // Without the flag a number is held between 300 and 1e7, as the next two rows show.
             EXPECT_EQ(s.config.BandwidthHz, 2700);
             EXPECT_EQ(s.config.LowCutHz, 350);
             EXPECT_EQ(s.config.SampleRate, 48000);
             EXPECT_EQ(s.config.PowerWatts, 100);
             EXPECT_EQ(s.config.Gain, 0.9f);
             EXPECT_EQ(s.config.Fraction, 0.5f);
             EXPECT_EQ(s.config.Location, (GeoLocation{48.1, 11.5, 0}));
             EXPECT_EQ(s.config.Source, SourceKind::MICROPHONE);
           }},
          {R"({"bandwidthHz":10})", "", [](const TxSetup& s) { EXPECT_EQ(s.config.BandwidthHz, 300); }},
          {R"({"bandwidthHz":20000000})", "", [](const TxSetup& s) { EXPECT_EQ(s.config.BandwidthHz, 1e7f); }},
          {R"({"bandwidthHz":0,"lowCutHz":-5,"powerWatts":-1,"gain":0})", "",
           [](const TxSetup& s) {
             // Zero and negative numbers count as not given and take the default. That differs
             // from the limit above: 10 is a real value and is raised to 300, whereas 0 becomes
             // 2700.
             EXPECT_EQ(s.config.BandwidthHz, 2700);
             EXPECT_EQ(s.config.LowCutHz, 350);
             EXPECT_EQ(s.config.PowerWatts, 100);
             EXPECT_EQ(s.config.Gain, 0.9f);
           }},
          {R"({"powerWatts":5,"gain":1.5,"lowCutHz":120,"toneHz":700})", "",
           [](const TxSetup& s) {
             EXPECT_EQ(s.config.PowerWatts, 5);
             EXPECT_EQ(s.config.Gain, 1.5f);
             EXPECT_EQ(s.config.LowCutHz, 120);
             EXPECT_EQ(s.config.ToneHz, 700);
           }},
          {R"({"sourceType":"GNU_RADIO_IQ","modulation":"NFM","autoBandwidth":true})", "",
           [](const TxSetup& s) {
             // The source decides here: raw IQ is sent as IQ although the request says NFM. Rate
             // and bandwidth then fall back to 48000 together.
             EXPECT_EQ(s.config.Mode, EmissionMode::IQ);
             EXPECT_EQ(s.config.BandwidthHz, 48000);
             EXPECT_EQ(s.config.SampleRate, 48000);
             EXPECT_EQ(s.label, "GNU_RADIO_IQ N0CALL");
           }},
          {R"({"sourceType":"GNU_RADIO_IQ","modulation":"NFM","bandwidthHz":250000.7})", "",
           [](const TxSetup& s) { EXPECT_EQ(s.config.SampleRate, 250000); }},
          {R"({"sourceType":"GNU_RADIO_IQ","modulation":"NFM","bandwidthHz":0.5})", kTxIqRateInvalid},
          // A rate below the bandwidth is the server's to judge: 50 for a
          // bandwidth the IQ floor raises to 100, and a capture's 48000 under
          // 96000.
          {R"({"sourceType":"GNU_RADIO_IQ","modulation":"NFM","bandwidthHz":50})", "",
           [](const TxSetup& s) {
             // The rate is cut from the bandwidth as requested, before the floor is applied. So
             // 250000.7 gives a rate of 250000, and 50 stays 50 while the bandwidth beside it
             // becomes 100.
             EXPECT_EQ(s.config.SampleRate, 50);
             EXPECT_EQ(s.config.BandwidthHz, 100);
           }},
          {R"({"modulation":"IQ","bandwidthHz":96000})", "",
           [](const TxSetup& s) {
             // IQ comes from the modulation this time and the source is still a microphone, so the
             // rate does not follow the bandwidth.
             EXPECT_EQ(s.config.SampleRate, 48000);
             EXPECT_EQ(s.config.BandwidthHz, 96000);
           }},
          {R"({"sourceType":"GNU_RADIO_IQ","modulation":"lua:"})", kTxUnknownModulation},
          {R"({"sourceType":"AUDIO_STREAM","sampleRate":96000})", "",
           [](const TxSetup& s) { EXPECT_EQ(s.config.SampleRate, 48000); }},
          {R"({"sourceType":"WHITE_NOISE","sampleRate":22050})", "",
           [](const TxSetup& s) { EXPECT_EQ(s.config.SampleRate, 48000); }},
          {R"({"sampleRate":44100})", "", [](const TxSetup& s) { EXPECT_EQ(s.config.SampleRate, 44100); }},
          {R"({"sourceType":"PIPEWIRE","sampleRate":-3})", "",
           [](const TxSetup& s) { EXPECT_EQ(s.config.SampleRate, 48000); }},
          {R"({"label":"  "})", "", [](const TxSetup& s) { EXPECT_EQ(s.label, "  "); }},
          {R"({"label":"Evening net"})", "", [](const TxSetup& s) { EXPECT_EQ(s.label, "Evening net"); }},
          {R"({"modulation":"lua:"})", kTxUnknownModulation},
          {R"({"modulation":"lua:  "})", kTxUnknownModulation},
          {R"({"modulation":"LUA:fsk"})", kTxUnknownModulation},
          {R"({"modulation":"usb"})", kTxUnknownModulation},
          {R"({"modulation":""})", kTxUnknownModulation},
          {R"({"sourceType":"microphone"})", kTxUnknownSource},
          {R"({"sourceType":"SYSTEM"})", kTxUnknownSource},
          {R"({"lat":91})", kGeoLatitude},
          {R"({"lon":-180.5})", kGeoLongitude},
          {R"({"callsign":"  "})", kDisplayNameEmpty},
          {R"({"frequencyHz":0})", kTxConfigFrequencyInvalid},
          {R"({"gain":"NaN"})", kErrJsonDecode},
      },
      [this](std::string_view p) { return Build(p); });
}

TEST_F(TxConfigTest, ModulationErrorsNameTheText) {
  auto s = Build(R"({"modulation":"LUA:x"})");
  ASSERT_FALSE(s);
  // The quotes are part of the search, so the message must show the user's text whole and in its
  // own case.
  EXPECT_NE(s.error().message.find("\"LUA:x\""), std::string::npos) << s.error().message;
  s = Build(R"({"sourceType":"Microphone"})");
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().message.find("\"Microphone\""), std::string::npos) << s.error().message;
}

TEST_F(TxConfigTest, Knobs) {
  // The baseline for the rest of the test: a request that does not mention knobs.
  auto plain = Build("{}");
  ASSERT_TRUE(plain);
  const KnobValues defaults = DefaultKnobValues();
  EXPECT_EQ(plain->config.KnobFigures(), defaults);
  Json all = Json::object();
  // Spells out each knob at its default, which must build the same config as naming none.
  for (const KnobInfo& k : Knobs()) all[std::string(k.key)] = k.default_value;
  for (std::string patch :
       {std::string(R"({"knobs":{}})"), std::string(R"({"knobs":null})"), Json{{"knobs", all}}.dump()}) {
    SCOPED_TRACE(patch);
    auto s = Build(patch);
    ASSERT_TRUE(s) << s.error().message;
    // Compares the whole config, so a knob that disturbed some other field would show as well.
    EXPECT_EQ(s->config, plain->config);
  }

  // Keys are matched exactly and unknown ones are passed over: "MainsHumDb" with 10 must neither
  // be refused nor overwrite the 90.
  auto hum = Build(R"({"knobs":{"mainsHumDb":90,"MainsHumDb":10,"hum":3}})");
  ASSERT_TRUE(hum) << hum.error().message;
  KnobValues want = defaults;
  // A knob's index is its slot in KnobValues, so the expected set differs from the defaults in
  // that one slot.
  want[FindKnob("mainsHumDb")->index] = 90;
  EXPECT_EQ(hum->config.KnobFigures(), want);
  // Reads the same knob by its member, which ties the slot order of KnobFigures to the named
  // fields.
  EXPECT_EQ(hum->config.MainsHumDb, 90);

  // A known knob outside its range fails the build; it is not pulled back to the nearest limit as
  // a bandwidth is.
  auto noisy = Build(R"({"knobs":{"txNoiseFloorDb":-1}})");
  ASSERT_FALSE(noisy);
  EXPECT_EQ(noisy.error().code, kTxConfigKnobRange);
}

TEST_F(TxConfigTest, Antenna) {
  // One wire of 21 segments from y = -5 to y = 5 at height 10. The closing newline matters below,
  // where the stored deck is expected without it.
  const std::string deck = "GW 1 21 0 -5 10 0 5 10 0.001\nGE 1\nFR 0 1 0 0 14.2\n";
  RunCases(
      {
          {R"({"antennaHeight":20,"antennaLength":5,"feedlineLoss":3})", "",
           [](const TxSetup& s) {
             // No antennaType was sent, so the default antenna is taken whole: the request's
             // height 20, length 5 and loss 3 are all left out.
             EXPECT_EQ(s.config.Antenna, (AntennaSpec{AntennaType::EFHW_32M_49_1, 10, 0, 0.6f, 32.5f, ""}));
           }},
          {R"({"antennaType":"  Dipole ","antennaHeight":0,"feedlineLoss":0,"antennaAzimuth":400,"antennaLength":-0})",
           "",
           [](const TxSetup& s) {
             // With a type the request's numbers count, each with its own rule. Height 0 becomes
             // 10 and loss 0 becomes 1, azimuth 400 is kept without wrapping, and a length of -0
             // passes as zero where -1 is refused. The type is matched after trimming and without
             // regard to case.
             EXPECT_EQ(s.config.Antenna, (AntennaSpec{AntennaType::DIPOLE, 10, 400, 1, 0, ""}));
           }},
          {R"({"antennaType":"EFHW_32M_49_1"})", "",
           [](const TxSetup& s) { EXPECT_EQ(s.config.Antenna.Type, AntennaType::EFHW_32M_49_1); }},
          {R"({"antennaType":"efhw"})", "",
           [](const TxSetup& s) { EXPECT_EQ(s.config.Antenna.Type, AntennaType::EFHW_32M_49_1); }},
          {R"({"antennaType":"Inverted-V","antennaAzimuth":-30})", "",
           [](const TxSetup& s) {
             EXPECT_EQ(s.config.Antenna.Type, AntennaType::INVERTED_V);
             EXPECT_EQ(s.config.Antenna.AzimuthDeg, -30);
           }},
          {R"({"antennaType":"monopole"})", "",
           [](const TxSetup& s) { EXPECT_EQ(s.config.Antenna.Type, AntennaType::VERTICAL); }},
          {R"({"antennaType":"YAGI3"})", "",
           [](const TxSetup& s) { EXPECT_EQ(s.config.Antenna.Type, AntennaType::YAGI_3EL); }},
          {R"({"antennaType":"yagi5"})", "",
           [](const TxSetup& s) { EXPECT_EQ(s.config.Antenna.Type, AntennaType::YAGI_5EL); }},
          {R"({"antennaType":"long-wire"})", "",
           [](const TxSetup& s) { EXPECT_EQ(s.config.Antenna.Type, AntennaType::LONGWIRE); }},
          {R"({"antennaType":"wave"})", "",
           [](const TxSetup& s) { EXPECT_EQ(s.config.Antenna.Type, AntennaType::BEVERAGE); }},
          {R"({"antennaType":"loop"})", "",
           [](const TxSetup& s) { EXPECT_EQ(s.config.Antenna.Type, AntennaType::LOOP); }},
          {R"({"antennaType":"Helical"})", kTxAntennaTypeInvalid},
          {R"({"antennaType":"DIPOLE","antennaLength":-1})", kAntennaWireLength},
          {R"({"antennaType":"DIPOLE","antennaHeight":"NaN"})", kErrJsonDecode},
      },
      [this](std::string_view p) { return Build(p); });

  // The lookup trims the type, but the message must quote it with its blanks, as it was sent.
  auto odd = Build(R"({"antennaType":" Helical X "})");
  ASSERT_FALSE(odd);
  EXPECT_NE(odd.error().message.find("\" Helical X \""), std::string::npos) << odd.error().message;

  // A deck without a kind is a dipole that keeps the request's numbers;
  // blank lines around it are not kept.
  Json with_deck = {{"necDeck", "\n\n" + deck + "\n  "}, {"antennaHeight", 12}, {"antennaLength", 9}};
  auto s = Build(with_deck.dump());
  ASSERT_TRUE(s) << s.error().message;
  // The deck is trimmed before it is stored, so the expected text is `deck` less its last newline.
  EXPECT_EQ(s->config.Antenna, (AntennaSpec{AntennaType::DIPOLE, 12, 0, 1, 9, deck.substr(0, deck.size() - 1)}));

  // A bad deck fails the start with the parser's message; a bad number is
  // reported before the deck.
  auto bad = Build(Json{{"necDeck", "GW 1 10 0 0 0 0 0 1 0.001\nSP 0 1\n"}}.dump());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().code, nec::kNecInvalid);
  EXPECT_NE(bad.error().message.find("geom: "), std::string::npos) << bad.error().message;
  // Both the deck and the length are wrong here, so the code returned shows which check runs
  // first.
  auto both = Build(Json{{"necDeck", "SP 0 1\n"}, {"antennaLength", -2}}.dump());
  ASSERT_FALSE(both);
  EXPECT_EQ(both.error().code, kAntennaWireLength);

  // The deck limit holds for a request's deck as for a file.
  std::string big = deck + "CM ";
  // The padding lengthens a CM comment card, so the deck grows to exactly the limit and stays
  // readable. One byte more must fail, which puts the limit itself on the accepted side.
  big.resize(nec::kMaxNecDeckBytes, 'x');
  auto at_limit = Build(Json{{"necDeck", big}}.dump());
  EXPECT_TRUE(at_limit) << at_limit.error().message;
  auto over = Build(Json{{"necDeck", big + "x"}}.dump());
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().code, nec::kNecInvalid);
}

TEST_F(TxConfigTest, LuaModulations) {
  RunCases(
      {
          {R"({"modulation":"lua: fsk ","sourceType":"WHITE_NOISE","bandwidthHz":5,"autoBandwidth":true})", "",
           [](const TxSetup& s) {
             // For a Lua modulation the extension's trimmed name takes the place of the source in
             // the default label.
             EXPECT_EQ(s.label, "fsk N0CALL");
             EXPECT_EQ(s.config.Mode, EmissionMode::IQ);
             EXPECT_EQ(s.config.SampleRate, 12500);
             // The extension's bandwidth stands: neither the 5 in the request nor autoBandwidth
             // changes it. The rate is derived from it because the output is IQ.
             EXPECT_EQ(s.config.BandwidthHz, 12500);
             EXPECT_EQ(s.config.LowCutHz, 0);
           }},
          {R"({"modulation":"lua:fsk","sourceType":"PIPEWIRE","label":"Beacon"})", "",
           [](const TxSetup& s) { EXPECT_EQ(s.label, "Beacon"); }},
          {R"({"modulation":"lua:fixed","sourceType":"MICROPHONE","sampleRate":96000})", "",
           [](const TxSetup& s) { EXPECT_EQ(s.config.SampleRate, 8000); }},
          {R"({"modulation":"lua:voice","sourceType":"MICROPHONE"})", "",
           [](const TxSetup& s) {
             // Audio output goes on air in the extension's rfModulation and is otherwise treated
             // like USB speech: its 2400 Hz sets the bandwidth but not the rate, and the usual low
             // cut of 350 applies where IQ has 0.
             EXPECT_EQ(s.config.Mode, EmissionMode::USB);
             EXPECT_EQ(s.config.SampleRate, 48000);
             EXPECT_EQ(s.config.BandwidthHz, 2400);
             EXPECT_EQ(s.config.LowCutHz, 350);
           }},
          {R"({"modulation":"lua:voice","sourceType":"AUDIO_STREAM","fileUrl":"/tmp/take.wav"})", ""},
          {R"({"modulation":"lua:voice","sourceType":"AUDIO_STREAM"})", kTxLuaAudioFileInvalid},
          {R"({"modulation":"lua:fsk","sourceType":"GNU_RADIO_IQ"})", kTxLuaSourceInvalid},
          {R"({"modulation":"lua:fsk","sourceType":"CAPTURE"})", kTxLuaSourceInvalid},
          {R"({"modulation":"lua:badrf"})", kTxLuaRfModulationInvalid},
          {R"({"modulation":"lua:none"})", kTxLuaNotFound},
          {R"({"modulation":"lua:half"})", kTxLuaRateInvalid},
          // Rate 3 from a declared 3.9 Hz, which the IQ floor raises to 100.
          {R"({"modulation":"lua:tiny"})", "",
           [](const TxSetup& s) {
             EXPECT_EQ(s.config.SampleRate, 3);
             EXPECT_EQ(s.config.BandwidthHz, 100);
           }},
          {R"({"modulation":"lua:fsk","lat":-95})", kGeoLatitude},
      },
      [this](std::string_view p) { return Build(p); });

  // Decoded by hand because Build passes the fixture's extensions in every call, and this case
  // needs a null list.
  auto req = Request(R"({"modulation":"lua:fsk"})");
  ASSERT_TRUE(req);
  auto none = buildTransmitterConfig(*req, nullptr);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().code, kTxNoExtensions);
  auto named = Build(R"({"modulation":"lua:nothing here"})");
  ASSERT_FALSE(named);
  // The message quotes the name without its "lua:" prefix; the blank inside the name survives the
  // trimming.
  EXPECT_NE(named.error().message.find("\"nothing here\""), std::string::npos);
}

// The session starts what the setup says, so the setup must say it right:
// the Lua name trimmed as it was looked up, and the source as typed.
TEST_F(TxConfigTest, SetupCarriesTheRequestsKind) {
  struct KindCase {
    const char* patch;
    bool lua;
    const char* name;
    // Held by reference, not copied, so what a row binds here has to outlive the loop.
    const SourceKind& source;
  };
  for (const KindCase& c : {
           KindCase{R"({"modulation":"lua: fsk ","sourceType":"WHITE_NOISE"})", true, "fsk", SourceKind::WHITE_NOISE},
           KindCase{R"({"modulation":"lua:voice","sourceType":"AUDIO_STREAM","fileUrl":"/tmp/a.wav"})", true, "voice",
                    SourceKind::AUDIO_STREAM},
           KindCase{R"({"modulation":"USB","sourceType":"WHITE_NOISE"})", false, "", SourceKind::WHITE_NOISE},
           KindCase{R"({"modulation":"NFM","sourceType":"GNU_RADIO_IQ"})", false, "", SourceKind::GNU_RADIO_IQ},
           KindCase{R"({"modulation":"USB","sourceType":"PIPEWIRE"})", false, "", SourceKind::PIPEWIRE},
       }) {
    SCOPED_TRACE(c.patch);
    auto setup = Build(c.patch);
    ASSERT_TRUE(setup) << setup.error().message;
    EXPECT_EQ(setup->lua.isLua, c.lua);
    // Empty for a built-in mode, so the modulation's own name must not turn up here.
    EXPECT_EQ(setup->lua.name, c.name);
    EXPECT_EQ(setup->config.Source, c.source);
  }
}

TEST(TxRequest, DecodesWithTheRecordCodec) {
  auto r = DecodeJson<TxRequest>(Json::parse(
      R"({"label":null,"callsign":"N0CALL","Callsign":"other","iqPort":7355,"repeat":true,
          "knobs":{"paSoftness":3},"unknown":[1,2]})"));
  ASSERT_TRUE(r) << r.error().message;
  // A null reaches the decoder here, since no merge patch has removed it, and leaves the field
  // empty.
  EXPECT_EQ(r->label, "");
  // Field names are matched by case: "Callsign" is one more unknown key and does not replace the
  // value.
  EXPECT_EQ(r->callsign, "N0CALL");
  EXPECT_EQ(r->iqPort, 7355);
  EXPECT_TRUE(r->repeat);
  // Decoding keeps just the knobs that were sent; the defaults for the others come in when the
  // config is built.
  EXPECT_EQ(r->knobs, (std::map<std::string, float>{{"paSoftness", 3}}));

  struct Bad {
    const char* json;
    const char* key;
  };
  // Values are not converted: text is no number, true is no integer, and 1.5 is refused for an
  // integer field, not cut to 1. For a bad value inside `knobs` the message has to name the inner
  // key, and for a list in its place `knobs` itself.
  for (const Bad& b : {Bad{R"({"iqPort":"7000"})", "iqPort"}, Bad{R"({"sampleRate":1.5})", "sampleRate"},
                       Bad{R"({"micRate":true})", "micRate"}, Bad{R"({"frequencyHz":"14e6"})", "frequencyHz"},
                       Bad{R"({"knobs":{"paSoftness":"x"}})", "paSoftness"}, Bad{R"({"knobs":[]})", "knobs"},
                       Bad{R"({"callsign":5})", "callsign"}}) {
    SCOPED_TRACE(b.json);
    auto bad = DecodeJson<TxRequest>(Json::parse(b.json));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().code, kErrJsonDecode);
    EXPECT_NE(bad.error().message.find(b.key), std::string::npos) << bad.error().message;
  }
}

TEST(LuaModulationName, Table) {
  struct NameCase {
    const char* text;
    const char* name;
    bool lua;
  };
  // Only the name is trimmed, not the whole text, so " lua:fsk" with its leading blank is no Lua
  // modulation. A name that is empty after trimming is none either.
  for (const NameCase& c :
       {NameCase{"lua:fsk", "fsk", true}, NameCase{"lua: fsk\t", "fsk", true}, NameCase{"lua:a b", "a b", true},
        NameCase{"lua:", "", false}, NameCase{"lua:   ", "", false}, NameCase{"LUA:fsk", "", false},
        NameCase{" lua:fsk", "", false}, NameCase{"USB", "", false}}) {
    SCOPED_TRACE(c.text);
    auto r = luaModulationName(c.text);
    EXPECT_EQ(r.name, c.name);
    EXPECT_EQ(r.isLua, c.lua);
  }
}

}  // namespace
}  // namespace tarvo

#include "extensions/host/modulation_def.h"

namespace tarvo {
namespace {

TEST(ModulationViewOf, TakesWhatTheSessionReads) {
  ModulationDef def;
  def.name = "voice";
  def.bandwidthHz = 2400;
  def.sampleRate = 8000;
  def.resampleAudio = false;
  def.outputType = "AUDIO";
  def.rfModulation = "USB";
  InputSpec speech;
  speech.id = "speech";
  speech.type = "AUDIO";
  speech.required = true;
  InputSpec logo;
  logo.id = "logo";
  logo.type = "IMAGE";
  // Two inputs of different types show that the view keeps their order and does not filter for
  // audio.
  def.inputs = {speech, logo};
  ModulationView v = ModulationViewOf(def);
  EXPECT_EQ(v.name, "voice");
  EXPECT_EQ(v.bandwidthHz, 2400);
  EXPECT_EQ(v.sampleRate, 8000);
  EXPECT_FALSE(v.resampleAudio);
  EXPECT_EQ(v.outputType, "AUDIO");
  EXPECT_EQ(v.rfModulation, "USB");
  // An ASSERT, because the lines below index into the list.
  ASSERT_EQ(v.inputs.size(), 2u);
  EXPECT_EQ(v.inputs[0].id, "speech");
  EXPECT_EQ(v.inputs[0].type, "AUDIO");
  EXPECT_TRUE(v.inputs[0].required);
  EXPECT_EQ(v.inputs[1].type, "IMAGE");
}

}  // namespace
}  // namespace tarvo
