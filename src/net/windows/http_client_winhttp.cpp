// The HTTPS client over WinHTTP, synchronous: each get() runs its exchange on the caller's
// thread with a request handle of its own, on a session shared by every caller that takes
// the same way out (direct, or through one proxy), whose pool keeps connections alive.
//
// WinHTTP's own redirect following, decompression and proxy lookup are not used: each
// differs between Windows versions (and Wine), and the contract fixes them. So redirects
// are followed here (https only, at most 10), gzip is asked for and undone with zlib, and
// the proxy comes from the environment read when the client is made, with NO_PROXY matched
// here. The one time limit of a request is kept by giving every blocking call no more than
// the time left, and by checking it between reads of the body. An origin that has not
// answered over HTTP/2 takes 6 requests at once (OriginGate; Wine's WinHTTP speaks HTTP/1.1
// only), and each session keeps to 6 connections per server as well.
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/text.h"
#include "net/http_client.h"
#include "net/inflater.h"
#include "net/origin_gate.h"
#include "net/proxy_env.h"
#include "net/status_phrase.h"
#include "net/url.h"
#include "net/windows/winhttp_errors.h"
#include "platform/windows/win_text.h"

namespace vesk {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMaxRedirects = 10;
// Largest piece read from WinHTTP, and largest decoded piece handed to the body sink.
constexpr DWORD kPieceSize = 64 * 1024;

struct HandleCloser {
  void operator()(HINTERNET h) const { WinHttpCloseHandle(h); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// Collects what a failed TLS handshake says about the server's certificate: WinHTTP
// reports the reasons only to the status callback. The context is the request's
// secureFailure flags.
void CALLBACK onStatusCallback(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info,
                               DWORD infoLength) {
  if (status != WINHTTP_CALLBACK_STATUS_SECURE_FAILURE || context == 0 || info == nullptr ||
      infoLength < sizeof(DWORD)) {
    return;
  }
  *reinterpret_cast<DWORD*>(context) |= *static_cast<const DWORD*>(info);
}

// A session: one pool of connections, direct or through one named proxy ("host:port").
// TLS 1.2 or later only, HTTP/2 offered where the system has it, no agent string (so no
// User-Agent header), secure failures reported to onStatusCallback.
Result<Handle> openSession(const std::optional<std::wstring>& proxy) {
  Handle session(proxy ? WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NAMED_PROXY, proxy->c_str(),
                                     WINHTTP_NO_PROXY_BYPASS, 0)
                       : WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                     WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) return fail("WinHTTP session: " + win::winHttpErrorText(GetLastError()));
  // Systems without TLS 1.3 may refuse its flag; TLS 1.2 alone is then the floor. Nothing
  // older is ever allowed, even where the system would offer it.
  DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
  if (!WinHttpSetOption(session.get(), WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols,
                        sizeof protocols)) {
    protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
    if (!WinHttpSetOption(session.get(), WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols,
                          sizeof protocols)) {
      return fail("WinHTTP session: cannot restrict TLS to 1.2 or later: " +
                  win::winHttpErrorText(GetLastError()));
    }
  }
  DWORD connections = OriginGate::kHttp1Connections;
  (void)WinHttpSetOption(session.get(), WINHTTP_OPTION_MAX_CONNS_PER_SERVER, &connections,
                         sizeof connections);
  (void)WinHttpSetOption(session.get(), WINHTTP_OPTION_MAX_CONNS_PER_1_0_SERVER, &connections,
                         sizeof connections);
  // Windows 10 1607 and later; elsewhere (older Windows, Wine) requests run on HTTP/1.1.
  DWORD http2 = WINHTTP_PROTOCOL_FLAG_HTTP2;
  (void)WinHttpSetOption(session.get(), WINHTTP_OPTION_ENABLE_HTTP_PROTOCOL, &http2, sizeof http2);
  if (WinHttpSetStatusCallback(session.get(), onStatusCallback,
                               WINHTTP_CALLBACK_FLAG_SECURE_FAILURE,
                               0) == WINHTTP_INVALID_STATUS_CALLBACK) {
    return fail("WinHTTP session: " + win::winHttpErrorText(GetLastError()));
  }
  return session;
}

// One way out: a session, or why the proxy configured for it cannot be used.
struct Route {
  std::optional<Handle> session;
  std::string proxy;  // "host:port", "" for the direct way
  std::string error;
};

Route makeRoute(const std::string& proxyVariable, const std::string& proxyUrl) {
  Route route;
  std::optional<std::wstring> proxy;
  if (!proxyUrl.empty()) {
    std::optional<std::string> hostPort = proxyHostPort(proxyUrl);
    if (!hostPort) {
      // The value is not repeated: it may hold a password.
      route.error = "the proxy in " + proxyVariable +
                    " is not usable: only http:// proxies without user information are supported";
      return route;
    }
    // Given as "host:port": Wine takes no scheme in a proxy name.
    proxy = win::widen(*hostPort);
    route.proxy = *hostPort;
  }
  auto session = openSession(proxy);
  if (session) {
    route.session = std::move(*session);
  } else {
    route.error = session.error().message();
  }
  return route;
}

std::optional<std::wstring> queryHeader(HINTERNET request, DWORD info) {
  DWORD bytes = 0;
  if (WinHttpQueryHeaders(request, info, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER,
                          &bytes, WINHTTP_NO_HEADER_INDEX)) {
    return std::wstring();
  }
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return std::nullopt;  // absent
  std::wstring value(bytes / sizeof(wchar_t) + 1, L'\0');
  bytes = static_cast<DWORD>(value.size() * sizeof(wchar_t));
  if (!WinHttpQueryHeaders(request, info, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &bytes,
                           WINHTTP_NO_HEADER_INDEX)) {
    return std::nullopt;
  }
  value.resize(bytes / sizeof(wchar_t));
  return value;
}

std::optional<std::uint64_t> contentLength(HINTERNET request) {
  std::optional<std::wstring> text = queryHeader(request, WINHTTP_QUERY_CONTENT_LENGTH);
  if (!text || text->empty() || text->size() > 19) return std::nullopt;
  std::uint64_t n = 0;
  for (wchar_t c : *text) {
    if (c < L'0' || c > L'9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - L'0');
  }
  return n;
}

bool isRedirect(int code) {
  return code == 300 || code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

// What every request of one client shares: its options, and the sessions for each way out.
struct ClientState {
  HttpClientOptions options;
  ProxyEnv proxy = readProxyEnv();
  Route direct = makeRoute("", "");
  Route viaHttpsProxy = proxy.https.empty() ? Route{} : makeRoute("HTTPS_PROXY", proxy.https);
  Route viaHttpProxy = proxy.http.empty() ? Route{} : makeRoute("HTTP_PROXY", proxy.http);

  explicit ClientState(HttpClientOptions o) : options(o) {}

  const Route& routeFor(const Url& url) const {
    const bool https = url.scheme == "https";
    const std::string& proxyUrl = https ? proxy.https : proxy.http;
    if (proxyUrl.empty() || bypassesProxy(proxy.noProxy, url.host)) return direct;
    return https ? viaHttpsProxy : viaHttpProxy;
  }
};

// One request to one URL: the handles and what the TLS handshake reported. Stays in place
// while its handles live: the status callback writes to secureFailure through its address.
struct Hop {
  Handle connection;
  Handle request;
  DWORD secureFailure = 0;
  std::string proxy;  // the proxy it goes through, "" when direct
  Hop() = default;
  Hop(const Hop&) = delete;
  Hop& operator=(const Hop&) = delete;
};

// One get(): the URL asked for (which every error names), its deadline, and the steps.
class Exchange {
 public:
  Exchange(const ClientState& client, std::string_view url, HttpClient::BodyCoding coding,
           const HttpValidators& ifChanged)
      : client_(client),
        url_(url),
        coding_(coding),
        ifChanged_(ifChanged),
        deadline_(Clock::now() + client.options.timeout) {}

  // Whether the last response came over HTTP/2.
  bool multiplexed() const { return multiplexed_; }

  Result<HttpStatus> run(const HttpClient::StatusHandler& onStatus,
                         const HttpClient::BodySink& onBody) {
    std::string current = url_;
    for (int redirects = 0;; ++redirects) {
      Hop hop;
      if (auto sent = send(hop, current); !sent) return fail(std::move(sent.error()));
      auto status = readStatus(hop);
      if (!status) return fail(std::move(status.error()));
      if (isRedirect(status->code)) {
        std::optional<std::wstring> location =
            queryHeader(hop.request.get(), WINHTTP_QUERY_LOCATION);
        if (location && !location->empty()) {
          if (redirects == kMaxRedirects) {
            return fail(message("stopped after " + std::to_string(kMaxRedirects) +
                                " redirects: at most " + std::to_string(kMaxRedirects) +
                                " are followed"));
          }
          std::string target = resolveUrl(current, win::narrow(*location));
          if (!lowerAscii(target.substr(0, 6)).starts_with("https:")) {
            // Leaving TLS would drop the only proof of the server's identity.
            return fail(message("refused redirect to " + target +
                                ": only https:// redirects are followed"));
          }
          discardBody(hop);
          current = std::move(target);
          continue;
        }
      }
      if (!onStatus(*status)) return *status;
      if (auto body = readBody(hop, onBody); !body) return fail(std::move(body.error()));
      return *status;
    }
  }

 private:
  std::string message(std::string_view reason) const {
    return "GET " + url_ + ": " + std::string(reason);
  }

  Error timeoutError(std::string_view detail) const {
    std::string text = "timeout: no complete response within " +
                       std::to_string(client_.options.timeout.count()) + " ms";
    if (!detail.empty()) text += ": " + std::string(detail);
    return Error(message(text)).markTimeout();
  }

  // The error of a failed WinHTTP call, with the proxy it went through and the
  // certificate's faults when the handshake named some.
  Error callError(DWORD code, const Hop& hop) const {
    std::string text = win::winHttpErrorText(code);
    if (!hop.proxy.empty()) text = "through the proxy " + hop.proxy + ": " + text;
    if (win::isTimeoutCode(code) || Clock::now() >= deadline_) return timeoutError(text);
    if (std::string cert = win::secureFailureText(hop.secureFailure); !cert.empty()) {
      text = cert + ": " + text;
    }
    return Error(message(text));
  }

  // Whether connecting has a limit shorter than the request's.
  bool connectLimited() const {
    const HttpClientOptions& o = client_.options;
    return o.connectTimeout.count() > 0 && o.connectTimeout < o.timeout;
  }
  // The limit of connecting, of left milliseconds left in all.
  int connectTimeLeft(int left) const {
    if (!connectLimited()) return left;
    return static_cast<int>(std::min<long long>(left, client_.options.connectTimeout.count()));
  }
  Error connectTimeoutError(DWORD code) const {
    return Error(message("connect timeout: no connection within " +
                         std::to_string(client_.options.connectTimeout.count()) + " ms (" +
                         win::winHttpErrorText(code) + ")"))
        .withKind(ErrorKind::kConnectTimeout);
  }

  // Milliseconds left, at least 1: WinHTTP takes 0 for no limit at all.
  int timeLeft() const {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 1, INT_MAX));
  }

  Result<void> setTimeout(HINTERNET request, DWORD option) const {
    DWORD ms = static_cast<DWORD>(timeLeft());
    if (!WinHttpSetOption(request, option, &ms, sizeof ms)) {
      return fail(message("cannot set a time limit: " + win::winHttpErrorText(GetLastError())));
    }
    return {};
  }

  // Opens the hop's handles for url and sends the request; returns once the response's
  // headers have arrived.
  Result<void> send(Hop& hop, const std::string& url) {
    std::optional<Url> parsed = parseUrl(url);
    if (!parsed) {
      return fail(
          message(url == url_ ? "not an http:// or https:// URL" : "bad redirect target " + url));
    }
    const Route& route = client_.routeFor(*parsed);
    if (!route.session) return fail(message(route.error));
    hop.proxy = route.proxy;

    std::optional<std::wstring> host = win::widenTerminated(parsed->host);
    std::optional<std::wstring> target = win::widenTerminated(parsed->target);
    if (!host || !target) return fail(message("URL holds a NUL character"));
    hop.connection.reset(WinHttpConnect(route.session->get(), host->c_str(),
                                        static_cast<INTERNET_PORT>(parsed->port), 0));
    if (!hop.connection) return fail(callError(GetLastError(), hop));
    hop.request.reset(WinHttpOpenRequest(hop.connection.get(), L"GET", target->c_str(), nullptr,
                                         WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                         parsed->scheme == "https" ? WINHTTP_FLAG_SECURE : 0));
    if (!hop.request) return fail(callError(GetLastError(), hop));
    HINTERNET request = hop.request.get();

    DWORD_PTR context = reinterpret_cast<DWORD_PTR>(&hop.secureFailure);
    DWORD features = WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_REDIRECTS;
    if (!WinHttpSetOption(request, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context) ||
        !WinHttpSetOption(request, WINHTTP_OPTION_DISABLE_FEATURE, &features, sizeof features) ||
        !WinHttpAddRequestHeaders(request, L"Accept-Encoding: gzip", static_cast<DWORD>(-1),
                                  WINHTTP_ADDREQ_FLAG_ADD) ||
        !addCondition(request, L"If-None-Match: ", ifChanged_.etag) ||
        !addCondition(request, L"If-Modified-Since: ", ifChanged_.lastModified)) {
      return fail(message("cannot set up the request: " + win::winHttpErrorText(GetLastError())));
    }
    // Each stage may take what is left of the limit. Wine waits for the TLS handshake and
    // the headers under the receive-response limit only, so that one is set too.
    int left = timeLeft();
    if (!WinHttpSetTimeouts(request, left, connectTimeLeft(left), left, left)) {
      return fail(message("cannot set a time limit: " + win::winHttpErrorText(GetLastError())));
    }
    if (auto r = setTimeout(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT); !r)
      return fail(std::move(r.error()));
    if (!WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0,
                            0, 0)) {
      const DWORD code = GetLastError();
      // Before the deadline only the limit of connecting can have run out here.
      if (connectLimited() && win::isTimeoutCode(code) && Clock::now() < deadline_)
        return fail(connectTimeoutError(code));
      return fail(callError(code, hop));
    }
    if (auto r = setTimeout(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT); !r)
      return fail(std::move(r.error()));
    if (!WinHttpReceiveResponse(request, nullptr)) return fail(callError(GetLastError(), hop));
    return {};
  }

  // Adds the header field (its name given with ": ") when value is not empty. False, with
  // WinHTTP's error, when it cannot be added.
  static bool addCondition(HINTERNET request, std::wstring_view field, const std::string& value) {
    if (value.empty()) return true;
    std::wstring line = std::wstring(field) + win::widen(value);
    return WinHttpAddRequestHeaders(request, line.c_str(), static_cast<DWORD>(line.size()),
                                    WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE) != FALSE;
  }

  // "<code> <phrase>" as the server sent it; HTTP/2 has no phrase, so there (and wherever
  // the phrase is empty) the standard one. With the response's ETag and Last-Modified.
  Result<HttpStatus> readStatus(const Hop& hop) {
    HINTERNET request = hop.request.get();
    DWORD code = 0, size = sizeof code;
    if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &code, &size, WINHTTP_NO_HEADER_INDEX)) {
      return fail(callError(GetLastError(), hop));
    }
    HttpStatus status;
    status.code = static_cast<int>(code);
    std::string phrase;
    DWORD used = 0, usedSize = sizeof used;
    const bool http2 =
        WinHttpQueryOption(request, WINHTTP_OPTION_HTTP_PROTOCOL_USED, &used, &usedSize) &&
        (used & WINHTTP_PROTOCOL_FLAG_HTTP2) != 0;
    multiplexed_ = http2;
    if (!http2) {
      if (auto text = queryHeader(request, WINHTTP_QUERY_STATUS_TEXT)) phrase = win::narrow(*text);
    }
    if (phrase.empty()) phrase = std::string(httpStatusPhrase(status.code));
    status.text = std::to_string(code) + (phrase.empty() ? "" : " " + phrase);
    if (auto etag = queryHeader(request, WINHTTP_QUERY_ETAG)) {
      status.validators.etag = win::narrow(*etag);
    }
    if (auto modified = queryHeader(request, WINHTTP_QUERY_LAST_MODIFIED)) {
      status.validators.lastModified = win::narrow(*modified);
    }
    return status;
  }

  // Waits (no longer than the time left) for the next bytes of the body and reads them
  // into buffer; 0 at the body's end.
  Result<DWORD> readPiece(const Hop& hop, std::string& buffer) const {
    HINTERNET request = hop.request.get();
    if (auto r = setTimeout(request, WINHTTP_OPTION_RECEIVE_TIMEOUT); !r)
      return fail(std::move(r.error()));
    DWORD available = 0;
    if (!WinHttpQueryDataAvailable(request, &available)) {
      DWORD code = GetLastError();
      // Wine fails the query so at the end of an empty chunked body; a read tells.
      if (code != ERROR_INSUFFICIENT_BUFFER) return fail(callError(code, hop));
      available = kPieceSize;
    }
    if (available == 0) return 0;
    DWORD got = 0;
    if (!WinHttpReadData(request, buffer.data(), std::min(available, kPieceSize), &got)) {
      return fail(callError(GetLastError(), hop));
    }
    return got;
  }

  // Reads a redirect's body away, so that its connection goes back to the pool. One that
  // is long or broken is left, and its connection closed with the request; one that
  // stalls uses up the request's time limit, as it would anywhere else.
  void discardBody(const Hop& hop) const {
    std::string buffer(kPieceSize, '\0');
    for (DWORD total = 0; total < kPieceSize && Clock::now() < deadline_;) {
      auto got = readPiece(hop, buffer);
      if (!got || *got == 0) return;
      total += *got;
    }
  }

  Result<void> readBody(const Hop& hop, const HttpClient::BodySink& onBody) const {
    HINTERNET request = hop.request.get();
    std::optional<Inflater> inflater;
    std::string encoding;
    if (coding_ == HttpClient::BodyCoding::kAsSent) {
      // The body is taken as the server holds it, whatever it is labelled with.
    } else if (auto e = queryHeader(request, WINHTTP_QUERY_CONTENT_ENCODING)) {
      encoding = lowerAscii(win::narrow(*e));
    }
    if (encoding == "gzip" || encoding == "x-gzip") {
      inflater.emplace(Inflater::Format::kGzip, "GET " + url_);
    } else if (encoding == "deflate") {
      inflater.emplace(Inflater::Format::kZlib, "GET " + url_);
    } else if (!encoding.empty() && encoding != "identity") {
      return fail(message("unsupported content encoding " + encoding));
    }
    // A connection that ends early may look like the body's end; the length tells.
    const std::optional<std::uint64_t> expected = contentLength(request);
    std::uint64_t received = 0;
    std::string buffer(kPieceSize, '\0');
    for (;;) {
      if (Clock::now() >= deadline_) return fail(timeoutError(""));
      auto got = readPiece(hop, buffer);
      if (!got) return fail(std::move(got.error()));
      if (*got == 0) break;
      received += *got;
      std::string_view piece(buffer.data(), *got);
      Result<void> taken = inflater ? inflater->feed(piece, onBody) : onBody(piece);
      if (!taken) return taken;
    }
    if (expected && received != *expected) {
      return fail(message("connection closed after " + std::to_string(received) + " of " +
                          std::to_string(*expected) + " body bytes"));
    }
    if (inflater && !inflater->finished()) return fail(message("gzip body cut short"));
    return {};
  }

  const ClientState& client_;
  const std::string url_;
  const HttpClient::BodyCoding coding_;
  const HttpValidators ifChanged_;
  const Clock::time_point deadline_;
  bool multiplexed_ = false;
};

// The WinHTTP client: each request runs on its caller's thread, over the sessions that
// ClientState holds for each way out.
class WinHttpClient final : public HttpClient {
 public:
  explicit WinHttpClient(HttpClientOptions options) : state_(options) {}

 private:
  Result<HttpStatus> request(std::string_view url, const StatusHandler& onStatus,
                             const BodySink& onBody, BodyCoding coding,
                             const HttpValidators& ifChanged) override {
    // The time limit starts once the request's turn has come.
    OriginGate::Pass pass = gate_.enter(url);
    Exchange exchange(state_, url, coding, ifChanged);
    auto result = exchange.run(onStatus, onBody);
    pass.release(exchange.multiplexed());
    return result;
  }

  ClientState state_;
  OriginGate gate_;
};

}  // namespace

std::unique_ptr<HttpClient> makeOsHttpClient(HttpClientOptions options) {
  return std::make_unique<WinHttpClient>(options);
}

}  // namespace vesk
