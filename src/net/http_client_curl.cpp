#include "net/http_client.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "net/origin_gate.h"
#include "net/status_phrase.h"

namespace vesk {
namespace {

// Body bytes held for a caller before the transfer is paused until it catches up.
constexpr std::size_t kMaxBuffered = 256 * 1024;
// Body bytes gathered before the caller is woken for them. libcurl hands the body over a TLS
// record or an HTTP/2 frame at a time (about 16 KiB); waking the caller for each costs more
// than the caller's work on it.
constexpr std::size_t kWakeAt = 64 * 1024;
constexpr long kMaxRedirects = 10;
// Times one request goes again after its server dropped it unanswered.
constexpr int kUnansweredRestarts = 3;
constexpr long kMaxIdleConnections = 100;
constexpr long kIdleSeconds = 90;

std::string envVar(const char* upper, const char* lower) {
  if (const char* v = std::getenv(upper); v && *v) return v;
  if (const char* v = std::getenv(lower); v && *v) return v;
  return {};
}

bool startsWithNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// Certificates to trust besides the system's roots (SSL_CERT_FILE), parsed once.
class ExtraRoots {
 public:
  explicit ExtraRoots(const std::string& pemFile) {
    if (pemFile.empty()) return;
    BIO* bio = BIO_new_file(pemFile.c_str(), "r");
    if (bio == nullptr) return;
    while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) certs_.push_back(cert);
    ERR_clear_error();
    BIO_free(bio);
  }
  ~ExtraRoots() {
    for (X509* c : certs_) X509_free(c);
  }
  ExtraRoots(const ExtraRoots&) = delete;
  ExtraRoots& operator=(const ExtraRoots&) = delete;

  bool empty() const { return certs_.empty(); }
  void addTo(SSL_CTX* ctx) const {
    X509_STORE* store = SSL_CTX_get_cert_store(ctx);
    for (X509* c : certs_) X509_STORE_add_cert(store, c);  // a duplicate is harmless
    ERR_clear_error();
  }

 private:
  std::vector<X509*> certs_;
};

CURLcode addExtraRoots(CURL*, void* sslCtx, void* roots) {
  static_cast<const ExtraRoots*>(roots)->addTo(static_cast<SSL_CTX*>(sslCtx));
  return CURLE_OK;
}

// The proxy environment, read once when the client is made.
struct ProxyEnv {
  std::string https = envVar("HTTPS_PROXY", "https_proxy");
  std::string http = envVar("HTTP_PROXY", "http_proxy");
  std::string noProxy = envVar("NO_PROXY", "no_proxy");
};

// The sockets libcurl opens, and which of them have carried a complete HTTP/1.x response.
// An idle HTTP/1.1 connection has nothing to say until the next request goes out: bytes
// waiting on one lie past the end of the last response (a broken or hostile server) and
// would be read as the start of the next. libcurl 7.88 only notices them when they arrive in
// the read that ends the body, so the client looks again right before a request reuses the
// connection. Loop thread only (libcurl calls back from curl_multi_perform and from
// curl_multi_cleanup, which runs after the loop thread has ended).
class ConnectionWatch {
 public:
  curl_socket_t open(const curl_sockaddr& addr) {
    curl_socket_t s = ::socket(addr.family, addr.socktype | SOCK_CLOEXEC, addr.protocol);
    if (s != CURL_SOCKET_BAD) open_.insert(s);
    return s;
  }

  int close(curl_socket_t s) {
    open_.erase(s);
    servedH1_.erase(s);
    return ::close(s);
  }

  // The connection that was last used for easy, once its transfer is complete.
  void transferDone(CURL* easy) {
    long version = 0;
    curl_easy_getinfo(easy, CURLINFO_HTTP_VERSION, &version);
    if (version != CURL_HTTP_VERSION_1_0 && version != CURL_HTTP_VERSION_1_1) return;
    char* localIp = nullptr;
    char* peerIp = nullptr;
    long localPort = 0;
    long peerPort = 0;
    curl_easy_getinfo(easy, CURLINFO_LOCAL_IP, &localIp);
    curl_easy_getinfo(easy, CURLINFO_LOCAL_PORT, &localPort);
    curl_easy_getinfo(easy, CURLINFO_PRIMARY_IP, &peerIp);
    curl_easy_getinfo(easy, CURLINFO_PRIMARY_PORT, &peerPort);
    if (auto s = find(localIp, localPort, peerIp, peerPort); s != CURL_SOCKET_BAD) {
      servedH1_.insert(s);
    }
  }

  // Whether the connection about to carry easy's request is an HTTP/1.x one that carried a
  // response before and has bytes waiting: in the socket, or already read by TLS and held
  // in its buffer. A late TLS record of no data (a session ticket, a close) counts too;
  // it only costs a new connection.
  bool staleBytes(CURL* easy, const char* localIp, int localPort, const char* peerIp,
                  int peerPort) const {
    if (servedH1_.empty()) return false;  // HTTP/2 only so far: no socket to look up
    auto s = find(localIp, localPort, peerIp, peerPort);
    if (s == CURL_SOCKET_BAD || !servedH1_.contains(s)) return false;
    curl_tlssessioninfo* tls = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_TLS_SSL_PTR, &tls) == CURLE_OK && tls != nullptr &&
        tls->backend == CURLSSLBACKEND_OPENSSL && tls->internals != nullptr) {
      auto* ssl = static_cast<SSL*>(tls->internals);
      if (SSL_has_pending(ssl) != 0) return true;
    }
    char byte = 0;
    return ::recv(s, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
  }

 private:
  static bool sameEndpoint(const sockaddr_storage& a, const char* ip, long port) {
    char text[INET6_ADDRSTRLEN] = {};
    long got = 0;
    if (a.ss_family == AF_INET) {
      const auto& in = reinterpret_cast<const sockaddr_in&>(a);
      inet_ntop(AF_INET, &in.sin_addr, text, sizeof text);
      got = ntohs(in.sin_port);
    } else if (a.ss_family == AF_INET6) {
      const auto& in6 = reinterpret_cast<const sockaddr_in6&>(a);
      inet_ntop(AF_INET6, &in6.sin6_addr, text, sizeof text);
      got = ntohs(in6.sin6_port);
    } else {
      return false;
    }
    return got == port && ip != nullptr && std::string_view(text) == ip;
  }

  curl_socket_t find(const char* localIp, long localPort, const char* peerIp, long peerPort) const {
    for (curl_socket_t s : open_) {
      sockaddr_storage local{}, peer{};
      socklen_t localLen = sizeof local, peerLen = sizeof peer;
      if (getsockname(s, reinterpret_cast<sockaddr*>(&local), &localLen) != 0) continue;
      if (getpeername(s, reinterpret_cast<sockaddr*>(&peer), &peerLen) != 0) continue;
      if (sameEndpoint(local, localIp, localPort) && sameEndpoint(peer, peerIp, peerPort)) {
        return s;
      }
    }
    return CURL_SOCKET_BAD;
  }

  std::set<curl_socket_t> open_;
  std::set<curl_socket_t> servedH1_;
};

curl_socket_t openSocket(void* watch, curlsocktype, curl_sockaddr* addr) {
  return static_cast<ConnectionWatch*>(watch)->open(*addr);
}

int closeSocket(void* watch, curl_socket_t s) {
  return static_cast<ConnectionWatch*>(watch)->close(s);
}

// One request in flight. The caller's thread sets it up and waits; the loop thread
// feeds it through libcurl's callbacks.
struct Exchange {
  std::string url;
  CURL* easy = nullptr;
  ConnectionWatch* watch = nullptr;
  std::chrono::steady_clock::time_point deadline;
  // Loop thread only: the request was stopped before it went out on a connection with
  // stale bytes, and is to start again on a new one.
  bool reconnect = false;
  // Loop thread only: how often the request went again after the server dropped it unanswered.
  int unansweredRestarts = 0;
  curl_slist* headers = nullptr;
  char errbuf[CURL_ERROR_SIZE] = {};

  // Loop thread only: the status line and Location of the latest response seen.
  HttpStatus latest;
  std::string latestLocation;

  // Shared, under mu.
  std::mutex mu;
  std::condition_variable cv;
  bool statusReady = false;
  HttpStatus status;
  std::string body;     // bytes not yet taken by the caller
  bool paused = false;  // the transfer waits for the caller to take the body
  bool cancelled = false;
  bool done = false;  // libcurl no longer touches this exchange
  CURLcode result = CURLE_OK;
  bool multiplexed = false;  // the last response came over HTTP/2
  std::string redirectTarget;

  ~Exchange() {
    if (easy != nullptr) curl_easy_cleanup(easy);
    curl_slist_free_all(headers);
  }
};

void parseStatusLine(std::string_view line, HttpStatus& out) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  std::size_t sp = line.find(' ');
  if (sp == std::string_view::npos) return;
  std::string_view version = line.substr(5, sp - 5);  // after "HTTP/"
  std::string_view rest = line.substr(sp + 1);
  int code = 0;
  for (std::size_t i = 0; i < rest.size() && i < 3 && rest[i] >= '0' && rest[i] <= '9'; ++i) {
    code = code * 10 + (rest[i] - '0');
  }
  out.code = code;
  if (version.starts_with("1")) {
    out.text = std::string(rest);
  } else {
    std::string_view phrase = httpStatusPhrase(code);
    out.text = std::to_string(code) + (phrase.empty() ? "" : " " + std::string(phrase));
  }
}

// The value of the header line when it is the field lowerName ("location:"), without the
// blanks around it and the line end.
std::optional<std::string> fieldValue(std::string_view line, std::string_view lowerName) {
  if (!startsWithNoCase(line, lowerName)) return std::nullopt;
  line.remove_prefix(lowerName.size());
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n' || line.back() == ' ' ||
                           line.back() == '\t')) {
    line.remove_suffix(1);
  }
  return std::string(line);
}

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    parseStatusLine(line, ex->latest);
    ex->latest.validators = {};  // each response of a redirect chain brings its own
    ex->latestLocation.clear();
  } else if (auto location = fieldValue(line, "location:")) {
    ex->latestLocation = std::move(*location);
  } else if (auto etag = fieldValue(line, "etag:")) {
    ex->latest.validators.etag = std::move(*etag);
  } else if (auto modified = fieldValue(line, "last-modified:")) {
    ex->latest.validators.lastModified = std::move(*modified);
  }
  return size * count;
}

// Marks the status as known. Caller holds ex.mu.
void publishStatus(Exchange& ex) {
  if (ex.statusReady) return;
  ex.status = ex.latest;
  ex.statusReady = true;
}

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  std::size_t n = size * count;
  std::lock_guard lock(ex->mu);
  if (ex->cancelled) return 0;  // ends the transfer
  const bool statusNews = !ex->statusReady;
  publishStatus(*ex);
  if (!ex->body.empty() && ex->body.size() + n > kMaxBuffered) {
    ex->paused = true;
    ex->cv.notify_all();
    return CURL_WRITEFUNC_PAUSE;  // libcurl hands the same bytes over again on resume
  }
  const std::size_t before = ex->body.size();
  ex->body.append(data, n);
  // Woken for the status, then once a batch has gathered; the rest comes with the end of
  // the transfer (finish).
  if (statusNews || (before < kWakeAt && ex->body.size() >= kWakeAt)) ex->cv.notify_all();
  return n;
}

// Right before a request goes out on a connection, new or reused.
int beforeRequest(void* user, char* peerIp, char* localIp, int peerPort, int localPort) {
  auto* ex = static_cast<Exchange*>(user);
  if (!ex->watch->staleBytes(ex->easy, localIp, localPort, peerIp, peerPort)) {
    return CURL_PREREQFUNC_OK;
  }
  // Aborted before a byte was sent, the request leaves no trace but the connection, which
  // libcurl closes because the transfer ended early.
  ex->reconnect = true;
  return CURL_PREREQFUNC_ABORT;
}

// The code a reset stream's text names: libcurl ends it "... INTERNAL_ERROR (err 2)".
std::optional<std::uint32_t> resetCode(std::string_view text) {
  constexpr std::string_view kLead = "(err ";
  const std::size_t at = text.rfind(kLead);
  if (at == std::string_view::npos) return std::nullopt;
  const char* first = text.data() + at + kLead.size();
  const char* last = text.data() + text.size();
  std::uint32_t code = 0;
  auto [end, ec] = std::from_chars(first, last, code);
  if (ec != std::errc{} || end == last || *end != ')') return std::nullopt;
  return code;
}

// Whether connecting has a limit shorter than the request's.
bool connectLimited(const HttpClientOptions& options) {
  return options.connectTimeout.count() > 0 && options.connectTimeout < options.timeout;
}

std::string exchangeMessage(const Exchange& ex) {
  std::string detail = ex.errbuf[0] != '\0' ? ex.errbuf : curl_easy_strerror(ex.result);
  return "GET " + ex.url + ": " + detail;
}

Error exchangeError(const Exchange& ex, const HttpClientOptions& options) {
  const std::chrono::milliseconds limit = options.timeout;
  switch (ex.result) {
    case CURLE_OPERATION_TIMEDOUT:
      // Before the request's own deadline only the limit of connecting can have run out:
      // libcurl starts its clock for the request after the deadline was set.
      if (connectLimited(options) && std::chrono::steady_clock::now() < ex.deadline) {
        return Error("GET " + ex.url + ": connect timeout: no connection within " +
                     std::to_string(options.connectTimeout.count()) + " ms (" +
                     (ex.errbuf[0] != '\0' ? ex.errbuf : "timed out") + ")")
            .withKind(ErrorKind::kConnectTimeout);
      }
      return Error("GET " + ex.url + ": timeout: no complete response within " +
                   std::to_string(limit.count()) + " ms (" +
                   (ex.errbuf[0] != '\0' ? ex.errbuf : "timed out") + ")")
          .markTimeout();
    case CURLE_UNSUPPORTED_PROTOCOL:
      if (!ex.redirectTarget.empty()) {
        // Following would leave TLS, and with it the only proof of the server's identity.
        return Error("GET " + ex.url + ": refused redirect to " + ex.redirectTarget +
                     ": only https:// redirects are followed");
      }
      return Error(exchangeMessage(ex));
    case CURLE_HTTP2_STREAM:
      // libcurl's text names the stream and the code it was reset with.
      if (auto code = resetCode(ex.errbuf)) {
        return Error(exchangeMessage(ex)).withHttp2ErrorCode(*code);
      }
      return Error(exchangeMessage(ex)).withKind(ErrorKind::kStreamReset);
    default:
      return Error(exchangeMessage(ex));
  }
}

// The libcurl client. One multi handle, driven by a thread of the client's own, carries all
// requests: concurrent requests to one server share a single HTTP/2 connection (or reuse idle
// HTTP/1.1 ones), and each caller waits on its own exchange.
class CurlHttpClient final : public HttpClient {
  enum class Op { kAdd, kResume, kCancel };
  struct Command {
    Op op;
    std::shared_ptr<Exchange> ex;
  };

  HttpClientOptions options;
  ProxyEnv proxy;
  ExtraRoots roots{envVar("SSL_CERT_FILE", "ssl_cert_file")};
  CURLM* multi = nullptr;

  std::mutex mu;  // guards commands and stopping
  std::vector<Command> commands;
  bool stopping = false;

  OriginGate gate;
  std::map<CURL*, std::shared_ptr<Exchange>> active;  // loop thread only
  ConnectionWatch watch;                              // loop thread only
  std::thread loopThread;

 public:
  explicit CurlHttpClient(HttpClientOptions o) : options(o) {
    static std::once_flag curlInit;
    std::call_once(curlInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    multi = curl_multi_init();
    curl_multi_setopt(multi, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
    curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, kMaxIdleConnections);
    // The gate keeps an HTTP/1.x origin to 6 requests at once; this keeps libcurl from
    // opening more connections than that to any host, whatever its protocol turns out to be.
    curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS,
                      static_cast<long>(OriginGate::kHttp1Connections));
    curl_multi_setopt(multi, CURLMOPT_MAX_CONCURRENT_STREAMS,
                      static_cast<long>(std::max(1, options.streamsPerConnection)));
    loopThread = std::thread([this] { loop(); });
  }

  ~CurlHttpClient() override {
    {
      std::lock_guard lock(mu);
      stopping = true;
    }
    curl_multi_wakeup(multi);
    loopThread.join();
    curl_multi_cleanup(multi);
  }
  CurlHttpClient(const CurlHttpClient&) = delete;
  CurlHttpClient& operator=(const CurlHttpClient&) = delete;

 private:
  void post(Op op, std::shared_ptr<Exchange> ex) {
    {
      std::lock_guard lock(mu);
      commands.push_back({op, std::move(ex)});
    }
    curl_multi_wakeup(multi);
  }

  void configure(Exchange& ex, const HttpValidators& ifChanged) {
    CURL* h = ex.easy;
    curl_easy_setopt(h, CURLOPT_URL, ex.url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, ex.errbuf);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &ex);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &ex);
    curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, openSocket);
    curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, &watch);
    curl_easy_setopt(h, CURLOPT_CLOSESOCKETFUNCTION, closeSocket);
    curl_easy_setopt(h, CURLOPT_CLOSESOCKETDATA, &watch);
    ex.watch = &watch;
    curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, beforeRequest);
    curl_easy_setopt(h, CURLOPT_PREREQDATA, &ex);
    // Protocols: h2 where the server takes it, one connection shared by concurrent requests.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    curl_easy_setopt(h, CURLOPT_PIPEWAIT, 1L);
    curl_easy_setopt(h, CURLOPT_MAXAGE_CONN, kIdleSeconds);
    // TLS: verification is never switched off.
    curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!roots.empty()) {
      curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, addExtraRoots);
      curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, &roots);
    }
    // Redirects stay on https: the release index is trusted only through the TLS peer.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip");
    // One limit for the whole request; connecting has none of its own unless the options
    // give one.
    ex.deadline = std::chrono::steady_clock::now() + options.timeout;
    setTimeLimit(h, options.timeout);
    // Proxies only from the environment read at start; "" means direct.
    const std::string& p = startsWithNoCase(ex.url, "https:") ? proxy.https : proxy.http;
    curl_easy_setopt(h, CURLOPT_PROXY, p.c_str());
    curl_easy_setopt(h, CURLOPT_NOPROXY, proxy.noProxy.c_str());
    // libcurl's own "Accept: */*" goes too: the request carries nothing we chose but the
    // conditions the caller asked for.
    ex.headers = curl_slist_append(nullptr, "Accept:");
    if (!ifChanged.etag.empty())
      ex.headers = curl_slist_append(ex.headers, ("If-None-Match: " + ifChanged.etag).c_str());
    if (!ifChanged.lastModified.empty()) {
      ex.headers =
          curl_slist_append(ex.headers, ("If-Modified-Since: " + ifChanged.lastModified).c_str());
    }
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, ex.headers);
  }

  // limit for the whole request, and for connecting the options' own where it is shorter.
  void setTimeLimit(CURL* h, std::chrono::milliseconds limit) const {
    auto ms = std::max<long>(1, static_cast<long>(limit.count()));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, ms);
    if (connectLimited(options)) ms = std::min(ms, static_cast<long>(options.connectTimeout.count()));
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, ms);
  }

  // Loop thread: whether the server ended the request's HTTP/2 connection (GOAWAY, as nginx
  // does at its requests-per-connection limit) or refused its stream before any response
  // line came. Requests sent during the round trip in which a server closes are never
  // answered, and libcurl fails them ("Error in the HTTP2 framing layer", "stream ... was
  // not closed cleanly before end of the underlying stream"), or, when each connection they
  // were moved to closed in turn, "Connection died, tried 5 times before giving up". A GET
  // that got no response has done nothing, so it goes again on a new connection, a few times
  // at most. A reset with INTERNAL_ERROR is left to the caller's own retries, which pause
  // between attempts.
  bool droppedUnanswered(Exchange& ex, CURLcode result) {
    if (result != CURLE_HTTP2 && result != CURLE_HTTP2_STREAM && result != CURLE_PARTIAL_FILE &&
        result != CURLE_SEND_ERROR) {
      return false;
    }
    if (ex.latest.code != 0 || ex.unansweredRestarts >= kUnansweredRestarts) return false;
    if (resetCode(ex.errbuf) == kHttp2InternalError) return false;
    {
      std::lock_guard lock(ex.mu);
      if (ex.statusReady || ex.cancelled) return false;
    }
    ++ex.unansweredRestarts;
    return true;
  }

  // Loop thread: starts an exchange stopped by beforeRequest again, on a new connection and
  // within what is left of its time limit. CURLE_OK once it runs again, else the result
  // the exchange ends with.
  CURLcode restart(Exchange& ex) {
    ex.reconnect = false;
    curl_multi_remove_handle(multi, ex.easy);
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        ex.deadline - std::chrono::steady_clock::now());
    if (left <= std::chrono::milliseconds(0)) {
      std::snprintf(ex.errbuf, CURL_ERROR_SIZE, "time limit reached before a new connection");
      return CURLE_OPERATION_TIMEDOUT;
    }
    curl_easy_setopt(ex.easy, CURLOPT_FRESH_CONNECT, 1L);
    setTimeLimit(ex.easy, left);
    if (CURLMcode m = curl_multi_add_handle(multi, ex.easy); m != CURLM_OK) {
      std::snprintf(ex.errbuf, CURL_ERROR_SIZE, "%s", curl_multi_strerror(m));
      return CURLE_FAILED_INIT;
    }
    ex.errbuf[0] = '\0';
    return CURLE_OK;
  }

  // Loop thread: ends an exchange and wakes its caller.
  void finish(Exchange& ex, CURLcode result) {
    if (result == CURLE_OK) watch.transferDone(ex.easy);
    long version = 0;
    curl_easy_getinfo(ex.easy, CURLINFO_HTTP_VERSION, &version);
    curl_multi_remove_handle(multi, ex.easy);
    std::lock_guard lock(ex.mu);
    ex.multiplexed = version == CURL_HTTP_VERSION_2_0;
    ex.redirectTarget = ex.latestLocation;
    ex.result = result;
    if (result == CURLE_OK) publishStatus(ex);
    ex.done = true;
    ex.cv.notify_all();
  }

  void runCommands(std::vector<Command>& cmds) {
    for (Command& c : cmds) {
      CURL* h = c.ex->easy;
      switch (c.op) {
        case Op::kAdd:
          active[h] = c.ex;
          if (CURLMcode m = curl_multi_add_handle(multi, h); m != CURLM_OK) {
            active.erase(h);
            std::lock_guard lock(c.ex->mu);
            std::snprintf(c.ex->errbuf, CURL_ERROR_SIZE, "%s", curl_multi_strerror(m));
            c.ex->result = CURLE_FAILED_INIT;
            c.ex->done = true;
            c.ex->cv.notify_all();
          }
          break;
        case Op::kResume:
          if (active.contains(h)) curl_easy_pause(h, CURLPAUSE_CONT);
          break;
        case Op::kCancel:
          if (auto it = active.find(h); it != active.end()) {
            auto ex = it->second;
            active.erase(it);
            finish(*ex, CURLE_ABORTED_BY_CALLBACK);
          }
          break;
      }
    }
  }

  void collectDone() {
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      auto it = active.find(msg->easy_handle);
      if (it == active.end()) continue;
      auto ex = it->second;
      CURLcode result = msg->data.result;  // msg is invalid after the handle is removed
      if (ex->reconnect || droppedUnanswered(*ex, result)) {
        result = restart(*ex);
        if (result == CURLE_OK) continue;
      }
      active.erase(it);
      finish(*ex, result);
    }
  }

  void loop() {
    for (;;) {
      std::vector<Command> cmds;
      bool stop = false;
      {
        std::lock_guard lock(mu);
        cmds.swap(commands);
        stop = stopping;
      }
      runCommands(cmds);
      if (stop) break;
      int running = 0;
      curl_multi_perform(multi, &running);
      collectDone();
      curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
    // Requests still in flight when the client goes end as aborted.
    while (!active.empty()) {
      auto ex = active.begin()->second;
      active.erase(active.begin());
      finish(*ex, CURLE_ABORTED_BY_CALLBACK);
    }
  }

  // Caller thread: stops the transfer and waits until libcurl has let go of it.
  void cancel(const std::shared_ptr<Exchange>& ex, std::unique_lock<std::mutex>& lock) {
    ex->cancelled = true;
    lock.unlock();
    post(Op::kCancel, ex);
    lock.lock();
    ex->cv.wait(lock, [&] { return ex->done; });
  }

  Result<HttpStatus> request(std::string_view url, const StatusHandler& onStatus,
                             const BodySink& onBodyPiece, BodyCoding coding,
                             const HttpValidators& ifChanged) override {
    OriginGate::Pass pass = gate.enter(url);
    auto ex = std::make_shared<Exchange>();
    auto result = exchange(ex, url, onStatus, onBodyPiece, coding, ifChanged);
    bool multiplexed = false;
    {
      std::lock_guard lock(ex->mu);
      multiplexed = ex->multiplexed;
    }
    pass.release(multiplexed);
    return result;
  }

  // One request on the caller's thread, from the moment its turn has come.
  Result<HttpStatus> exchange(const std::shared_ptr<Exchange>& ex, std::string_view url,
                              const StatusHandler& onStatus, const BodySink& onBodyPiece,
                              BodyCoding coding, const HttpValidators& ifChanged) {
    ex->url = std::string(url);
    ex->easy = curl_easy_init();
    if (ex->easy == nullptr) return fail("GET " + ex->url + ": cannot create a request");
    configure(*ex, ifChanged);
    // gzip is still asked for, so a store that keeps the file compressed and labels it so
    // sends it as it is rather than decoding it on the way.
    if (coding == BodyCoding::kAsSent)
      curl_easy_setopt(ex->easy, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    post(Op::kAdd, ex);

    std::unique_lock lock(ex->mu);
    bool statusGiven = false;
    std::string piece;  // swapped with the exchange's body, so both keep their capacity
    for (;;) {
      ex->cv.wait(
          lock, [&] { return ex->done || !ex->body.empty() || (ex->statusReady && !statusGiven); });
      if (ex->statusReady && !statusGiven) {
        statusGiven = true;
        HttpStatus st = ex->status;
        lock.unlock();
        bool wanted = onStatus(st);
        lock.lock();
        if (!wanted) {
          if (!ex->done) cancel(ex, lock);
          return st;
        }
        continue;
      }
      if (!ex->body.empty()) {
        piece.clear();
        piece.swap(ex->body);
        bool resume = ex->paused;
        ex->paused = false;
        lock.unlock();
        if (resume) post(Op::kResume, ex);
        Result<void> r = onBodyPiece(piece);
        lock.lock();
        if (!r) {
          if (!ex->done) cancel(ex, lock);
          return fail(std::move(r.error()));
        }
        continue;
      }
      break;  // done, and every byte delivered
    }
    if (ex->result != CURLE_OK) return fail(exchangeError(*ex, options));
    return ex->status;
  }
};

}  // namespace

std::unique_ptr<HttpClient> makeOsHttpClient(HttpClientOptions options) {
  return std::make_unique<CurlHttpClient>(options);
}

}  // namespace vesk
