#include "harness.h"

#include <filesystem>

#include "support/test_tls.h"

namespace vesk::test {

int e2ePort() {
  return VESK_E2E_PORT;
}

std::string e2eBaseURL() {
  return "https://127.0.0.1:" + std::to_string(e2ePort());
}

int mirrorPort(int i) {
  return VESK_E2E_PORT + i;
}

std::string mirrorURL(int i) {
  return "https://127.0.0.1:" + std::to_string(mirrorPort(i));
}

std::string mirrorsUpdater() {
  return VESK_E2E_MIRRORS_UPDATER;
}

Installation::Installation(std::string updater)
    : updater_(std::move(updater)),
      root_(dir_ / "game"),
      tmp_(dir_ / "tmp"),
      config_(dir_ / "config") {
  std::filesystem::create_directories(root_);
  std::filesystem::create_directories(tmp_);
}

ProcessResult Installation::runUpdater() {
  return runProcess(updaterLaunch());
}

ProcessSpec Installation::updaterLaunch() {
  const std::string exe = *this / "vesk-updater";
  if (!exists(exe)) {
    std::filesystem::copy_file(updater_, exe);
  }
  ProcessSpec launch;
  launch.argv = {exe};
  launch.cwd = dir_.path();  // not its own folder: the updater must move there itself
  launch.env = {
      {"TMPDIR", tmp_},    {"XDG_CONFIG_HOME", config_}, {"SSL_CERT_FILE", testTls().caCert},
      {"HTTPS_PROXY", ""}, {"https_proxy", ""},          {"HTTP_PROXY", ""},
      {"http_proxy", ""}};
  return launch;
}

}  // namespace vesk::test
