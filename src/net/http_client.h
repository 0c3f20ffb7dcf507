// The HTTP seam: every download of the updater goes through an HttpClient, so tests above
// the network can serve bodies, statuses and failures from a table, and each system brings
// its own client (libcurl on Linux, WinHTTP on Windows; makeOsHttpClient makes it). Callers
// on any thread simply block in get() until their exchange is over.
//
// Fixed behaviour of the system's clients: ALPN offers h2 and http/1.1; TLS 1.2 or later, the
// server's chain and host name always verified against the system's roots plus the certificates
// named by SSL_CERT_FILE; redirects followed up to 10 times and only to https:// URLs; gzip asked
// for and undone; no cookies; no request headers of our own but the two conditional ones a
// caller may ask for (If-None-Match, If-Modified-Since); proxies from HTTPS_PROXY, HTTP_PROXY
// and NO_PROXY, read when the client is made; one time limit per request that covers
// connecting, redirects and the whole body, and where the options give one a shorter limit of
// connecting. Concurrent requests to one origin share a
// multiplexed HTTP/2 connection where the server speaks it; to an origin that has not
// answered over HTTP/2 at most 6 run at once (OriginGate), the rest waiting their turn.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/error.h"

namespace vesk {

struct HttpClientOptions {
  // Time limit of one request, from its start until its body has been read completely. A
  // request that waits for its turn at an HTTP/1.x origin (below) starts when its turn comes.
  std::chrono::milliseconds timeout = std::chrono::seconds(240);
  // Time limit of making a request's connection (TCP and TLS), within timeout; zero for none
  // of its own. A request that runs out of it fails with the kind kConnectTimeout (which
  // also carries the time-out mark).
  std::chrono::milliseconds connectTimeout{0};
  // Most requests one HTTP/2 connection carries at once; the server's own stream limit
  // applies too, whichever is lower.
  int streamsPerConnection = 100;
};

// What identifies one version of a resource, each value exactly as the server sent it
// (a weak ETag keeps its "W/"), "" where it sent none. Handed back in a later request, they
// make it conditional: a server whose resource has not changed answers 304 Not Modified.
struct HttpValidators {
  std::string etag;          // the ETag header; sent back as If-None-Match
  std::string lastModified;  // the Last-Modified header; sent back as If-Modified-Since
  bool empty() const { return etag.empty() && lastModified.empty(); }
  bool operator==(const HttpValidators&) const = default;
};

// The final response's status.
struct HttpStatus {
  int code = 0;
  // The code, a space and the reason phrase exactly as an HTTP/1.x server sent it
  // ("504 Gateway Time-out"); HTTP/2 sends no phrase, so there it is the standard one.
  std::string text;
  // The final response's ETag and Last-Modified (a redirect's are not kept).
  HttpValidators validators;
};

class HttpClient {
 public:
  // Called once, before any body byte, with the final response's status. Returns whether
  // the body is wanted; false ends the request at once and get() returns the status.
  using StatusHandler = std::function<bool(const HttpStatus&)>;
  // Takes the next piece of the (decoded) body, on the caller's thread. An error ends the
  // request and get() returns that error unchanged.
  using BodySink = std::function<Result<void>(std::string_view piece)>;
  // What the body sink is given.
  enum class BodyCoding {
    // The body with any gzip Content-Encoding undone (gzip is asked for).
    kDecoded,
    // The bytes of the resource as the server holds them, whatever Content-Encoding it is
    // labelled with: for a file that is itself compressed, which the caller decodes.
    kAsSent,
  };

  virtual ~HttpClient() = default;

  // Sends a GET for url. Returns the final status once the body has been delivered (or
  // declined), the sink's error, or the exchange's own error: connection, TLS, too many
  // or refused redirects, a broken body, or the time limit. Errors of the time limit
  // carry the time-out mark (ErrorKind::kTimeout) and say "timeout"; an HTTP/2 stream
  // reset names the stream and its error code (e.g. INTERNAL_ERROR), and is of the kind
  // kStreamReset where the client can tell. Safe to call from many threads at once.
  // ifChanged makes the request conditional: its etag goes as If-None-Match and its
  // lastModified as If-Modified-Since, each only when not empty, on every hop. The caller
  // gives values without control characters (the clients send them as they stand).
  Result<HttpStatus> get(std::string_view url, const StatusHandler& onStatus,
                         const BodySink& onBody, BodyCoding coding = BodyCoding::kDecoded,
                         const HttpValidators& ifChanged = {}) {
    return request(url, onStatus, onBody, coding, ifChanged);
  }

 private:
  // get() without the defaults, which stay with the one declaration callers see.
  virtual Result<HttpStatus> request(std::string_view url, const StatusHandler& onStatus,
                                     const BodySink& onBody, BodyCoding coding,
                                     const HttpValidators& ifChanged) = 0;
};

// The system's own client (libcurl on Linux, WinHTTP on Windows), with the proxies of the
// environment as it is now. Concurrent requests to one server share connections.
std::unique_ptr<HttpClient> makeOsHttpClient(HttpClientOptions options);

}  // namespace vesk
