#include "driver/self_check.h"

#include <cstdlib>

#include "common/bytes.h"
#include "common/sha256.h"
#include "release/authenticate.h"

namespace vesk {

bool startedForSelfCheck() {
  const char* value = std::getenv(kSelfCheckVariable);
  return value != nullptr && std::string_view(value) == "1";
}

std::string keyFingerprint(std::string_view keyText) {
  auto key = parseEd25519PubRaw(keyText);
  if (!key) return "unreadable";
  Sha256 digest;
  digest.update(*key);
  return digest.finishHex().substr(0, 16);
}

std::string selfCheckReport(const Settings& settings) {
  std::string out = "version: " + settings.updaterVersion + "\n";
  for (std::string_view key : pubKeyTexts(settings.embeddedPubKey)) {
    out += "key: " + keyFingerprint(key) + "\n";
  }
  return out;
}

std::optional<std::string> reportedVersion(std::string_view report) {
  constexpr std::string_view kLabel = "version: ";
  while (!report.empty()) {
    const std::size_t end = report.find('\n');
    std::string_view line = report.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with(kLabel)) return std::string(line.substr(kLabel.size()));
    if (end == std::string_view::npos) break;
    report.remove_prefix(end + 1);
  }
  return std::nullopt;
}

}  // namespace vesk
