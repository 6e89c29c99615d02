// libcurl exchanges with a pool of easy handles (each keeps its own
// connection cache, so sequential calls reuse their connection).
#include "account/http_client.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <mutex>

#include "account/address.h"
#include "base/thread_annotations.h"

namespace tarvo {
namespace {

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
  std::string body;
  std::size_t max_body = 0;
  bool truncated = false;
  bool headers_done = false;
};

std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  const std::size_t room = t->max_body - t->body.size();
  if (n > room) {
    t->body.append(data, room);
    t->truncated = true;
    return 0;  // stop reading: what follows is never taken in
  }
  t->body.append(data, n);
  return n;
}

std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  if (n == 2 && data[0] == '\r' && data[1] == '\n') t->headers_done = true;
  if (n >= 5 && std::string_view(data, 5) == "HTTP/") t->headers_done = false;  // a new status line (1xx)
  return n;
}

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

Slist Append(Slist list, const std::string& line) {
  curl_slist* raw = curl_slist_append(list.get(), line.c_str());
  if (raw == nullptr) return list;
  (void)list.release();
  return Slist(raw);
}

bool IsRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

struct HttpClient::Pool {
  Mutex mu;
  std::vector<CURL*> idle GUARDED_BY(mu);

  CURL* Take() {
    {
      MutexLock lock(mu);
      if (!idle.empty()) {
        CURL* h = idle.back();
        idle.pop_back();
        return h;
      }
    }
    return curl_easy_init();
  }
  void Give(CURL* h) {
    MutexLock lock(mu);
    idle.push_back(h);
  }
  ~Pool() {
    for (CURL* h : idle) curl_easy_cleanup(h);
  }
};

HttpClient::HttpClient(HttpSettings settings) : settings_(settings), pool_(std::make_unique<Pool>()) { GlobalInit(); }

HttpClient::~HttpClient() = default;

Expected<HttpAnswer, HttpFailure> HttpClient::Send(const HttpRequest& request) const {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + settings_.deadline;
  auto fail = [](HttpStage stage, std::string_view code, std::string message) {
    return std::unexpected(HttpFailure{stage, Error(code, message)});
  };

  auto checked = CheckRequestAddress(request.url);
  if (!checked) return std::unexpected(HttpFailure{HttpStage::Send, std::move(checked.error())});

  CURL* h = pool_->Take();
  if (h == nullptr) return fail(HttpStage::Send, kHttpTransport, "cannot create an HTTP handle");
  // The handle goes back with its options cleared: they point at this
  // call's error buffer, body sink and header lists, which end with it,
  // while the pooled handle (and its connections) live on.
  struct Return {
    Pool& pool;
    CURL* h;
    ~Return() {
      curl_easy_reset(h);
      pool.Give(h);
    }
  } give_back{*pool_, h};

  HttpMethod method = request.method;
  std::string url = checked->url;
  std::string pinned = checked->pinned_resolve;

  for (int hop = 0;; ++hop) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return fail(HttpStage::Send, kHttpTimeout, "deadline passed before the answer came");

    curl_easy_reset(h);
    const bool send_body = method == HttpMethod::Post;
    Transfer t;
    t.max_body = settings_.max_body;
    char errbuf[CURL_ERROR_SIZE] = {};

    Slist headers;
    for (const auto& [name, value] : request.headers) {
      if (!send_body && name == "Content-Type") continue;
      headers = Append(std::move(headers), name + ": " + value);
    }
    headers = Append(std::move(headers), "Expect:");
    Slist resolve;
    if (!pinned.empty()) resolve = Append(std::move(resolve), pinned);

    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings_.connect_timeout.count()));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
    curl_easy_setopt(h, CURLOPT_USERAGENT, "tarvo");
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    if (resolve) curl_easy_setopt(h, CURLOPT_RESOLVE, resolve.get());
    if (send_body) {
      curl_easy_setopt(h, CURLOPT_POST, 1L);
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    } else {
      curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    }

    CURLcode rc = curl_easy_perform(h);
    if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && t.truncated)) {
      const HttpStage stage = t.headers_done ? HttpStage::Read : HttpStage::Send;
      const std::string_view code = rc == CURLE_OPERATION_TIMEDOUT ? kHttpTimeout : kHttpTransport;
      std::string detail = errbuf[0] != '\0' ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
      return fail(stage, code, detail);
    }
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    char* location = nullptr;
    curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location);

    if (!IsRedirect(status) || location == nullptr || request.redirects == Redirects::Refuse) {
      return HttpAnswer{status, std::move(t.body), t.truncated};
    }
    if (hop + 1 > settings_.max_redirects) {
      return fail(HttpStage::Send, kHttpTooManyRedirects,
                  fmt::format("stopped after {} redirects", settings_.max_redirects));
    }
    auto next = CheckRequestAddress(location);
    if (!next) {
      return fail(HttpStage::Send, kHttpRedirectRefused,
                  "redirect to an address the account rules do not allow: " + next.error().message);
    }
    url = next->url;
    pinned = next->pinned_resolve;
    // As browsers do: 303, and 301/302 after a POST, continue as GET.
    if (status == 303 || ((status == 301 || status == 302) && method == HttpMethod::Post)) {
      method = HttpMethod::Get;
    }
  }
}

}  // namespace tarvo
