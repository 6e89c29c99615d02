// The NEC-2 card deck parser: one pass over the lines, the wire list kept
// with each wire's tag, then the ground and feed point settled at the end.
#include "nec/deck_parser.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace tarvo::nec {
namespace {

constexpr std::string_view kPrefix = "geom: ";

std::unexpected<Error> DeckError(std::string_view message) {
  std::string text(kPrefix);
  text += message;
  return Fail(kNecInvalid, text);
}

std::unexpected<Error> DeckError(std::string_view message, std::string_view detail) {
  std::string text(kPrefix);
  text += message;
  text += detail;
  return Fail(kNecInvalid, text);
}

bool IsFieldSeparator(char c) { return c == ',' || c == ' ' || c == '\t' || c == '\r'; }

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Appends the fields of a line, split at runs of separators.
void SplitFields(std::string_view line, std::vector<std::string_view>& out) {
  std::size_t i = 0;
  const std::size_t n = line.size();
  while (i < n) {
    while (i < n && IsFieldSeparator(line[i])) ++i;
    if (i == n) break;
    std::size_t start = i;
    while (i < n && !IsFieldSeparator(line[i])) ++i;
    out.push_back(line.substr(start, i - start));
  }
}

struct TaggedWire {
  NecWire wire;
  int64_t tag;
  int64_t segments;
  std::size_t first_factor;  // the GS factors from this index on scale the wire
};

// Multiplies each of v[0..n) by f[0], then f[1], ... in turn: the very
// products GS cards applied one by one would give, bit for bit. Values are
// taken a block at a time and kept in registers across all factors, since
// a worst-case deck holds some 40,000 GS cards for its 600 wires.
[[gnu::always_inline]] inline void ScaleBlocks(double* v, std::size_t n, const double* f, std::size_t nf) {
  constexpr std::size_t kBlock = 32;
  for (std::size_t base = 0; base < n; base += kBlock) {
    double block[kBlock] = {};
    const std::size_t m = std::min(kBlock, n - base);
    std::copy_n(v + base, m, block);
    for (std::size_t k = 0; k < nf; ++k) {
      const double factor = f[k];
      for (std::size_t j = 0; j < kBlock; ++j) block[j] *= factor;
    }
    std::copy_n(block, m, v + base);
  }
}

// The same compiled for AVX2, chosen at run time (not through an ifunc,
// which the sanitizers' start-up cannot run).
[[gnu::target("avx2")]] void ScaleBlocksAvx2(double* v, std::size_t n, const double* f, std::size_t nf) {
  ScaleBlocks(v, n, f, nf);
}

void ScaleInTurn(double* v, std::size_t n, const double* f, std::size_t nf) {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) {
    ScaleBlocksAvx2(v, n, f, nf);
  } else {
    ScaleBlocks(v, n, f, nf);
  }
}

class DeckReader {
 public:
  explicit DeckReader(std::string_view name) : name_(name) {}

  Result<NecDeckResult> Read(std::string_view text);

 private:
  Status Card(std::string_view card);
  Status Wire();
  Status Scale();
  Status Ground();
  Status Excitation();
  Status Frequency();
  Status Load();
  Result<Vec3> LocateFeedPoint() const;
  Status ApplyScaling();

  // A number as NEC-2 writes it: upper-cased, "D" exponents as "E", then
  // sign, digits, fraction and exponent; the whole field must be used.
  bool ParseNumber(std::string_view field, double& out);
  Result<int64_t> IntField(std::size_t index, int64_t fallback);
  Result<double> FloatField(std::size_t index);

  std::string_view name_;
  std::vector<std::string_view> fields_;
  std::string scratch_;
  std::vector<TaggedWire> wires_;
  std::vector<double> factors_;  // GS factors in deck order, applied at the end
  int64_t feed_tag_ = -1;        // -1: no EX card gave a tag
  int64_t feed_segment_ = 1;
  double frequency_mhz_ = 0;
  NecGround ground_ = FreeSpaceGround();
  bool ground_plane_ = false;
  bool ground_card_seen_ = false;
};

bool DeckReader::ParseNumber(std::string_view field, double& out) {
  scratch_.assign(field);
  for (char& c : scratch_) {
    c = Upper(c);
    if (c == 'D') c = 'E';
  }
  const char* first = scratch_.data();
  const char* last = first + scratch_.size();
  bool negative = false;
  if (first != last && (*first == '+' || *first == '-')) {
    negative = *first == '-';
    ++first;
  }
  // from_chars takes no sign of its own here and no hex; INF and NAN
  // parse and are refused by the finite test.
  if (first == last || *first == '+' || *first == '-') return false;
  double v = 0;
  auto [end, ec] = std::from_chars(first, last, v, std::chars_format::general);
  if (ec != std::errc() || end != last || !std::isfinite(v)) return false;
  out = negative ? -v : v;
  return true;
}

Result<int64_t> DeckReader::IntField(std::size_t index, int64_t fallback) {
  if (index >= fields_.size()) return fallback;
  double v = 0;
  if (!ParseNumber(fields_[index], v) || v != std::trunc(v) || v < -2147483648.0 || v > 2147483647.0) {
    return DeckError("not a whole number in the 32-bit range: ", fields_[index]);
  }
  return static_cast<int64_t>(v);
}

Result<double> DeckReader::FloatField(std::size_t index) {
  if (index >= fields_.size()) return 0.0;
  double v = 0;
  if (!ParseNumber(fields_[index], v)) return DeckError("not a finite number: ", fields_[index]);
  return v;
}

// Reads one field into `var` or returns the failure from the enclosing handler.
#define NEC_READ(var, expr)                                    \
  auto var##_read = (expr);                                    \
  if (!var##_read) return Fail(std::move(var##_read.error())); \
  auto var = *var##_read

Status DeckReader::Wire() {
  NEC_READ(tag, IntField(1, 0));
  NEC_READ(segments, IntField(2, 0));
  NEC_READ(radius, FloatField(9));
  if (segments <= 0 || radius <= 0) {
    return DeckError("GW needs a segment count and a radius greater than 0");
  }
  double c[6];
  for (std::size_t i = 0; i < 6; ++i) {
    NEC_READ(v, FloatField(3 + i));
    c[i] = v;
  }
  auto wire = NewNecWire({c[0], c[1], c[2]}, {c[3], c[4], c[5]}, radius, segments, kPerfectConductor);
  if (!wire) return DeckError("GW wire refused: ", wire.error().message);
  if (wires_.size() == kMaxNecWires) return DeckError("more than 600 wires (GW cards)");
  wires_.push_back({*wire, tag, segments, factors_.size()});
  return {};
}

Status DeckReader::Scale() {
  NEC_READ(factor, FloatField(fields_.size() >= 4 ? 3 : 1));
  if (factor <= 0) return DeckError("GS scale factor must be greater than 0");
  // Nothing else reads a wire's size before the deck ends, so the scaling
  // of the wires read so far waits until then.
  factors_.push_back(factor);
  return {};
}

// Scales the wires by the GS factors that follow them. A scaled wire may
// be shorter than a GW card may give, but extreme factors can also
// underflow it to a point or a radius of 0, or overflow its ends past
// every finite number: such a wire has no shape to model, and the deck is
// refused. (Finite ends far enough apart give an infinite length, as a GW
// card's own ends may.)
Status DeckReader::ApplyScaling() {
  std::vector<double> values;
  for (std::size_t i = 0; i < wires_.size();) {
    // Wires read between the same two GS cards get the same factors.
    const std::size_t first = wires_[i].first_factor;
    std::size_t end = i;
    while (end < wires_.size() && wires_[end].first_factor == first) ++end;
    if (first < factors_.size()) {
      values.clear();
      for (std::size_t w = i; w < end; ++w) {
        const NecWire& x = wires_[w].wire;
        values.insert(values.end(), {x.end1.x, x.end1.y, x.end1.z, x.end2.x, x.end2.y, x.end2.z, x.radius});
      }
      ScaleInTurn(values.data(), values.size(), factors_.data() + first, factors_.size() - first);
      const double* v = values.data();
      for (std::size_t w = i; w < end; ++w, v += 7) {
        NecWire& x = wires_[w].wire;
        x.end1 = {v[0], v[1], v[2]};
        x.end2 = {v[3], v[4], v[5]};
        x.radius = v[6];
        const bool finite = std::all_of(v, v + 7, [](double d) { return std::isfinite(d); });
        if (!finite || !(x.radius > 0) || !(x.Length() > 0)) {
          return DeckError("GS scaling leaves GW wire " + std::to_string(w + 1),
                           " with no finite length or radius greater than 0");
        }
      }
    }
    i = end;
  }
  return {};
}

Status DeckReader::Ground() {
  NEC_READ(type, IntField(1, 0));
  switch (type) {
    case -1:
      ground_ = FreeSpaceGround();
      break;
    case 1: {
      NEC_READ(radials, IntField(2, 0));
      if (radials != 0) return DeckError("GN 1 with radial wires is not supported");
      ground_ = PerfectGround();
      break;
    }
    case 0: {
      for (std::size_t i = 7; i < fields_.size(); ++i) {
        NEC_READ(extra, FloatField(i));
        if (extra != 0) return DeckError("GN 0 supports no second medium or radials (fields 7 on must be 0)");
      }
      NEC_READ(permittivity, FloatField(5));
      NEC_READ(conductivity, FloatField(6));
      if (!(permittivity >= 1) || !(conductivity >= 0)) {
        return DeckError("GN 0 needs a relative permittivity of at least 1 and a conductivity of at least 0");
      }
      auto g = NewFiniteGround(conductivity, permittivity);
      if (!g) return DeckError("GN ground refused: ", g.error().message);
      ground_ = std::move(*g);
      break;
    }
    case 2:
      return DeckError("GN 2 (Sommerfeld ground) is not supported");
    default:
      return DeckError("GN ground type must be -1, 0 or 1");
  }
  ground_card_seen_ = true;
  return {};
}

Status DeckReader::Excitation() {
  NEC_READ(type, IntField(1, 0));
  if (type != 0 || feed_tag_ != -1) {
    return DeckError("only one EX card of type 0 (voltage source) with a tag is supported");
  }
  NEC_READ(tag, IntField(2, -1));
  NEC_READ(segment, IntField(3, 1));
  feed_tag_ = tag;
  feed_segment_ = segment;
  return {};
}

Status DeckReader::Frequency() {
  NEC_READ(mhz, FloatField(5));
  if (mhz > 0) frequency_mhz_ = mhz;
  return {};
}

Status DeckReader::Load() {
  NEC_READ(type, IntField(1, 0));
  int64_t first = 0;
  int64_t last = 0;
  if (type == 5) {
    NEC_READ(f, IntField(3, 0));
    NEC_READ(l, IntField(4, 0));
    first = f;
    last = l;
  }
  if (type != 5 || first != 0 || last != 0) {
    return DeckError("only LD 5 (wire conductivity) over whole wires is supported");
  }
  NEC_READ(tag, IntField(2, 0));
  NEC_READ(conductivity, FloatField(5));
  if (conductivity <= 0) return DeckError("LD conductivity must be greater than 0");
  bool any = false;
  for (TaggedWire& w : wires_) {
    if (tag != 0 && w.tag != tag) continue;
    if (w.wire.conductivity != kPerfectConductor) {
      return DeckError("LD gives a wire its conductivity a second time");
    }
    w.wire.conductivity = conductivity;
    any = true;
  }
  if (!any) return DeckError("LD tag matches no wire read so far");
  return {};
}

#undef NEC_READ

Status DeckReader::Card(std::string_view card) {
  if (card == "GW") return Wire();
  if (card == "GS") return Scale();
  if (card == "GE") {
    auto flag = IntField(1, 0);
    if (!flag) return Fail(std::move(flag.error()));
    ground_plane_ = *flag != 0;
    return {};
  }
  if (card == "GN") return Ground();
  if (card == "EX") return Excitation();
  if (card == "FR") return Frequency();
  if (card == "LD") return Load();
  return DeckError("card not supported: ", card);
}

Result<Vec3> DeckReader::LocateFeedPoint() const {
  int64_t base = 0;
  for (const TaggedWire& w : wires_) {
    if (feed_tag_ != 0 && feed_tag_ != w.tag) continue;
    int64_t local = feed_segment_ - base;
    if (local <= w.segments) {
      if (local <= 0) return DeckError("EX feed segment must be 1 or more");
      return w.wire.SegmentMidpoint(local);
    }
    base += w.segments;
  }
  if (feed_tag_ == -1) return wires_.front().wire.Midpoint();
  return DeckError("EX names no segment of the deck's wires");
}

Result<NecDeckResult> DeckReader::Read(std::string_view text) {
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) nl = text.size();
    std::string_view line = text.substr(pos, nl - pos);
    pos = nl + 1;

    std::size_t start = 0;
    while (start < line.size() && IsFieldSeparator(line[start])) ++start;
    if (start == line.size()) continue;
    std::size_t stop = start;
    while (stop < line.size() && !IsFieldSeparator(line[stop])) ++stop;
    std::string_view first = line.substr(start, stop - start);
    char card_buf[2] = {Upper(first[0]), first.size() > 1 ? Upper(first[1]) : '\0'};
    if (first.size() < 2) return DeckError("card not supported: ", std::string_view(card_buf, 1));
    std::string_view card(card_buf, 2);

    if (card == "CM" || card == "CE" || card == "RP" || card == "PQ" || card == "PT" || card == "XQ") {
      continue;
    }
    if (card == "EN") break;
    fields_.clear();
    fields_.push_back(first);
    SplitFields(line.substr(stop), fields_);
    if (auto st = Card(card); !st) return Fail(std::move(st.error()));
  }

  if (wires_.empty()) return DeckError("the deck has no wires (GW cards)");
  if (auto st = ApplyScaling(); !st) return Fail(std::move(st.error()));
  const NecGround& ground = ground_plane_ && !ground_card_seen_ ? AverageGround() : ground_;
  auto feed = LocateFeedPoint();
  if (!feed) return Fail(std::move(feed.error()));
  std::vector<NecWire> wires;
  wires.reserve(wires_.size());
  for (const TaggedWire& w : wires_) wires.push_back(w.wire);
  auto model = NewAntennaModel(std::string(name_), wires, *feed, ground, {});
  if (!model) return DeckError(model.error().message);
  return NecDeckResult{std::move(*model), frequency_mhz_};
}

}  // namespace

Result<NecDeckResult> ParseNecDeck(std::string_view text, std::string_view name) { return DeckReader(name).Read(text); }

}  // namespace tarvo::nec
