// Launcher of nginx as a real CDN-like origin for tests: TLS (the test certificate),
// HTTP/2 and HTTP/1.1, gzip for JSON and text, serving a static folder on 127.0.0.1.
// It runs in the foreground with its own configuration (written by scripts/lib/nginx-serve,
// as the demo's and the benchmark's are), pid and log files in a temporary folder, and is
// stopped by its PID.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/loopback.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace vesk::test {

// How the origin treats connections, as CDN edges are set up differently, and what it
// compresses and logs.
struct NginxOptions {
  bool http2 = true;  // false: TLS without HTTP/2 (ALPN offers http/1.1 only)
  // Requests one connection carries before nginx ends it: "Connection: close" on the last
  // response over HTTP/1.1, GOAWAY over HTTP/2 while later streams may be in flight.
  int keepaliveRequests = 1000;
  // HTTP/2 streams one connection may have open at once (SETTINGS_MAX_CONCURRENT_STREAMS).
  // nginx refuses a stream past it; streamsRefused() counts those.
  int maxStreams = 128;
  bool gzip = true;         // JSON and text bodies compressed on the fly (weak ETags then)
  bool gzipStatic = false;  // <file>.gz served in place of <file> where there is one
  // The access log's line (nginx's log_format syntax); "" for the one accessLog() describes.
  std::string logFormat = {};
};

class NginxServer {
 public:
  // Serves root; port 0 picks an ephemeral port.
  explicit NginxServer(const std::string& root, int port = 0, NginxOptions options = {});
  ~NginxServer();

  int port() const { return socket_.port(); }
  std::string baseURL() const;  // "https://127.0.0.1:<port>"

  // Stops nginx (harmless when stopped already); its logs are complete afterwards.
  void stop();
  // One line per finished request: "<connection number> <protocol> <uri> <status>", or in
  // the options' logFormat.
  // nginx writes a line just after it sends the response, so read it after stop() when
  // every request must be there.
  std::vector<std::string> accessLog() const;
  // Streams nginx refused because their connection had maxStreams open already. Read it
  // after stop(), like the access log.
  int streamsRefused() const;

 private:
  TempDir dir_;
  ListeningSocket socket_;
  std::unique_ptr<Process> process_;
};

}  // namespace vesk::test
