// The HTTP exchange under the account client and the device login
// (libcurl, HTTP/1.1, system trusted roots, no proxy, no cookies).
//
// Each exchange has one deadline for everything from sending to the last
// body byte, reads at most `max_body` bytes of the answer (the rest is
// left unread, without an error) and reuses pooled connections. Every
// address, the first and each redirect target, must pass the account
// address rule. A request follows redirects only when it asks to (callers
// never ask for one that carries a credential, ticket or device code),
// and then at most ten. Plain-http addresses are connected to the loopback
// addresses that the rule checked, never to a second lookup's answer.
//
//   HttpClient http(HttpSettings{});
//   HttpRequest req;
//   req.url = url;  // a GET that refuses redirects
//   auto answer = http.Send(req);
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"

namespace tarvo {

inline constexpr std::string_view kHttpTransport = "account.http.transport";
inline constexpr std::string_view kHttpTimeout = "account.http.timeout";
inline constexpr std::string_view kHttpTooManyRedirects = "account.http.too_many_redirects";
inline constexpr std::string_view kHttpRedirectRefused = "account.http.redirect_refused";

inline constexpr std::size_t kMaxAnswerBytes = 4 * 1024 * 1024;

struct HttpSettings {
  std::chrono::milliseconds connect_timeout{5000};  // resolution, TCP and TLS
  std::chrono::milliseconds deadline{10000};        // the whole exchange
  std::size_t max_body = kMaxAnswerBytes;
  int max_redirects = 10;
};

enum class HttpMethod { Get, Post };
enum class Redirects { Follow, Refuse };

struct HttpRequest {
  HttpMethod method = HttpMethod::Get;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // sent only with Post
  Redirects redirects = Redirects::Refuse;
};

struct HttpAnswer {
  long status = 0;
  std::string body;
  bool truncated = false;  // the body was longer than max_body
};

// Where an exchange failed: before the answer's headers were complete
// (sending), or while its body was read.
enum class HttpStage { Send, Read };
struct HttpFailure {
  HttpStage stage = HttpStage::Send;
  Error error;
};

class HttpClient {
 public:
  explicit HttpClient(HttpSettings settings);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Safe to call from several threads at once.
  Expected<HttpAnswer, HttpFailure> Send(const HttpRequest& request) const;

  const HttpSettings& Settings() const { return settings_; }

 private:
  struct Pool;
  HttpSettings settings_;
  std::unique_ptr<Pool> pool_;
};

}  // namespace tarvo
