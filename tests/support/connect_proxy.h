// Launcher of the test proxy (tests/servers/connect_proxy.js, on Node.js): a plain HTTP
// proxy on 127.0.0.1 that tunnels CONNECT requests to loopback servers and logs where each
// one went.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/loopback.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace vesk::test {

class ConnectProxy {
 public:
  ConnectProxy();
  ~ConnectProxy();

  int port() const { return socket_.port(); }
  // "http://127.0.0.1:<port>", as HTTPS_PROXY holds it.
  std::string url() const;
  // The CONNECT targets ("localhost:8443") so far, in order.
  std::vector<std::string> targets() const;

 private:
  TempDir dir_;
  ListeningSocket socket_;
  std::unique_ptr<Process> process_;
};

}  // namespace vesk::test
