/*
 * Checks the tagged form of a transmitter configuration in both directions: a u8 field count, then
 * fields of tag, length and value. The helpers build these bytes through Wire, independently of
 * the writer; RequiredFields supplies tags 1 to 13. The count byte is written separately and has
 * to match the fields that follow, unless a test wants an error. Read then decodes the bytes, and
 * tests compare fields, rewritten bytes, or error code and message.
 */
#include "protocol/tx_config_codec.h"

#include <gtest/gtest.h>

#include "protocol/sample_records.h"
#include "protocol/wire_bytes.h"

namespace tarvo {
namespace {

using testing_support::DecodeWith;
using testing_support::Wire;

// One tagged field: u8 tag, i32 length, value bytes.
void Field(Wire& w, uint8_t tag, const Bytes& value) { w.u8(tag).i32(int32_t(value.size())).raw(value); }
// The text gets no count of its own, unlike Wire::text; the field length is the only one.
void Field(Wire& w, uint8_t tag, std::string_view text) { Field(w, tag, Bytes(text.begin(), text.end())); }
void FieldF(Wire& w, uint8_t tag, float v) { Field(w, tag, Wire().f32(v).bytes()); }

Bytes AntennaValue() {
  std::string deck = "CM test\nEN\n";
  // Two counts lie inside the value, on top of the field's own length: a u16 before the name and
  // an i32 before the 11 bytes of the deck.
  return Wire().text("DIPOLE").f32(10.5f).f32(45.0f).f32(1.25f).f32(20.0f).i32(int32_t(deck.size())).raw(deck).bytes();
}

// Tags 1..13 of the sample configuration, written by hand.
void RequiredFields(Wire& w, float frequency = 7'100'000.0f) {
  // This field is 11 bytes long, and the test of unknown tags slices it off by that number, so a
  // name of another length needs a change there too.
  Field(w, 1, "N0CALL");
  Field(w, 2, Wire().f64(51.5).f64(-0.125).f64(35.25).bytes());
  Field(w, 3, AntennaValue());
  Field(w, 4, "USB");
  FieldF(w, 5, frequency);
  FieldF(w, 6, 100.0f);
  Field(w, 7, "AUDIO_STREAM");
  Field(w, 8, Wire().i32(48'000).bytes());
  FieldF(w, 9, 0.75f);
  FieldF(w, 10, 2'700.0f);
  FieldF(w, 11, 300.0f);
  FieldF(w, 12, 0.0f);
  FieldF(w, 13, 0.5f);
}

Result<TransmitterConfig> Read(const Bytes& b) { return DecodeWith(b, ReadTransmitterConfig); }

TEST(TransmitterConfigCodec, WritesAllTwentyEightTagsInOrder) {
  TransmitterConfig cfg = testing_support::SampleConfig();
  Wire want;
  want.u8(28);
  RequiredFields(want);
  KnobValues knobs = cfg.KnobFigures();
  // The knobs array is in tag order: tag 14 is index 0 and tag 28 is index 14.
  for (int tag = 14; tag <= 28; ++tag) FieldF(want, uint8_t(tag), knobs[std::size_t(tag - 14)]);

  Bytes got;
  VectorSink sink(got);
  StreamWriter w(sink);
  WriteTransmitterConfig(w, cfg);
  ASSERT_FALSE(w.Err());
  EXPECT_EQ(got, want.bytes());

  // Reads the handwritten bytes, not the writer's output, so a mistake made alike in writer and
  // reader cannot cancel out.
  auto back = Read(want.bytes());
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, cfg);
}

TEST(TransmitterConfigCodec, KnobsLeftOutTakeTheirDefaults) {
  Wire w;
  w.u8(13);
  RequiredFields(w);
  auto back = Read(w.bytes());
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(back->KnobFigures(), DefaultKnobValues());
  // The comparison above would follow any change to the default table; these literal numbers would
  // not.
  EXPECT_FLOAT_EQ(back->PaHeadroomDb, 12.0f);
  EXPECT_FLOAT_EQ(back->AmModulationIndex, 0.85f);
  EXPECT_FLOAT_EQ(back->CwKeyRiseMs, 5.0f);
}

// Each knob tag reaches its own named field, and goes out under its own
// tag again: every value differs, so a swapped pair shows.
TEST(TransmitterConfigCodec, EveryKnobTagIsItsNamedField) {
  struct Knob {
    uint8_t tag;
    float value;
    float TransmitterConfig::*field;
  } knobs[] = {
      {14, 1.0f, &TransmitterConfig::FinalDriveDb},
      {15, 2.0f, &TransmitterConfig::PaHeadroomDb},
      {16, 3.0f, &TransmitterConfig::AudioCompressionDb},
      {17, 4.0f, &TransmitterConfig::PaSoftness},
      {18, 5.0f, &TransmitterConfig::PaAmPmDeg},
      {19, 6.0f, &TransmitterConfig::CarrierLeakDb},
      {20, 7.0f, &TransmitterConfig::OppositeSidebandSuppressionDb},
      {21, 8.0f, &TransmitterConfig::FrequencyOffsetHz},
      {22, 9.0f, &TransmitterConfig::MainsHumDb},
      {23, 10.0f, &TransmitterConfig::MainsHumHz},
      {24, 1.1f, &TransmitterConfig::AmModulationIndex},
      {25, 12.0f, &TransmitterConfig::PaSupplySagDb},
      {26, 13.0f, &TransmitterConfig::TxNoiseFloorDb},
      {27, 14.0f, &TransmitterConfig::OscillatorPhaseNoiseDb},
      {28, 15.0f, &TransmitterConfig::CwKeyRiseMs},
  };
  Wire w;
  w.u8(28);
  RequiredFields(w);
  for (const Knob& k : knobs) FieldF(w, k.tag, k.value);
  auto back = Read(w.bytes());
  ASSERT_TRUE(back) << back.error().message;
  for (const Knob& k : knobs) EXPECT_EQ((*back).*k.field, k.value) << "tag " << int(k.tag);

  Bytes again;
  VectorSink sink(again);
  StreamWriter sw(sink);
  WriteTransmitterConfig(sw, *back);
  ASSERT_FALSE(sw.Err());
  EXPECT_EQ(again, w.bytes());
}

TEST(TransmitterConfigCodec, UnknownTagsAreSkippedAndRepeatsReplace) {
  Wire w;
  // Repeated and unknown fields count too: tag 1, tags 99 and 0, the twelve tags 2 to 13, then 5
  // and 9 again make 1 + 2 + 12 + 2 = 17.
  w.u8(17);
  Field(w, 1, "N0CALL");
  Field(w, 99, Bytes(10, 0xEE));
  Field(w, 0, Bytes(3, 0xEE));
  Wire rest;
  RequiredFields(rest, 1'000'000.0f);
  // tags 2..13 follow tag 1 in RequiredFields; drop its tag 1 field (1 + 4 + 6 bytes)
  w.raw(Bytes(rest.bytes().begin() + 11, rest.bytes().end()));
  FieldF(w, 5, 14'200'000.0f);                        // the second value wins
  Field(w, 9, Wire().f32(0.5f).f32(123.0f).bytes());  // 8 bytes: the first four count
  auto back = Read(w.bytes());
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_FLOAT_EQ(back->FrequencyHz, 14'200'000.0f);
  EXPECT_FLOAT_EQ(back->Gain, 0.5f);
  EXPECT_EQ(back->Name, "N0CALL");
}

TEST(TransmitterConfigCodec, Failures) {
  struct Case {
    const char* name;
    Bytes bytes;
    std::string code;
    std::string in_message;
  };
  // `count` covers the 13 required fields plus those `extra` adds, hence the 14 in the cases. As a
  // later field replaces an earlier one, the extra bad value displaces a good one and is the only
  // thing wrong.
  auto with = [](int count, auto extra) {
    Wire w;
    w.u8(uint8_t(count));
    RequiredFields(w);
    extra(w);
    return w.bytes();
  };
  auto only = [](auto fields) {
    Wire w;
    fields(w);
    return w.bytes();
  };
  Case cases[] = {
      {"count 0", Bytes{0}, std::string(kConfigMissingFields), "1, 2, 3"},
      {"tag 13 missing", only([](Wire& w) {
         Wire all;
         RequiredFields(all);
         // The last field, tag 13, takes 1 + 4 + 4 = 9 bytes. The count drops to 12 with it, so
         // the reader meets a missing field and not an input cut short.
         w.u8(12).raw(Bytes(all.bytes().begin(), all.bytes().end() - 9));
       }),
       std::string(kConfigMissingFields), "13"},
      {"short float value",
       with(14,
            [](Wire& w) {
              // The field itself is complete, but its length of two ends the value before the four
              // bytes a float needs.
              Field(w, 9, Bytes{0x3F, 0x80});
            }),
       std::string(kUnexpectedEnd), ""},
      {"mode of 65 bytes", with(14, [](Wire& w) { Field(w, 4, std::string(65, 'U')); }),
       std::string(kConfigTextTooLong), "modulation"},
      {"lower-case mode", with(14, [](Wire& w) { Field(w, 4, "usb"); }), std::string(kConfigUnknownValue), "usb"},
      {"mode not UTF-8", with(14, [](Wire& w) { Field(w, 4, "\xFF"); }), std::string(kConfigTextNotUtf8), "modulation"},
      {"unknown source", with(14, [](Wire& w) { Field(w, 7, "RADIO"); }), std::string(kConfigUnknownValue), "RADIO"},
      {"name of 65 bytes", with(14, [](Wire& w) { Field(w, 1, std::string(65, 'n')); }),
       std::string(kConfigTextTooLong), ""},
      {"name not UTF-8", with(14, [](Wire& w) { Field(w, 1, "N\xC3"); }), std::string(kConfigTextNotUtf8), ""},
      {"one value too long", only([](Wire& w) { w.u8(1).u8(99).i32(263'169); }), std::string(kConfigValueTooLong),
       "263169"},
      {"negative length", only([](Wire& w) { w.u8(1).u8(99).i32(-1); }), std::string(kConfigValueTooLong), "-1"},
      {"lengths add up past the limit", only([](Wire& w) {
         // The limit of 263168 bytes holds for the sum of the value lengths, skipped tags
         // included: 263000 + 168 just reaches it.
         w.u8(3);
         Field(w, 99, Bytes(263'000, 0));
         Field(w, 98, Bytes(168, 0));  // exactly at the limit: still fine
         // No value byte follows, so the reader has to refuse on the length alone, before it tries
         // to read the value.
         w.u8(97).i32(1);              // one byte more: over it, at tag 97
       }),
       std::string(kConfigValueTooLong), "tag 97"},
      {"bad location value", with(14, [](Wire& w) { Field(w, 2, Wire().f64(95).f64(0).f64(0).bytes()); }),
       std::string(kGeoLatitude), "location"},
      {"frequency 0 fails validation", with(14, [](Wire& w) { FieldF(w, 5, 0.0f); }),
       std::string(kTxConfigFrequencyInvalid), "transmitter configuration"},
      {"value cut off", only([](Wire& w) { w.u8(1).u8(1).i32(6).raw("N0C"); }), std::string(kUnexpectedEnd), ""},
  };
  for (const auto& c : cases) {
    auto got = Read(c.bytes);
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().code, c.code) << c.name << ": " << got.error().message;
    // An empty in_message is found at position 0 of any string, so those cases check only the
    // code.
    EXPECT_NE(got.error().message.find(c.in_message), std::string::npos) << c.name << ": " << got.error().message;
  }
}

TEST(TaggedFields, HandWrittenVectors) {
  Bytes got;
  VectorSink sink(got);
  StreamWriter w(sink);
  WriteTaggedFloat32(w, 5, 7'100'000.0f);
  // 0x100000002 does not fit in 32 bits; the value written is 2, and the field length stays 4.
  WriteTaggedInt32(w, 8, 0x1'0000'0002);  // low 32 bits
  WriteTaggedString(w, 4, "USB");
  EXPECT_EQ(got, testing_support::Hex("05 00000004 4AD8ACC0  08 00000004 00000002  04 00000003 555342"));
}

}  // namespace
}  // namespace tarvo
