// Launcher of the scripted fault server (tests/servers/fault_server.js, on Node.js):
// HTTPS with HTTP/2 and HTTP/1.1 on 127.0.0.1, per-path responses set by the test, and a
// log of connections and requests. See the script's header for the route fields.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/loopback.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace vesk::test {

struct FaultServerOptions {
  std::string protocols = "both";  // "both", "h1" (HTTP/1.1 only) or "h2" (HTTP/2 only)
  std::string root;                // folder served for paths without a route ("" = none)
  int port = 0;                    // 0 = an ephemeral port
};

// How the server's TLS differs from that of a current server with a trusted certificate.
struct FaultServerTls {
  std::string maxVersion;  // "TLSv1.1": an outdated server, TLS 1.0 to 1.1 ("" = current)
  bool untrusted = false;  // presents a certificate from a CA that no client trusts
};

struct LoggedRequest {
  int connection = 0;
  std::string httpVersion;  // "2.0", "1.1"
  std::string path;
  std::string headersJson;  // the request headers as the server saw them
};

class FaultServer {
 public:
  explicit FaultServer(FaultServerOptions options = {}, FaultServerTls tls = {});
  ~FaultServer();

  int port() const { return socket_.port(); }
  // "https://127.0.0.1:<port>"
  std::string baseURL() const;
  // Replaces the routes: a JSON object mapping paths to responses. Takes effect at the
  // next request.
  void setRoutes(const std::string& json);

  std::vector<LoggedRequest> requests() const;
  // The paths requested so far, in order.
  std::vector<std::string> paths() const;
  // TLS connections accepted so far.
  int connections() const;

  // Waits until a request is held under name (a route's "hold").
  void waitHeld(const std::string& name);
  // Lets every request held under name go, and all later ones.
  void release(const std::string& name);

 private:
  TempDir dir_;
  ListeningSocket socket_;
  std::unique_ptr<Process> process_;
  int commands_ = -1;  // the write end of the server's standard input
};

}  // namespace vesk::test
