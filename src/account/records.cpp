// Writers and readers of the account service's records.
#include "account/records.h"

#include <fmt/format.h>

#include <limits>

namespace tarvo {
namespace {

// Writes an object's members in the order they are added; every value
// goes through DumpJson, so invalid UTF-8 is replaced, never thrown on.
class ObjectText {
 public:
  // The raw text goes in unquoted and unchecked, so it must already be one complete JSON value,
  // while the key is quoted and escaped here. Raw("a", "1").Raw("b", "2").Done() gives
  // {"a":1,"b":2}. A key added twice is written twice.
  ObjectText& Raw(std::string_view key, std::string_view raw) {
    text_ += first_ ? "" : ",";
    first_ = false;
    text_ += DumpJson(Json(key));
    text_ += ':';
    text_ += raw;
    return *this;
  }
  ObjectText& Value(std::string_view key, const Json& v) { return Raw(key, DumpJson(v)); }
  ObjectText& Id(std::string_view key, const Uuid& id) { return Value(key, Json(id.String())); }
  // Returns a copy with the closing brace and leaves text_ open. With no members added the result
  // is {}.
  std::string Done() { return text_ + "}"; }

 private:
  std::string text_ = "{";
  bool first_ = true;
};

// Gives the readers one wording for a type mismatch, such as: key "port": expected an integer.
Status TypeError(std::string_view key, std::string_view expected) {
  return Fail(kJsonType, fmt::format("key \"{}\": expected {}", key, expected));
}

// Each reader returns the member or nullptr when it is missing or null.
const Json* Member(const Json& o, std::string_view key) {
  // The returned pointer refers into o, so it is valid only while o lives and is not modified.
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return nullptr;
  return &*it;
}

// A missing or null key counts as success and leaves out untouched. A field therefore keeps its
// earlier value, which is its default only if the record was fresh.
Status ReadText(const Json& o, std::string_view key, std::string& out) {
  const Json* v = Member(o, key);
  if (!v) return {};
  if (!v->is_string()) return TypeError(key, "a string");
  out = v->get<std::string>();
  return {};
}

Status ReadInt(const Json& o, std::string_view key, int64_t& out) {
  const Json* v = Member(o, key);
  if (!v) return {};
  // Unsigned has to be tested first, because is_number_integer() is also true for unsigned values
  // and a large one would then wrap to a negative number.
  if (v->is_number_unsigned()) {
    auto u = v->get<Json::number_unsigned_t>();
    // 9223372036854775807 passes and 9223372036854775808 fails here. A number too large even for
    // uint64_t is parsed as floating point and fails at the end of the function instead.
    if (u > uint64_t(std::numeric_limits<int64_t>::max())) return TypeError(key, "a 64-bit integer");
    out = static_cast<int64_t>(u);
    return {};
  }
  // In parsed text, the integers that get this far are the negative ones.
  if (v->is_number_integer()) {
    out = v->get<Json::number_integer_t>();
    return {};
  }
  // Floating-point values end here too, even whole ones: 1.0 and 1e3 are refused.
  return TypeError(key, "an integer");
}

Status ReadTextList(const Json& o, std::string_view key, std::vector<std::string>& out) {
  const Json* v = Member(o, key);
  if (!v) return {};
  if (!v->is_array()) return TypeError(key, "an array of strings");
  // The list is built aside and moved into out at the end, so a bad item leaves out as it was and
  // a good array replaces the old contents instead of extending them. A null item is not a string:
  // ["a", null] fails.
  std::vector<std::string> list;
  for (const Json& item : *v) {
    if (!item.is_string()) return TypeError(key, "an array of strings");
    list.push_back(item.get<std::string>());
  }
  out = std::move(list);
  return {};
}

Status ReadTextMap(const Json& o, std::string_view key, std::map<std::string, std::string>& out) {
  const Json* v = Member(o, key);
  if (!v) return {};
  if (!v->is_object()) return TypeError(key, "an object of strings");
  // As in ReadTextList, out changes only after the whole object has passed. A null value inside
  // the object fails, although null for the object itself is accepted.
  std::map<std::string, std::string> map;
  for (const auto& [k, item] : v->items()) {
    if (!item.is_string()) return TypeError(key, "an object of strings");
    map.emplace(k, item.get<std::string>());
  }
  out = std::move(map);
  return {};
}

Status ReadId(const Json& o, std::string_view key, Uuid& out) {
  const Json* v = Member(o, key);
  if (!v) return {};
  if (!v->is_string()) return TypeError(key, "an identifier string");
  auto id = ParseUuid(v->get_ref<const std::string&>());
  // Wrapping adds the key to the parse error, since ParseUuid sees just the text and cannot tell
  // which member it came from.
  if (!id) return Fail(id.error().Wrap(fmt::format("key \"{}\"", key)));
  out = *id;
  return {};
}

Status ReadOptionalId(const Json& o, std::string_view key, std::optional<Uuid>& out) {
  const Json* v = Member(o, key);
  // The member is looked up here first because ReadId also reports success for a missing key;
  // without this test, an absent identifier would become a present, default Uuid. Unlike the other
  // readers, this one clears the field when the key is missing or null.
  if (!v) {
    out.reset();
    return {};
  }
  Uuid id;
  if (auto s = ReadId(o, key, id); !s) return s;
  out = id;
  return {};
}

Status ReadTime(const Json& o, std::string_view key, ApiTimestamp& out) {
  // Uses find instead of Member so that a null is passed on to UnmarshalValue, which decides what
  // it means for a time.
  auto it = o.find(key);
  if (it == o.end()) return {};
  // Starts from the current value, so whatever UnmarshalValue leaves alone is kept, and a failure
  // does not touch out.
  ApiTimestamp t = out;
  if (auto s = t.UnmarshalValue(*it); !s) return Fail(s.error().Wrap(fmt::format("key \"{}\"", key)));
  out = t;
  return {};
}

// null is an empty record; anything but an object fails.
enum class Shape { Null, Object };
Result<Shape> CheckObject(const Json& v) {
  if (v.is_null()) return Shape::Null;
  if (!v.is_object()) return Fail(kJsonType, "expected a JSON object");
  return Shape::Object;
}

// Runs the readers in turn and stops at the first failure.
template <typename... Steps>
Status ReadAll(const Json& v, Steps&&... steps) {
  auto shape = CheckObject(v);
  if (!shape) return Fail(std::move(shape.error()));
  // For null no step runs, so the record's fields stay as they are and the decode succeeds.
  if (*shape == Shape::Null) return {};
  // Starts as success. The comma fold below runs the steps from left to right and skips the
  // remaining ones once result holds an error. Fields set by earlier steps are not rolled back, so
  // a record whose Decode failed may be partly filled.
  Status result;
  ((result ? (void)(result = steps()) : (void)0), ...);
  return result;
}

Json TextList(const std::vector<std::string>& list) {
  // Starting from an explicit array makes an empty list come out as [] and not as null.
  Json a = Json::array();
  for (const auto& s : list) a.push_back(s);
  return a;
}

}  // namespace

// The order of the calls is the order of the keys in the text. MarshalJSON already yields JSON
// text, so expiresAt goes through Raw; Value would quote it a second time.
std::string DeviceAuthorizationResponse::ToJsonText() const {
  return ObjectText()
      .Value("deviceCode", DeviceCode)
      .Value("userCode", UserCode)
      .Value("verificationUri", VerificationUri)
      .Value("verificationUriComplete", VerificationUriComplete)
      .Value("expiresIn", ExpiresIn)
      .Value("interval", Interval)
      .Raw("expiresAt", ExpiresAt.MarshalJSON())
      .Done();
}

// The lambdas write straight into this record's fields and run in the order listed, so the first
// bad key in this order is the one reported, wherever it stands in the input.
Status DeviceAuthorizationResponse::Decode(const Json& v) {
  return ReadAll(
      v, [&] { return ReadText(v, "deviceCode", DeviceCode); }, [&] { return ReadText(v, "userCode", UserCode); },
      [&] { return ReadText(v, "verificationUri", VerificationUri); },
      [&] { return ReadText(v, "verificationUriComplete", VerificationUriComplete); },
      [&] { return ReadInt(v, "expiresIn", ExpiresIn); }, [&] { return ReadInt(v, "interval", Interval); },
      [&] { return ReadTime(v, "expiresAt", ExpiresAt); });
}

std::string CredentialResponse::ToJsonText() const {
  return ObjectText()
      .Value("accessCredential", AccessCredential)
      .Value("refreshCredential", RefreshCredential)
      .Value("credentialType", CredentialType)
      .Value("expiresIn", ExpiresIn)
      .Value("scope", Scope)
      .Done();
}

// Absent credentials are not an error here. A caller that needs one must check the field for
// emptiness after a successful decode.
Status CredentialResponse::Decode(const Json& v) {
  return ReadAll(
      v, [&] { return ReadText(v, "accessCredential", AccessCredential); },
      [&] { return ReadText(v, "refreshCredential", RefreshCredential); },
      [&] { return ReadText(v, "credentialType", CredentialType); },
      [&] { return ReadInt(v, "expiresIn", ExpiresIn); }, [&] { return ReadText(v, "scope", Scope); });
}

// An empty DeviceSessionId is written as null, not left out, and ReadOptionalId turns that null
// back into an empty optional.
std::string Principal::ToJsonText() const {
  return ObjectText()
      .Id("accountId", AccountId)
      .Value("handle", Handle)
      .Value("displayName", DisplayName)
      .Value("permissions", TextList(Permissions))
      .Value("authorizationRevision", AuthorizationRevision)
      .Value("deviceSessionId", DeviceSessionId ? Json(DeviceSessionId->String()) : Json(nullptr))
      .Raw("leaseExpiresAt", LeaseExpiresAt.MarshalJSON())
      .Done();
}

Status Principal::Decode(const Json& v) {
  return ReadAll(
      v, [&] { return ReadId(v, "accountId", AccountId); }, [&] { return ReadText(v, "handle", Handle); },
      [&] { return ReadText(v, "displayName", DisplayName); },
      [&] { return ReadTextList(v, "permissions", Permissions); },
      [&] { return ReadInt(v, "authorizationRevision", AuthorizationRevision); },
      [&] { return ReadOptionalId(v, "deviceSessionId", DeviceSessionId); },
      [&] { return ReadTime(v, "leaseExpiresAt", LeaseExpiresAt); });
}

std::string PrincipalResponse::ToJsonText() const {
  // The nested record is already JSON text, hence Raw.
  return ObjectText().Raw("principal", Principal.ToJsonText()).Done();
}

Status PrincipalResponse::Decode(const Json& v) {
  return ReadAll(v, [&]() -> Status {
    const Json* p = Member(v, "principal");
    // A missing or null principal succeeds and leaves the member unchanged, so the status alone
    // does not tell whether one was sent.
    if (!p) return {};
    if (auto s = Principal.Decode(*p); !s) return Fail(s.error().Wrap("key \"principal\""));
    return {};
  });
}

std::string ServerEntry::ToJsonText() const {
  return ObjectText()
      .Value("serverId", ServerId)
      .Value("displayName", DisplayName)
      .Value("host", Host)
      .Value("port", Port)
      .Value("description", Description)
      .Done();
}

// The port is checked for its type, not its range: 70000 decodes as readily as 443.
Status ServerEntry::Decode(const Json& v) {
  return ReadAll(
      v, [&] { return ReadText(v, "serverId", ServerId); }, [&] { return ReadText(v, "displayName", DisplayName); },
      [&] { return ReadText(v, "host", Host); }, [&] { return ReadInt(v, "port", Port); },
      [&] { return ReadText(v, "description", Description); });
}

std::string ServerListResponse::ToJsonText() const {
  std::string list = "[";
  for (std::size_t i = 0; i < Servers.size(); ++i) {
    // The comma goes before each entry but the first, so no entries give [] and two give [a,b].
    if (i) list += ',';
    list += Servers[i].ToJsonText();
  }
  return ObjectText().Raw("servers", list + "]").Done();
}

Status ServerListResponse::Decode(const Json& v) {
  return ReadAll(v, [&]() -> Status {
    const Json* list = Member(v, "servers");
    if (!list) return {};
    if (!list->is_array()) return TypeError("servers", "an array of servers");
    // Entries are collected aside, so one bad entry fails the decode and leaves Servers as it was.
    std::vector<ServerEntry> servers;
    for (std::size_t i = 0; i < list->size(); ++i) {
      // A fresh entry per element keeps values from leaking into the next one. A null element
      // decodes to an entry with empty texts and port 0 and still takes its place in the list.
      ServerEntry e;
      // The index is added to the error, so a bad port in the third entry is reported under
      // servers[2].
      if (auto s = e.Decode((*list)[i]); !s) return Fail(s.error().Wrap(fmt::format("servers[{}]", i)));
      servers.push_back(std::move(e));
    }
    Servers = std::move(servers);
    return {};
  });
}

std::string GameTicketRequest::ToJsonText() const {
  return ObjectText().Value("serverId", ServerId).Value("role", Role).Done();
}

Status GameTicketRequest::Decode(const Json& v) {
  return ReadAll(
      v, [&] { return ReadText(v, "serverId", ServerId); }, [&] { return ReadText(v, "role", Role); });
}

std::string GameTicketResponse::ToJsonText() const {
  return ObjectText().Value("ticket", Ticket).Raw("expiresAt", ExpiresAt.MarshalJSON()).Done();
}

// A reply without a ticket still decodes; Ticket then keeps its earlier value.
Status GameTicketResponse::Decode(const Json& v) {
  return ReadAll(
      v, [&] { return ReadText(v, "ticket", Ticket); }, [&] { return ReadTime(v, "expiresAt", ExpiresAt); });
}

std::string ConsumeTicketRequest::ToJsonText() const {
  return ObjectText().Value("ticket", Ticket).Value("serverId", ServerId).Value("role", Role).Done();
}

Status ConsumeTicketRequest::Decode(const Json& v) {
  return ReadAll(
      v, [&] { return ReadText(v, "ticket", Ticket); }, [&] { return ReadText(v, "serverId", ServerId); },
      [&] { return ReadText(v, "role", Role); });
}

std::string ServerSessionOpenRequest::ToJsonText() const {
  return ObjectText().Value("serverId", ServerId).Value("softwareVersion", SoftwareVersion).Done();
}

Status ServerSessionOpenRequest::Decode(const Json& v) {
  return ReadAll(
      v, [&] { return ReadText(v, "serverId", ServerId); },
      [&] { return ReadText(v, "softwareVersion", SoftwareVersion); });
}

std::string ServerSessionResponse::ToJsonText() const {
  return ObjectText()
      .Id("sessionId", SessionId)
      .Value("leaseSeconds", LeaseSeconds)
      .Value("heartbeatSeconds", HeartbeatSeconds)
      .Done();
}

// The identifier is read first, so a malformed sessionId stops the decode before either duration
// is touched.
Status ServerSessionResponse::Decode(const Json& v) {
  return ReadAll(
      v, [&] { return ReadId(v, "sessionId", SessionId); }, [&] { return ReadInt(v, "leaseSeconds", LeaseSeconds); },
      [&] { return ReadInt(v, "heartbeatSeconds", HeartbeatSeconds); });
}

std::string ServerSessionRef::ToJsonText() const {
  return ObjectText().Value("serverId", ServerId).Id("sessionId", SessionId).Done();
}

// serverId may be any string, while sessionId has to parse as a Uuid.
Status ServerSessionRef::Decode(const Json& v) {
  return ReadAll(
      v, [&] { return ReadText(v, "serverId", ServerId); }, [&] { return ReadId(v, "sessionId", SessionId); });
}

std::string ApiErrorBody::ToJsonText() const {
  // An explicit object makes an empty FieldErrors come out as {} and not as null.
  Json fields = Json::object();
  for (const auto& [k, m] : FieldErrors) fields[k] = m;
  return ObjectText()
      .Value("code", Code)
      .Value("message", Message)
      .Value("fieldErrors", fields)
      .Value("requestId", RequestId)
      .Done();
}

// One fieldErrors value that is not a string fails the decode. Code and Message are already set by
// then, but requestId is not read.
Status ApiErrorBody::Decode(const Json& v) {
  return ReadAll(
      v, [&] { return ReadText(v, "code", Code); }, [&] { return ReadText(v, "message", Message); },
      [&] { return ReadTextMap(v, "fieldErrors", FieldErrors); },
      [&] { return ReadText(v, "requestId", RequestId); });
}

}  // namespace tarvo
