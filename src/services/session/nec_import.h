// Importing an NEC-2 antenna deck file into the three-figure summary the
// transmit form shows. The deck text itself travels later in a request's
// necDeck and is parsed again at the start.
//
//   auto summary = ImportNecDeck("/home/me/antennas/yagi.nec");
//   summary->wires;          // 3
//   summary->ground;         // "AVERAGE", "PERFECT", "FINITE:...", "FREE_SPACE"
#pragma once

#include <cstdint>
#include <string>
#include <tuple>
#include <utility>

#include "base/error.h"

namespace tarvo {

struct NecSummary {
  int64_t wires = 0;
  double frequencyMHz = 0;  // 0 when the deck sets none
  std::string ground;

  static auto JsonFields() {
    return std::tuple{std::pair{"wires", &NecSummary::wires}, std::pair{"frequencyMHz", &NecSummary::frequencyMHz},
                      std::pair{"ground", &NecSummary::ground}};
  }
  bool operator==(const NecSummary&) const = default;
};

// Reads the file (a file over nec::kMaxNecDeckBytes is refused having read
// at most one byte past the limit: regular files by their size, before any
// byte is read) and parses it as the deck "deck". Errors: the system's
// for opening or reading (code io), or the parser's (code nec.invalid).
Result<NecSummary> ImportNecDeck(const std::string& path);

}  // namespace tarvo
