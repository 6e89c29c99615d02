// Address rules of the account service: which base addresses may be used,
// their normal form, and joining a request path onto one (RFC 3986).
//
// https:// is always allowed. Plain http:// only in development: when the
// variable named by api::kPlainHttpVariable is "true" (any case, not
// trimmed) and the host resolves to loopback addresses only. Those checked
// addresses are handed back (CheckedAddress::PinnedResolve) so the request
// goes to exactly what was checked, never to a second lookup's answer.
//
//   auto base = NormalizeBaseUrl("https://accounts.example/");  // no slash
//   auto url = JoinUrl(*base, "/v1/servers");
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tarvo {

inline constexpr std::string_view kUrlParse = "account.url.parse";
// Missing scheme or host, user information, a query or a fragment.
inline constexpr std::string_view kUrlShape = "account.url.shape";
// A scheme other than https, or http without the development rule.
inline constexpr std::string_view kUrlScheme = "account.url.scheme";

// The parts of an RFC 3986 URI reference; absent parts are nullopt, so
// "http://h?" (empty query) differs from "http://h" (none).
struct UriReference {
  std::optional<std::string> scheme;
  std::optional<std::string> authority;
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  // Authority split up (valid only when authority is present).
  std::optional<std::string> userinfo;
  std::string host;  // brackets of an IP literal removed
  std::string port;  // may be empty

  std::string ToString() const;
};

Result<UriReference> ParseUriReference(std::string_view text);

// Returns the text unchanged when it is an allowed base address.
Result<std::string> ValidateBaseUrl(std::string_view text);

// ValidateBaseUrl, then removes one trailing slash.
Result<std::string> NormalizeBaseUrl(std::string_view text);

bool PlainHttpEnabled();

// True when the host resolves, and every address is 127.0.0.0/8 (also
// IPv4-mapped) or ::1. An unresolvable host is not loopback.
bool IsLoopbackHost(std::string_view host);

// The addresses of the host when all are loopback; nullopt otherwise.
std::optional<std::vector<std::string>> ResolveLoopbackOnly(std::string_view host);

// RFC 3986 section 5.2 resolution of `reference` against `base`.
Result<std::string> JoinUrl(std::string_view base, std::string_view reference);

// The address rule applied to one request address (the base address, or
// where a redirect points). For plain http the resolved loopback
// addresses come back as a libcurl CURLOPT_RESOLVE entry
// ("host:port:addr,addr"); for https PinnedResolve is empty.
struct CheckedAddress {
  std::string url;
  std::string pinned_resolve;
};
Result<CheckedAddress> CheckRequestAddress(std::string_view url);

}  // namespace tarvo
