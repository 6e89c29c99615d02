// Typed JSON: records declared once as a list of fields, decoded from and
// encoded to JSON by one codec for every subsystem (the kit's call
// arguments and answers, the account service's bodies, the services).
//
// A record lists its fields once, in a static JsonFields(); that list is
// all the codec needs in both directions:
//
//   struct ServerEntry {
//     std::string ServerId;
//     std::int64_t Port = 0;
//     std::vector<float> Gains;        // travels as one FloatList node
//     static auto JsonFields() {
//       return std::tuple{std::pair{"serverId", &ServerEntry::ServerId},
//                         std::pair{"port", &ServerEntry::Port},
//                         std::pair{"gains", &ServerEntry::Gains}};
//     }
//     // Optional: refuse unknown keys and keys in another case.
//     static constexpr JsonKeys kJsonKeys = JsonKeys::Exact;
//   };
//
//   Result<ServerEntry> e = DecodeJson<ServerEntry>(Json::parse(R"({"serverId":"a","port":7})"));
//   Json j = EncodeJson(*e);              // a Json object (keys sorted)
//   std::string text = EncodeJsonText(*e);  // {"serverId":"a","port":7,"gains":[]}
//
// Decoding rules:
//
//   * JSON null decodes to the type's zero value (empty text, 0, false,
//     an empty list, a record of zero fields, an empty optional);
//   * a Json field or argument takes whatever value arrives (an "any");
//   * integers must be whole numbers inside the target type's range;
//     32-bit floats must be inside the float range;
//   * lists are arrays, maps with text keys are objects;
//   * records are objects matched to their fields by name. How keys match
//     is the record's kJsonKeys (JsonKeys::IgnoreCase when it declares
//     none): see JsonKeys below;
//   * a failure has the code kErrJsonDecode and a message that starts with
//     the path to the bad value (".files[2].path: want text, got number").
//
// Encoding rules:
//
//   * 32-bit floats are written in their shortest form (2.8f as 2.8), and
//     non-finite numbers, which JSON cannot hold, as null;
//   * a list of 32-bit floats becomes one compact FloatList node
//     (base/json.h), which DumpJson writes as a plain list; decoding takes
//     either form;
//   * EncodeJson makes a Json value, whose objects keep their keys sorted;
//     EncodeJsonText writes text with every record's keys in the order its
//     field list gives them, for peers and files that expect that order.
//
// The field list is plain standard types, so a record never needs this
// header (unless it sets kJsonKeys). A type may instead provide
// `static Result<T> FromJson(const Json&)` and `Json ToJson() const` for a
// shape a field list cannot say (FromJson never sees null: null is the
// zero value); last of all, nlohmann/json's own to_json/from_json are used
// (a throw from from_json is a decoding failure).
#pragma once

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/number.h"

namespace tarvo {

// A value that does not decode into its type.
inline constexpr std::string_view kErrJsonDecode = "json.decode";

// How a record's keys are matched to its fields.
enum class JsonKeys {
  // The default: an exact key first, then one that differs only in case
  // (simple case folding); unknown keys are ignored and absent fields keep
  // their zero value.
  IgnoreCase,
  // Keys match byte for byte; unknown keys are ignored.
  MatchCase,
  // Keys match byte for byte and an unknown key fails the record, naming
  // the key; absent fields keep their zero value.
  Exact,
};

// The error a FromJson hook gives for a value of the wrong JSON kind:
// "want text, got number" with the code kErrJsonDecode.
Error JsonKindError(std::string_view want, const Json& got);

namespace record_codec_detail {

template <typename T>
struct IsVector : std::false_type {};
template <typename T, typename A>
struct IsVector<std::vector<T, A>> : std::true_type {};

template <typename T>
struct IsFloatVector : std::false_type {};
template <typename A>
struct IsFloatVector<std::vector<float, A>> : std::true_type {};

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <typename T>
struct IsTextMap : std::false_type {};
template <typename V, typename C, typename A>
struct IsTextMap<std::map<std::string, V, C, A>> : std::true_type {};
template <typename V, typename H, typename E, typename A>
struct IsTextMap<std::unordered_map<std::string, V, H, E, A>> : std::true_type {};

template <typename T>
struct IsTuple : std::false_type {};
template <typename... T>
struct IsTuple<std::tuple<T...>> : std::true_type {};
template <typename A, typename B>
struct IsTuple<std::pair<A, B>> : std::true_type {};

template <typename T>
concept HasJsonFields = requires { T::JsonFields(); };
template <typename T>
concept HasFromJson = requires(const Json& j) {
  { T::FromJson(j) } -> std::same_as<Result<T>>;
};
template <typename T>
concept HasToJson = requires(const T& v) {
  { v.ToJson() } -> std::convertible_to<Json>;
};

// A type nlohmann/json already knows through to_json/from_json found by
// argument-dependent lookup.
template <typename T>
concept HasNlohmannFrom = requires(const Json& j, T& v) { nlohmann::adl_serializer<T>::from_json(j, v); };
template <typename T>
concept HasNlohmannTo = requires(Json& j, const T& v) { nlohmann::adl_serializer<T>::to_json(j, v); };

template <typename>
inline constexpr bool kAlwaysFalse = false;

// `std::tuple{std::pair{"a", &R::a}}` deduces tuple<const char*, M R::*>
// (the pair is unpacked), so a one-field list arrives flattened; turn it
// back into a list of one pair.
template <typename F>
auto FieldList(F fields) {
  if constexpr (IsTuple<F>::value && std::tuple_size_v<F> == 2) {
    if constexpr (std::is_member_object_pointer_v<std::tuple_element_t<1, F>>) {
      return std::make_tuple(std::pair{std::get<0>(fields), std::get<1>(fields)});
    } else {
      return fields;
    }
  } else {
    return fields;
  }
}

// "text", "number", "bool", "list", "object" or "null", for messages.
std::string_view JsonKindName(const Json& j);
// Prefixes the message with a path segment: ".Path", "[2]".
Error AtPath(Error e, std::string_view segment);
// The message prefixed with ".key" or "[index]".
Error AtKey(Error e, std::string_view key);
Error AtIndex(Error e, std::size_t index);
bool SameFieldName(std::string_view key, std::string_view field);  // ignoring case

Status DecodeBool(const Json& j, bool& out);
Status DecodeText(const Json& j, std::string& out);
Status DecodeDouble(const Json& j, double& out);
Status DecodeFloat(const Json& j, float& out);
Status DecodeSigned(const Json& j, std::int64_t lo, std::int64_t hi, std::int64_t& out);
Status DecodeUnsigned(const Json& j, std::uint64_t hi, std::uint64_t& out);

Error UnknownKeyError(std::string_view key);

template <typename T>
constexpr JsonKeys KeysOf() {
  if constexpr (requires { T::kJsonKeys; }) {
    return T::kJsonKeys;
  } else {
    return JsonKeys::IgnoreCase;
  }
}

}  // namespace record_codec_detail

template <typename T>
Status DecodeJsonInto(const Json& j, T& out);

namespace record_codec_detail {

template <JsonKeys keys, typename T, typename Fields>
Status DecodeRecord(const Json& j, T& out, const Fields& fields) {
  if (!j.is_object()) return std::unexpected(JsonKindError("object", j));
  for (const auto& [key, value] : j.items()) {
    Status st;
    bool matched = false;
    // An exact key wins over one that differs only in case.
    std::apply(
        [&](const auto&... f) {
          ((!matched && key == std::string_view(f.first) ? (st = DecodeJsonInto(value, out.*(f.second)), matched = true)
                                                         : false),
           ...);
        },
        fields);
    if constexpr (keys == JsonKeys::IgnoreCase) {
      if (!matched) {
        std::apply(
            [&](const auto&... f) {
              ((!matched && SameFieldName(key, f.first) ? (st = DecodeJsonInto(value, out.*(f.second)), matched = true)
                                                        : false),
               ...);
            },
            fields);
      }
    }
    if constexpr (keys == JsonKeys::Exact) {
      if (!matched) return std::unexpected(UnknownKeyError(key));
    }
    if (!st) return std::unexpected(AtKey(std::move(st.error()), key));
  }
  return {};
}

template <typename T, std::size_t... I>
Status DecodeTuple(const Json& j, T& out, std::index_sequence<I...>) {
  if (!j.is_array()) return std::unexpected(JsonKindError("list", j));
  if (j.size() != sizeof...(I)) {
    return Fail(kErrJsonDecode,
                "want a list of " + std::to_string(sizeof...(I)) + " values, got " + std::to_string(j.size()));
  }
  Status st;
  auto one = [&](auto index) {
    constexpr std::size_t k = decltype(index)::value;
    if (!st) return;
    st = DecodeJsonInto(j[k], std::get<k>(out));
    if (!st) st = std::unexpected(AtIndex(std::move(st.error()), k));
  };
  (one(std::integral_constant<std::size_t, I>{}), ...);
  return st;
}

}  // namespace record_codec_detail

template <typename T>
Status DecodeJsonInto(const Json& j, T& out) {
  using namespace record_codec_detail;
  if constexpr (std::is_same_v<T, Json>) {
    out = j;
    return {};
  } else {
    if (j.is_null()) {
      out = T{};
      return {};
    }
    if constexpr (std::is_same_v<T, bool>) {
      return DecodeBool(j, out);
    } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
      std::int64_t v = 0;
      auto st = DecodeSigned(j, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), v);
      if (st) out = static_cast<T>(v);
      return st;
    } else if constexpr (std::is_integral_v<T>) {
      std::uint64_t v = 0;
      auto st = DecodeUnsigned(j, std::numeric_limits<T>::max(), v);
      if (st) out = static_cast<T>(v);
      return st;
    } else if constexpr (std::is_same_v<T, float>) {
      return DecodeFloat(j, out);
    } else if constexpr (std::is_same_v<T, double>) {
      return DecodeDouble(j, out);
    } else if constexpr (std::is_same_v<T, std::string>) {
      return DecodeText(j, out);
    } else if constexpr (IsOptional<T>::value) {
      typename T::value_type v{};
      auto st = DecodeJsonInto(j, v);
      if (st) out = std::move(v);
      return st;
    } else if constexpr (IsVector<T>::value) {
      if constexpr (IsFloatVector<T>::value) {
        if (auto floats = FloatListValues(j)) {
          out.assign(floats->begin(), floats->end());
          return {};
        }
      }
      if (!j.is_array()) return std::unexpected(JsonKindError("list", j));
      T list;
      list.reserve(j.size());
      for (std::size_t i = 0; i < j.size(); ++i) {
        typename T::value_type v{};
        auto st = DecodeJsonInto(j[i], v);
        if (!st) return std::unexpected(AtIndex(std::move(st.error()), i));
        list.push_back(std::move(v));
      }
      out = std::move(list);
      return {};
    } else if constexpr (IsTextMap<T>::value) {
      if (!j.is_object()) return std::unexpected(JsonKindError("object", j));
      T map;
      for (const auto& [key, value] : j.items()) {
        typename T::mapped_type v{};
        auto st = DecodeJsonInto(value, v);
        if (!st) return std::unexpected(AtKey(std::move(st.error()), key));
        map.emplace(key, std::move(v));
      }
      out = std::move(map);
      return {};
    } else if constexpr (IsTuple<T>::value) {
      T t{};
      auto st = DecodeTuple(j, t, std::make_index_sequence<std::tuple_size_v<T>>{});
      if (st) out = std::move(t);
      return st;
    } else if constexpr (HasJsonFields<T>) {
      T record{};
      auto st = DecodeRecord<KeysOf<T>()>(j, record, FieldList(T::JsonFields()));
      if (st) out = std::move(record);
      return st;
    } else if constexpr (HasFromJson<T>) {
      auto r = T::FromJson(j);
      if (!r) return std::unexpected(std::move(r.error()));
      out = std::move(*r);
      return {};
    } else if constexpr (HasNlohmannFrom<T>) {
      try {
        T v{};
        nlohmann::adl_serializer<T>::from_json(j, v);
        out = std::move(v);
        return {};
      } catch (const Json::exception& e) {
        return Fail(kErrJsonDecode, e.what());
      }
    } else {
      static_assert(kAlwaysFalse<T>, "no JSON decoding for this type: give it JsonFields() or FromJson()");
    }
  }
}

template <typename T>
Result<T> DecodeJson(const Json& j) {
  T out{};
  auto st = DecodeJsonInto(j, out);
  if (!st) return std::unexpected(std::move(st.error()));
  return out;
}

template <typename T>
Json EncodeJson(const T& v) {
  using namespace record_codec_detail;
  if constexpr (std::is_same_v<T, Json>) {
    return v;
  } else if constexpr (std::is_same_v<T, bool> || std::is_integral_v<T>) {
    return Json(v);
  } else if constexpr (std::is_same_v<T, float>) {
    return std::isfinite(v) ? Json(JsonFloat(v)) : Json(nullptr);
  } else if constexpr (std::is_same_v<T, double>) {
    return std::isfinite(v) ? Json(v) : Json(nullptr);
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    return Json(std::string(std::string_view(v)));
  } else if constexpr (IsOptional<T>::value) {
    return v ? EncodeJson(*v) : Json(nullptr);
  } else if constexpr (IsFloatVector<T>::value) {
    return FloatList(v);
  } else if constexpr (IsVector<T>::value) {
    Json a = Json::array();
    for (const auto& e : v) a.push_back(EncodeJson(e));
    return a;
  } else if constexpr (IsTextMap<T>::value) {
    Json o = Json::object();
    for (const auto& [key, e] : v) o[key] = EncodeJson(e);
    return o;
  } else if constexpr (IsTuple<T>::value) {
    Json a = Json::array();
    std::apply([&](const auto&... e) { (a.push_back(EncodeJson(e)), ...); }, v);
    return a;
  } else if constexpr (HasJsonFields<T>) {
    Json o = Json::object();
    std::apply([&](const auto&... f) { ((o[f.first] = EncodeJson(v.*(f.second))), ...); }, FieldList(T::JsonFields()));
    return o;
  } else if constexpr (HasToJson<T>) {
    return v.ToJson();
  } else if constexpr (HasNlohmannTo<T>) {
    Json j;
    nlohmann::adl_serializer<T>::to_json(j, v);
    return j;
  } else {
    static_assert(kAlwaysFalse<T>, "no JSON encoding for this type: give it JsonFields() or ToJson()");
  }
}

// Appends the value's JSON text with every record's keys in field-list
// order; all else is DumpJson's text of EncodeJson's value.
template <typename T>
void AppendJsonText(std::string& out, const T& v) {
  using namespace record_codec_detail;
  if constexpr (HasJsonFields<T>) {
    out += '{';
    bool first = true;
    std::apply(
        [&](const auto&... f) {
          ((out += first ? "" : ",", first = false, AppendJson(out, Json(std::string_view(f.first))), out += ':',
            AppendJsonText(out, v.*(f.second))),
           ...);
        },
        FieldList(T::JsonFields()));
    out += '}';
  } else if constexpr (IsOptional<T>::value) {
    if (v) {
      AppendJsonText(out, *v);
    } else {
      out += "null";
    }
  } else if constexpr (IsVector<T>::value && !IsFloatVector<T>::value) {
    out += '[';
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (i > 0) out += ',';
      AppendJsonText(out, v[i]);
    }
    out += ']';
  } else if constexpr (IsTextMap<T>::value) {
    // Sorted like a Json object's keys, whatever the map's own order.
    std::vector<const typename T::value_type*> entries;
    entries.reserve(v.size());
    for (const auto& e : v) entries.push_back(&e);
    std::sort(entries.begin(), entries.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
    out += '{';
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (i > 0) out += ',';
      AppendJson(out, Json(entries[i]->first));
      out += ':';
      AppendJsonText(out, entries[i]->second);
    }
    out += '}';
  } else if constexpr (IsTuple<T>::value) {
    out += '[';
    bool first = true;
    std::apply([&](const auto&... e) { ((out += first ? "" : ",", first = false, AppendJsonText(out, e)), ...); }, v);
    out += ']';
  } else {
    AppendJson(out, EncodeJson(v));
  }
}

template <typename T>
std::string EncodeJsonText(const T& v) {
  std::string out;
  AppendJsonText(out, v);
  return out;
}

}  // namespace tarvo
