// Antenna-kind table and antenna builder.
#include "reference/antenna.h"

#include <array>

#include "base/number.h"
#include "base/text.h"
#include "reference/table_lookup.h"

namespace tarvo {
namespace {

constexpr std::array<AntennaTypeRow, 9> kRows{{
    {"DIPOLE", {5.5f, false, 30}},
    {"VERTICAL", {1.76f, false, 18}},
    {"YAGI_3EL", {7.5f, true, 14}},
    {"YAGI_5EL", {10.2f, true, 10}},
    {"LOOP", {1.5f, false, 55}},
    {"BEVERAGE", {8.0f, true, 8}},
    {"LONGWIRE", {4.0f, true, 20}},
    {"INVERTED_V", {1.8f, false, 40}},
    {"EFHW_32M_49_1", {2.1f, false, 28}},
}};

const AntennaTypeInfo& InfoOf(std::string_view name) {
  return reference_detail::RowInfoOrZero(std::span<const AntennaTypeRow>(kRows), name);
}

}  // namespace

const AntennaType AntennaType::DIPOLE{"DIPOLE"};
const AntennaType AntennaType::VERTICAL{"VERTICAL"};
const AntennaType AntennaType::YAGI_3EL{"YAGI_3EL"};
const AntennaType AntennaType::YAGI_5EL{"YAGI_5EL"};
const AntennaType AntennaType::LOOP{"LOOP"};
const AntennaType AntennaType::BEVERAGE{"BEVERAGE"};
const AntennaType AntennaType::LONGWIRE{"LONGWIRE"};
const AntennaType AntennaType::INVERTED_V{"INVERTED_V"};
const AntennaType AntennaType::EFHW_32M_49_1{"EFHW_32M_49_1"};

float AntennaType::TypicalGainDbi() const { return InfoOf(Text()).TypicalGainDbi; }
bool AntennaType::IsDirectional() const { return InfoOf(Text()).IsDirectional; }
float AntennaType::TypicalTakeoffAngleDeg() const { return InfoOf(Text()).TypicalTakeoffAngleDeg; }

std::span<const AntennaTypeRow> AntennaTypeTable() { return kRows; }

const AntennaTypeInfo* FindAntennaTypeInfo(std::string_view name) {
  return reference_detail::FindRowInfo(std::span<const AntennaTypeRow>(kRows), name);
}

bool AntennaSpec::HasNecDeck() const { return !TrimSpace(NecDeck).empty(); }

AntennaSpec AntennaSpec::WithNecDeck(std::string deck) const {
  AntennaSpec copy = *this;
  copy.NecDeck = std::move(deck);
  return copy;
}

Result<AntennaSpec> ValidateAntennaSpec(const AntennaType& type, float height_meters, float azimuth_deg,
                                        float feedline_loss_db, float wire_length_meters, std::string nec_deck) {
  if (!FindAntennaTypeInfo(type.Text())) return Fail(kAntennaKind, "unknown antenna kind");
  if (!IsFiniteNonNegative(height_meters))
    return Fail(kAntennaHeight, "antenna height must be a finite number of metres, 0 or more");
  if (!IsFinite(azimuth_deg)) return Fail(kAntennaAzimuth, "antenna azimuth must be a finite number");
  if (!IsFiniteNonNegative(feedline_loss_db))
    return Fail(kAntennaFeedline, "feed-line loss must be a finite number of dB, 0 or more");
  if (!IsFiniteNonNegative(wire_length_meters))
    return Fail(kAntennaWireLength, "wire length must be a finite number of metres, 0 or more");
  return AntennaSpec{type, height_meters, azimuth_deg, feedline_loss_db, wire_length_meters, std::move(nec_deck)};
}

}  // namespace tarvo
