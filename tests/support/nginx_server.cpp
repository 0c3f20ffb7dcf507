#include "support/nginx_server.h"

#include <sstream>

#include "support/test_tls.h"

namespace vesk::test {
namespace {

// What accessLog() reads back.
constexpr const char* kLogFormat = "$connection $server_protocol $request_uri $status";

}  // namespace

// scripts/lib/nginx-serve writes the configuration (the demo's and the benchmark's too) and
// becomes nginx, so process_ is the nginx master and stop() stops it by its PID.
NginxServer::NginxServer(const std::string& root, int port, NginxOptions options) : socket_(port) {
  const TestTls& tls = testTls();
  ProcessSpec child;
  // clang-format off
  child.argv = {VESK_SOURCE_DIR "/scripts/lib/nginx-serve",
               "--dir", dir_.path(),
               "--cert", tls.serverCert,
               "--key", tls.serverKey,
               "--log-format", options.logFormat.empty() ? kLogFormat : options.logFormat,
               "--keepalive-requests", std::to_string(options.keepaliveRequests),
               "--max-streams", std::to_string(options.maxStreams),
               // streamsRefused() reads nginx's note of each refused stream, of level info.
               "--error-log-level", "info"};
  // clang-format on
  if (options.gzip) child.argv.push_back("--gzip");
  if (options.gzipStatic) child.argv.push_back("--gzip-static");
  for (std::string arg : {std::string(options.http2 ? "--http2" : "--http1"),
                          std::to_string(socket_.port()), root}) {
    child.argv.push_back(std::move(arg));
  }
  // nginx takes over the socket that the launcher bound, so the server is reachable at once.
  child.env["NGINX"] = "3;";
  child.passFds = {socket_.fd()};
  child.stderrPath = dir_ / "stderr.log";
  process_ = std::make_unique<Process>(child);
}

NginxServer::~NginxServer() {
  stop();
}

void NginxServer::stop() {
  process_->stop();
}

std::string NginxServer::baseURL() const {
  return "https://127.0.0.1:" + std::to_string(port());
}

std::vector<std::string> NginxServer::accessLog() const {
  std::vector<std::string> lines;
  std::istringstream in(readFile(dir_ / "access.log"));
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

int NginxServer::streamsRefused() const {
  std::istringstream in(readFile(dir_ / "error.log"));
  int refused = 0;
  std::string line;
  while (std::getline(in, line)) {
    if (line.find("concurrent streams exceeded") != std::string::npos) ++refused;
  }
  return refused;
}

}  // namespace vesk::test
