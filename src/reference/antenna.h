// Antenna kinds with their typical figures, and AntennaSpec: the antenna a
// station transmits through, with its one builder.
//
//   auto ant = ValidateAntennaSpec(AntennaType::DIPOLE, 10, 90, 0.5, 20, "");
//   float gain = ant->Type.TypicalGainDbi();   // 5.5
//   if (ant->HasNecDeck()) ...                 // the deck is opaque here
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"
#include "reference/text_enum.h"

namespace tarvo {

class AntennaType : public TextEnum<AntennaType> {
 public:
  using TextEnum::TextEnum;

  // Look-ups in AntennaTypeTable; 0 and false for an unknown kind.
  float TypicalGainDbi() const;
  bool IsDirectional() const;
  float TypicalTakeoffAngleDeg() const;

  static const AntennaType DIPOLE;
  static const AntennaType VERTICAL;
  static const AntennaType YAGI_3EL;
  static const AntennaType YAGI_5EL;
  static const AntennaType LOOP;
  static const AntennaType BEVERAGE;
  static const AntennaType LONGWIRE;
  static const AntennaType INVERTED_V;
  static const AntennaType EFHW_32M_49_1;
};

struct AntennaTypeInfo {
  float TypicalGainDbi = 0;
  bool IsDirectional = false;
  float TypicalTakeoffAngleDeg = 0;
};

struct AntennaTypeRow {
  std::string_view name;
  AntennaTypeInfo info;
};

// Keyed table; its row order means nothing (a caller that lists the kinds
// keeps its own order).
std::span<const AntennaTypeRow> AntennaTypeTable();
const AntennaTypeInfo* FindAntennaTypeInfo(std::string_view name);

// A spec from ValidateAntennaSpec has a known kind, four finite numbers
// and non-negative height, feed-line loss and wire length. The azimuth is
// kept unwrapped. The deck is carried as opaque text.
struct AntennaSpec {
  AntennaType Type;
  float HeightMeters = 0;
  float AzimuthDeg = 0;
  float FeedlineLossDb = 0;
  float WireLengthMeters = 0;
  std::string NecDeck;

  // True when the deck holds anything but Unicode white space.
  bool HasNecDeck() const;
  // A copy with the deck replaced, exactly as passed.
  AntennaSpec WithNecDeck(std::string deck) const;

  bool operator==(const AntennaSpec&) const = default;
};

inline constexpr std::string_view kAntennaKind = "antenna.kind";
inline constexpr std::string_view kAntennaHeight = "antenna.height";
inline constexpr std::string_view kAntennaAzimuth = "antenna.azimuth";
inline constexpr std::string_view kAntennaFeedline = "antenna.feedline_loss";
inline constexpr std::string_view kAntennaWireLength = "antenna.wire_length";

// Tests, in order: kind in the table; height finite and >= 0; azimuth
// finite; feed-line loss finite and >= 0; wire length finite and >= 0.
Result<AntennaSpec> ValidateAntennaSpec(const AntennaType& type, float height_meters, float azimuth_deg,
                                        float feedline_loss_db, float wire_length_meters, std::string nec_deck);

}  // namespace tarvo
