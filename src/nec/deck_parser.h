// Reading an NEC-2 card deck into a wire model.
//
//   auto deck = ParseNecDeck("GW 1 21 0 0 0 0 0 10 0.001\nGE 1\nFR 0 1 0 0 14.2\nEN\n", "deck");
//   if (!deck) return deck.error();   // code kNecInvalid, message "geom: ..."
//   deck->model.wires.size();         // 1
//   deck->frequencyMHz;               // 14.2
//
// Understood cards: GW (straight wire), GS (scale), GE, GN (ground), EX
// (one voltage source), FR (frequency), LD type 5 (wire conductivity);
// CM, CE, RP, PQ, PT and XQ are skipped; EN ends the deck; any other card
// is refused. Lines end at line feeds; fields are separated by commas,
// spaces, tabs and carriage returns, runs of them counting as one. Card
// names and numbers are case-insensitive, and Fortran "D" exponents read
// as "E". At most kMaxNecWires wires.
//
// A pure function: any number of calls may run at once.
#pragma once

#include <cstddef>
#include <string_view>

#include "base/error.h"
#include "nec/antenna_model.h"

namespace tarvo::nec {

inline constexpr std::size_t kMaxNecWires = 600;

// The largest deck the station takes, as a file or as a request's text.
inline constexpr std::size_t kMaxNecDeckBytes = 262144;

// The model (named `name`) and the deck's frequency, or one error with
// code kNecInvalid whose message begins "geom: ".
Result<NecDeckResult> ParseNecDeck(std::string_view text, std::string_view name);

}  // namespace tarvo::nec
