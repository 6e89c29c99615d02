// libFuzzer: the page's call bodies through the binding table's argument
// decoder. The input is a POST /kit/call body ({"id", "method", "args"}),
// read the way the kit reads it; the table binds one method per kind of
// parameter the codec decodes (numbers at their range edges, text, lists,
// maps, optionals, records with either key rule, raw JSON).
//
// A call either runs or is refused as an unknown method, a wrong argument
// count or an undecodable argument; nothing the decoder does may surface
// as a throw. Every method answers its decoded arguments encoded again,
// and that answer, sent back as the page would send it, must decode to
// an equal answer.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/record_codec.h"
#include "kit/bindings.h"

namespace {

using tarvo::Json;
using tarvo::kit::BindingTable;
using tarvo::kit::MethodSpec;

struct FileItem {
  std::string path;
  std::int64_t size = 0;
  static auto JsonFields() {
    return std::tuple{std::pair{"path", &FileItem::path}, std::pair{"size", &FileItem::size}};
  }
};

struct Folded {  // the default key rule: exact first, then any case
  std::string name;
  std::int64_t port = 0;
  std::vector<float> gains;
  std::vector<FileItem> items;
  std::optional<bool> flag;
  static auto JsonFields() {
    return std::tuple{std::pair{"name", &Folded::name}, std::pair{"port", &Folded::port},
                      std::pair{"gains", &Folded::gains}, std::pair{"items", &Folded::items},
                      std::pair{"flag", &Folded::flag}};
  }
};

struct Exact {
  std::string exact;
  double level = 0;
  static constexpr tarvo::JsonKeys kJsonKeys = tarvo::JsonKeys::Exact;
  static auto JsonFields() { return std::tuple{std::pair{"exact", &Exact::exact}, std::pair{"level", &Exact::level}}; }
};

[[noreturn]] void Broken(const char* what, const std::string& detail) {
  std::fprintf(stderr, "fuzz invariant broken: %s: %s\n", what, detail.c_str());
  std::abort();
}

template <typename... A>
void Bind(BindingTable& table, const MethodSpec& spec) {
  auto st = table.BindFunction<Json, A...>(spec, [](A... a) {
    Json out = Json::array();
    (out.push_back(tarvo::EncodeJson(a)), ...);
    return out;
  });
  if (!st) Broken("bind", st.error().message);
}

const BindingTable& Table() {
  static const BindingTable table = [] {
    BindingTable t;
    Bind<bool, std::int64_t, double>(t, {1, "Fuzz", "Scalars", 3});
    Bind<std::string, float, std::int32_t>(t, {2, "Fuzz", "Narrow", 3});
    Bind<std::vector<std::string>, std::vector<float>>(t, {3, "Fuzz", "Lists", 2});
    Bind<std::optional<std::int64_t>, std::map<std::string, double>>(t, {4, "Fuzz", "OptionalAndMap", 2});
    Bind<Folded>(t, {5, "Fuzz", "Record", 1});
    Bind<Exact, Json>(t, {6, "Fuzz", "ExactAndAny", 2});
    Bind<std::uint32_t, std::uint16_t>(t, {7, "Fuzz", "Unsigned", 2});
    Bind<>(t, {8, "Fuzz", "Nothing", 0});
    return t;
  }();
  return table;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // What the kit refuses before the table sees the call.
  auto parsed = tarvo::ParseJson(text);
  if (!parsed || !parsed->is_object()) return 0;
  const Json& body = *parsed;
  const Json method = body.contains("method") ? body["method"] : Json(nullptr);
  if (!method.is_number_unsigned() || method.get<std::uint64_t>() > 0xFFFFFFFFu) return 0;
  Json args = body.contains("args") ? body["args"] : Json::array();
  if (args.is_null()) args = Json::array();
  const auto id = static_cast<tarvo::kit::MethodId>(method.get<std::uint64_t>());

  auto answer = Table().Call(id, args);
  if (!answer) {
    const auto& code = answer.error().code;
    if (code != tarvo::kit::kErrUnknownMethod && code != tarvo::kit::kErrArity && code != tarvo::kit::kErrDecode) {
      Broken("a refusal of another kind", code + ": " + answer.error().message);
    }
    if (answer.error().message.empty()) Broken("a refusal without a message", code);
    return 0;
  }
  const std::string sent = tarvo::DumpJson(*answer);
  Json back = Json::parse(sent, nullptr, false);
  if (back.is_discarded()) Broken("an answer that is no JSON", sent);
  auto again = Table().Call(id, back);
  if (!again) Broken("decoded arguments, encoded and sent back, are refused", sent + ": " + again.error().message);
  // Compared as JSON values: a float -0 is written "-0", which reads back
  // as the integer 0, and JSON does not tell the two apart.
  const std::string resent = tarvo::DumpJson(*again);
  if (Json::parse(resent, nullptr, false) != back)
    Broken("decoded arguments read back otherwise", sent + " vs " + resent);
  return 0;
}
