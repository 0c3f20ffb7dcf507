// The settings a build fixes: update server, version text, signer's key, chunk requests in
// flight and the per-request time limit. main fills them from the build; tests make their own.
#pragma once

#include <chrono>
#include <string>

namespace vesk {

struct Settings {
  std::string baseURL;         // the update server's HTTPS origin
  std::string updaterVersion;  // this updater's version text
  // The signer's Ed25519 public key, 44 characters of base64; or several keys separated by
  // ";" (a CMake list), any of which may sign a manifest, for rotating the key.
  std::string embeddedPubKey;
  // Most chunk downloads under way at once, each on a worker of its own: HTTP/2 streams on one
  // connection (never more than the server allows); over HTTP/1.1 the client keeps to 6
  // connections and queues the rest.
  int requestsInFlight = 128;
  std::chrono::milliseconds httpTimeout = std::chrono::seconds(240);  // per request, body included
};

}  // namespace vesk
