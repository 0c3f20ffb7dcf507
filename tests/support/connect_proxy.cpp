#include "support/connect_proxy.h"

#include <sstream>

namespace vesk::test {

ConnectProxy::ConnectProxy() {
  writeFile(dir_ / "proxy.log", "");
  ProcessSpec child;
  child.argv = {"node", std::string(VESK_SOURCE_DIR) + "/tests/servers/connect_proxy.js", "--log",
                dir_ / "proxy.log"};
  child.stderrPath = dir_ / "stderr.log";
  child.passFds = {socket_.fd()};
  process_ = std::make_unique<Process>(child);
}

ConnectProxy::~ConnectProxy() {
  process_->stop();
}

std::string ConnectProxy::url() const {
  return "http://127.0.0.1:" + std::to_string(port());
}

std::vector<std::string> ConnectProxy::targets() const {
  std::vector<std::string> out;
  std::istringstream log(readFile(dir_ / "proxy.log"));
  std::string line;
  while (std::getline(log, line)) {
    if (line.starts_with("connect ")) out.push_back(line.substr(8));
  }
  return out;
}

}  // namespace vesk::test
