// The settings a build fixes: update server and its mirrors, version text, signer's key,
// chunk requests in flight and the per-request time limit. main fills them from the build;
// tests make their own.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace vesk {

struct Settings {
  std::string baseURL;         // the update server's HTTPS origin
  std::string updaterVersion;  // this updater's version text
  // The signer's Ed25519 public key, 44 characters of base64; or several keys separated by
  // ";" (a CMake list), any of which may sign a manifest, for rotating the key.
  std::string embeddedPubKey;
  // Most chunk downloads under way at once, each on a worker of its own: HTTP/2 streams, never
  // more on a connection than the server allows (those beyond go on a further one); over
  // HTTP/1.1 the client keeps to 6 connections and queues the rest.
  int requestsInFlight = 192;
  std::chrono::milliseconds httpTimeout = std::chrono::seconds(240);  // per request, body included
  // Further HTTPS origins serving the same site, asked in this order after the base when it
  // fails: for the release, and chunk by chunk. None: the base alone, as ever.
  std::vector<std::string> mirrorURLs = {};
};

}  // namespace vesk
