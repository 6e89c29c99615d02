// RFC 3986 parsing and resolution, and the base-address rule.
#include "account/address.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "account/service_api.h"
#include "base/text.h"

namespace tarvo {
namespace {

// Splits a URI reference into parts, checks characters on the way, and builds the address rule on
// that split. ParseUriReference feeds CheckAddress, which ValidateBaseUrl and CheckRequestAddress
// share, and JoinUrl, which combines two parsed references and writes the result through ToString.
// For plain http, CheckAddress gets the addresses from ResolveLoopbackOnly, and
// CheckRequestAddress turns that same answer into the pinned entry without a second lookup.
// Nothing is kept between calls; the development switch is read from the environment whenever an
// http address is checked.
bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHex(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool IsUnreserved(char c) { return IsAlpha(c) || IsDigit(c) || c == '-' || c == '.' || c == '_' || c == '~'; }
// strchr also finds the terminating NUL, so without the second test a '\0' inside the view would
// pass as a delimiter.
bool IsSubDelim(char c) { return std::strchr("!$&'()*+,;=", c) != nullptr && c != '\0'; }

// Every character is `allowed` or a complete percent escape.
bool CheckChars(std::string_view s, bool (*allowed)(char)) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%') {
      // In "%4" the size is 2 and i + 2 is 2, so a cut-off escape fails here, before the two
      // digits are read past the end.
      if (i + 2 >= s.size()) return false;
      if (!IsHex(s[i + 1]) || !IsHex(s[i + 2])) return false;
      i += 2;
    } else if (!allowed(s[i])) {
      return false;
    }
  }
  return true;
}

bool PathChar(char c) { return IsUnreserved(c) || IsSubDelim(c) || c == ':' || c == '@' || c == '/'; }
bool QueryChar(char c) { return PathChar(c) || c == '?'; }
bool UserinfoChar(char c) { return IsUnreserved(c) || IsSubDelim(c) || c == ':'; }
bool RegNameChar(char c) { return IsUnreserved(c) || IsSubDelim(c); }

std::unexpected<Error> ParseError(std::string_view what) {
  return Fail(kUrlParse, std::string("address is not a valid URL: ") + std::string(what));
}

Status ParseAuthority(std::string_view a, UriReference& out) {
  // The last '@' ends the user information. "a@b@h" gives "a@b", which UserinfoChar refuses, so a
  // raw '@' must be percent-encoded.
  if (auto at = a.rfind('@'); at != std::string_view::npos) {
    std::string_view ui = a.substr(0, at);
    if (!CheckChars(ui, UserinfoChar)) return ParseError("bad character in user information");
    out.userinfo = std::string(ui);
    a = a.substr(at + 1);
  }
  std::string_view host = a, port;
  if (!a.empty() && a.front() == '[') {
    auto close = a.find(']');
    if (close == std::string_view::npos) return ParseError("unclosed bracket in host");
    // "[::1]:8080" has close = 4: the host becomes "::1", rest is ":8080" and the port "8080".
    host = a.substr(1, close - 1);
    std::string_view rest = a.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return ParseError("text after the bracketed host");
      port = rest.substr(1);
    }
    in6_addr addr6{};
    if (host.empty() || (host.front() != 'v' && host.front() != 'V')) {
      if (inet_pton(AF_INET6, std::string(host).c_str(), &addr6) != 1) return ParseError("bad IPv6 address");
    } else {
      return ParseError("unsupported IP literal");
    }
  } else {
    // RegNameChar has no ':', so only one colon can pass: "h:1:80" leaves the host "h:1" and
    // fails. IPv6 text without brackets fails the same way.
    if (auto colon = a.rfind(':'); colon != std::string_view::npos) {
      host = a.substr(0, colon);
      port = a.substr(colon + 1);
    }
    if (!CheckChars(host, RegNameChar)) return ParseError("bad character in host");
  }
  for (char c : port) {
    if (!IsDigit(c)) return ParseError("port is not a number");
  }
  // The length test comes first and keeps stoul to five digits, so it cannot overflow or throw. An
  // empty port, as in "h:", is accepted and stays empty.
  if (port.size() > 5 || (!port.empty() && std::stoul(std::string(port)) > 65535)) {
    return ParseError("port out of range");
  }
  out.host = std::string(host);
  out.port = std::string(port);
  return {};
}

// RFC 3986 section 5.2.4.
std::string RemoveDotSegments(std::string_view in) {
  // Each round shortens input, so the loop ends. For "/a/b/../c", "/a" and "/b" move to output,
  // "/../c" becomes "/c" and drops "/b", and the result is "/a/c".
  std::string input(in), output;
  while (!input.empty()) {
    if (input.starts_with("../")) {
      input.erase(0, 3);
    } else if (input.starts_with("./")) {
      input.erase(0, 2);
    } else if (input.starts_with("/./")) {
      input.erase(0, 2);
    } else if (input == "/.") {
      input = "/";
    } else if (input.starts_with("/../")) {
      // Three of the four characters go; the last slash stays to start the next segment. With
      // nothing left in output to drop, a surplus ".." has no effect.
      input.erase(0, 3);
      auto slash = output.rfind('/');
      output.erase(slash == std::string::npos ? 0 : slash);
    } else if (input == "/..") {
      input = "/";
      auto slash = output.rfind('/');
      output.erase(slash == std::string::npos ? 0 : slash);
    } else if (input == "." || input == "..") {
      input.clear();
    } else {
      std::size_t start = input.front() == '/' ? 1 : 0;
      std::size_t next = input.find('/', start);
      if (next == std::string::npos) next = input.size();
      output.append(input, 0, next);
      input.erase(0, next);
    }
  }
  return output;
}

bool IsLoopbackAddress(const sockaddr* sa) {
  if (sa->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
    return (ntohl(in->sin_addr.s_addr) >> 24) == 127;
  }
  if (sa->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
    if (IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr)) return true;
    if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr)) return in6->sin6_addr.s6_addr[12] == 127;
  }
  return false;
}

bool EqualFoldAscii(std::string_view a, std::string_view b) { return AsciiLower(a) == AsciiLower(b); }

// Parses and applies the shape and scheme rules; on plain http returns
// the loopback addresses that were checked.
Result<std::optional<std::vector<std::string>>> CheckAddress(const UriReference& u) {
  if (!u.scheme || u.scheme->empty() || !u.authority || u.host.empty() || u.userinfo ||
      (u.query && !u.query->empty()) || (u.fragment && !u.fragment->empty())) {
    return Fail(kUrlShape,
                "account service address needs a scheme and a host, and no user information, query or fragment");
  }
  // Success without a list means https, where no lookup is made; callers tell the two schemes
  // apart by this.
  if (EqualFoldAscii(*u.scheme, "https")) return std::optional<std::vector<std::string>>{};
  // The switch is tested before the lookup, so with it off an http address is refused without
  // resolving its host.
  if (EqualFoldAscii(*u.scheme, "http") && PlainHttpEnabled()) {
    if (auto addrs = ResolveLoopbackOnly(u.host)) return std::optional<std::vector<std::string>>(std::move(*addrs));
  }
  return Fail(kUrlScheme, "account service address must use https (plain http only to loopback in development)");
}

}  // namespace

Result<UriReference> ParseUriReference(std::string_view text) {
  UriReference u;
  std::string_view rest = text;
  // A scheme is letters, digits, "+-." before the first ':' that comes
  // ahead of any '/', '?' or '#'.
  if (auto colon = rest.find(':'); colon != std::string_view::npos) {
    std::string_view cand = rest.substr(0, colon);
    // A colon after '/', '?' or '#' belongs to a later part: "/v1/a:b" is a relative reference
    // with no scheme.
    if (cand.find_first_of("/?#") == std::string_view::npos) {
      if (cand.empty() || !IsAlpha(cand.front())) return ParseError("missing or bad scheme");
      for (char c : cand) {
        if (!(IsAlpha(c) || IsDigit(c) || c == '+' || c == '-' || c == '.')) {
          return ParseError("bad character in scheme");
        }
      }
      u.scheme = std::string(cand);
      rest = rest.substr(colon + 1);
    }
  }
  // The fragment is cut off before the query because it may itself hold '?': in "/p#a?b" the
  // fragment is "a?b" and there is no query.
  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    std::string_view frag = rest.substr(hash + 1);
    if (!CheckChars(frag, QueryChar)) return ParseError("bad character in fragment");
    u.fragment = std::string(frag);
    rest = rest.substr(0, hash);
  }
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    std::string_view query = rest.substr(q + 1);
    if (!CheckChars(query, QueryChar)) return ParseError("bad character in query");
    u.query = std::string(query);
    rest = rest.substr(0, q);
  }
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    // Query and fragment are gone by now, so only '/' can end the authority. The path left over is
    // empty or begins with that slash.
    auto slash = rest.find('/');
    std::string_view auth = rest.substr(0, slash);
    u.authority = std::string(auth);
    if (auto s = ParseAuthority(auth, u); !s) return Fail(std::move(s.error()));
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  if (!CheckChars(rest, PathChar)) return ParseError("bad character in path");
  u.path = std::string(rest);
  return u;
}

// RFC 3986 section 5.3.
std::string UriReference::ToString() const {
  std::string out;
  if (scheme) out += *scheme + ":";
  // Writes the authority as it was parsed, not host and port, so brackets and user information
  // survive. Parts are written by presence: an empty query still yields its '?'.
  if (authority) out += "//" + *authority;
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

Result<std::string> ValidateBaseUrl(std::string_view text) {
  auto u = ParseUriReference(text);
  if (!u) return Fail(std::move(u.error()));
  auto checked = CheckAddress(*u);
  if (!checked) return Fail(std::move(checked.error()));
  return std::string(text);
}

Result<std::string> NormalizeBaseUrl(std::string_view text) {
  auto v = ValidateBaseUrl(text);
  if (!v) return v;
  if (!v->empty() && v->back() == '/') v->pop_back();
  return v;
}

bool PlainHttpEnabled() {
  const char* value = std::getenv(api::kPlainHttpVariable);
  return value != nullptr && EqualFoldAscii(value, "true");
}

std::optional<std::vector<std::string>> ResolveLoopbackOnly(std::string_view host) {
  if (host.empty()) return std::nullopt;
  addrinfo hints{};
  // Both address families are asked for, so a host with a loopback IPv4 address and an outside
  // IPv6 address is still refused.
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(std::string(host).c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
    return std::nullopt;
  }
  std::vector<std::string> addrs;
  bool all_loopback = true;
  for (addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
    if (!IsLoopbackAddress(ai->ai_addr)) {
      all_loopback = false;
      break;
    }
    char buf[INET6_ADDRSTRLEN] = {};
    if (ai->ai_family == AF_INET) {
      inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(ai->ai_addr)->sin_addr, buf, sizeof buf);
      addrs.emplace_back(buf);
    } else {
      // IsLoopbackAddress accepts just the two IP families, so what is not AF_INET here is
      // AF_INET6 and the cast holds.
      inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(ai->ai_addr)->sin6_addr, buf, sizeof buf);
      addrs.push_back(fmt::format("[{}]", buf));
    }
  }
  freeaddrinfo(found);
  if (!all_loopback || addrs.empty()) return std::nullopt;
  return addrs;
}

bool IsLoopbackHost(std::string_view host) { return ResolveLoopbackOnly(host).has_value(); }

Result<std::string> JoinUrl(std::string_view base_text, std::string_view ref_text) {
  auto base = ParseUriReference(base_text);
  if (!base) return Fail(std::move(base.error()));
  auto ref = ParseUriReference(ref_text);
  if (!ref) return Fail(std::move(ref.error()));
  if (!base->scheme) return Fail(kUrlParse, "base address has no scheme");
  UriReference t;
  if (ref->scheme) {
    t = *ref;
    t.path = RemoveDotSegments(ref->path);
  } else {
    if (ref->authority) {
      t = *ref;
      t.path = RemoveDotSegments(ref->path);
    } else {
      // Only the authority text is copied; host and port of t stay empty, which is enough because
      // t is used for ToString alone.
      t.authority = base->authority;
      if (ref->path.empty()) {
        t.path = base->path;
        t.query = ref->query ? ref->query : base->query;
      } else {
        if (ref->path.front() == '/') {
          t.path = RemoveDotSegments(ref->path);
        } else {
          // Merge (section 5.2.3).
          std::string merged;
          if (base->authority && base->path.empty()) {
            merged = "/" + ref->path;
          } else {
            auto slash = base->path.rfind('/');
            // Everything after the last slash of the base path is replaced: "v1" on "/api/" gives
            // "/api/v1", but on "/api" it gives "/v1".
            merged = (slash == std::string::npos ? std::string() : base->path.substr(0, slash + 1)) + ref->path;
          }
          t.path = RemoveDotSegments(merged);
        }
        t.query = ref->query;
      }
    }
    t.scheme = base->scheme;
  }
  // The fragment comes from the reference even when that has none; the base's is never carried
  // over.
  t.fragment = ref->fragment;
  return t.ToString();
}

Result<CheckedAddress> CheckRequestAddress(std::string_view url) {
  auto u = ParseUriReference(url);
  if (!u) return Fail(std::move(u.error()));
  auto checked = CheckAddress(*u);
  if (!checked) return Fail(std::move(checked.error()));
  CheckedAddress out{std::string(url), {}};
  in6_addr literal{};
  // The parser has removed the brackets, so "::1" can be tested directly. A literal needs no name
  // lookup, hence no pinned entry.
  const bool ip_literal =
      inet_pton(AF_INET, u->host.c_str(), &literal) == 1 || inet_pton(AF_INET6, u->host.c_str(), &literal) == 1;
  if (*checked && !ip_literal) {
    std::string port = u->port;
    // Only http addresses reach this block, so 80 is the right default for the entry's port.
    if (port.empty()) port = "80";
    std::string entry = u->host + ":" + port + ":";
    for (std::size_t i = 0; i < (*checked)->size(); ++i) entry += (i ? "," : "") + (**checked)[i];
    out.pinned_resolve = std::move(entry);
  }
  return out;
}

}  // namespace tarvo
