#include "support/fault_server.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>

#include "support/test_tls.h"

namespace vesk::test {

FaultServer::FaultServer(FaultServerOptions options, FaultServerTls tlsOptions)
    : socket_(options.port) {
  const TestTls& tls = tlsOptions.untrusted ? untrustedTls() : testTls();
  writeFile(dir_ / "routes.json", "{}");
  writeFile(dir_ / "server.log", "");
  ProcessSpec child;
  child.argv = {"node",        std::string(VESK_SOURCE_DIR) + "/tests/servers/fault_server.js",
                "--key",       tls.serverKey,
                "--cert",      tls.serverCert,
                "--routes",    dir_ / "routes.json",
                "--log",       dir_ / "server.log",
                "--protocols", options.protocols};
  if (!tlsOptions.maxVersion.empty()) {
    child.argv.push_back("--max-tls");
    child.argv.push_back(tlsOptions.maxVersion);
  }
  if (!options.root.empty()) {
    child.argv.push_back("--root");
    child.argv.push_back(options.root);
  }
  child.stderrPath = dir_ / "stderr.log";
  child.passFds = {socket_.fd()};
  // Held requests are told on standard output and released through standard input.
  child.stdoutPipe = true;
  int in[2] = {-1, -1};
  if (::pipe2(in, O_CLOEXEC) == 0) {
    child.stdinFd = in[0];
    commands_ = in[1];
  } else {
    ADD_FAILURE() << "pipe: " << errno;
  }
  process_ = std::make_unique<Process>(child);
  if (in[0] >= 0) ::close(in[0]);
}

FaultServer::~FaultServer() {
  process_->stop();
  if (commands_ >= 0) ::close(commands_);
}

void FaultServer::waitHeld(const std::string& name) {
  for (;;) {
    const std::string line = process_->readLine();
    if (line == "held " + name + "\n") return;
    if (!line.ends_with('\n')) {
      ADD_FAILURE() << "the fault server ended before holding " << name;
      return;
    }
  }
}

void FaultServer::release(const std::string& name) {
  const std::string line = "release " + name + "\n";
  if (::write(commands_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    ADD_FAILURE() << "cannot tell the fault server to release " << name << ": " << errno;
  }
}

std::string FaultServer::baseURL() const {
  return "https://127.0.0.1:" + std::to_string(port());
}

void FaultServer::setRoutes(const std::string& json) {
  // Written beside and renamed, so the server never reads half a file.
  writeFile(dir_ / "routes.json.new", json);
  std::rename((dir_ / "routes.json.new").c_str(), (dir_ / "routes.json").c_str());
}

std::vector<LoggedRequest> FaultServer::requests() const {
  std::vector<LoggedRequest> out;
  std::istringstream log(readFile(dir_ / "server.log"));
  std::string line;
  while (std::getline(log, line)) {
    std::istringstream fields(line);
    std::string kind;
    fields >> kind;
    if (kind != "request") continue;
    LoggedRequest r;
    fields >> r.connection >> r.httpVersion >> r.path;
    std::getline(fields >> std::ws, r.headersJson);
    out.push_back(r);
  }
  return out;
}

std::vector<std::string> FaultServer::paths() const {
  std::vector<std::string> out;
  for (const auto& r : requests()) out.push_back(r.path);
  return out;
}

int FaultServer::connections() const {
  std::istringstream log(readFile(dir_ / "server.log"));
  std::string line;
  int n = 0;
  while (std::getline(log, line)) n += line.starts_with("connection ") ? 1 : 0;
  return n;
}

}  // namespace vesk::test
