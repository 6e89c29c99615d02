// libFuzzer: any text up to the station's deck limit reads as an NEC-2
// deck without a crash. A refusal carries kNecInvalid and a "geom: "
// message; a model that reads holds what the model's constructors promise
// (one to kMaxNecWires wires, each with a radius, a conductivity and a
// length, and the key of its own geometry). Line ends and letter case do
// not matter: the same text with CR LF line ends, or in upper case,
// reads as the same model.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "nec/deck_parser.h"

namespace {

using tarvo::nec::NecDeckResult;

[[noreturn]] void Broken(const char* what, std::string_view deck) {
  std::fprintf(stderr, "fuzz invariant broken: %s\n%.*s\n", what, static_cast<int>(deck.size()), deck.data());
  std::abort();
}

void CheckModel(const NecDeckResult& deck, std::string_view text, bool scaled) {
  const auto& model = deck.model;
  if (model.wires.empty() || model.wires.size() > tarvo::nec::kMaxNecWires) Broken("a wire count out of bounds", text);
  // A scaled wire may be shorter than a GW card may give, never empty.
  const double shortest = scaled ? 0 : tarvo::nec::kMinWireLengthMeters;
  for (const auto& w : model.wires) {
    const bool finite_ends = std::isfinite(w.end1.x) && std::isfinite(w.end1.y) && std::isfinite(w.end1.z) &&
                             std::isfinite(w.end2.x) && std::isfinite(w.end2.y) && std::isfinite(w.end2.z);
    if (!(w.radius > 0) || !std::isfinite(w.radius) || !finite_ends || w.segments < 0 || !(w.conductivity > 0) ||
        !(w.Length() > 0) || !(w.Length() >= shortest)) {
      Broken("a wire its constructor would refuse", text);
    }
  }
  if (model.geometryKey != tarvo::nec::BuildGeometryKey(model)) Broken("a key of another geometry", text);
  if (model.name != "deck") Broken("the model lost its name", text);
}

bool SameNumber(double a, double b) { return a == b || (a != a && b != b); }

// The same reading: both refused, or the same model and frequency.
void CheckSame(const tarvo::Result<NecDeckResult>& a, const tarvo::Result<NecDeckResult>& b, const char* what,
               std::string_view text) {
  if (a.has_value() != b.has_value()) Broken(what, text);
  if (a && (!(a->model == b->model) || !SameNumber(a->frequencyMHz, b->frequencyMHz))) Broken(what, text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > tarvo::nec::kMaxNecDeckBytes) return 0;  // refused before reading
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto deck = tarvo::nec::ParseNecDeck(text, "deck");
  if (!deck) {
    if (deck.error().code != tarvo::nec::kNecInvalid) Broken("a refusal of another code", text);
    if (!deck.error().message.starts_with("geom: ")) Broken("a refusal without the geom: prefix", text);
  }

  std::string crlf, upper;
  for (char c : text) {
    if (c == '\n') crlf += '\r';
    crlf += c;
    upper += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  if (deck) CheckModel(*deck, text, upper.find("GS") != std::string::npos);
  if (crlf.size() <= tarvo::nec::kMaxNecDeckBytes)
    CheckSame(deck, tarvo::nec::ParseNecDeck(crlf, "deck"), "CR LF line ends read otherwise", text);
  CheckSame(deck, tarvo::nec::ParseNecDeck(upper, "deck"), "upper case reads otherwise", text);
  return 0;
}
