// verify: checks a release root as the updater will meet it: the manifest's signature, that
// every chunk it names exists and hashes to its name, and that each file's chunks, joined
// in order, make the file's digest, and that each gzip copy the manifest lists is there,
// of its stated length, and inflates to its chunk. Every problem is reported, not only the
// first. The root is a folder, or a deployed site or mirror (an https:// origin), which is
// asked for the same files as the updater asks it.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "net/http_client.h"
#include "platform/clock.h"
#include "platform/file_system.h"

namespace vesk::publish {

struct VerifyOptions {
  std::string root;  // a folder, or an https:// origin
  std::string pubKey;                  // base64, as the updater is built with
  std::optional<std::string> version;  // default: the index's latest and the fallback manifest
};

struct VerifyReport {
  std::vector<std::string> checked;   // one line per manifest looked at
  std::vector<std::string> problems;  // empty when the release is sound
};

// Fails only when the public key cannot be read; everything found in the root is a problem
// in the report.
Result<VerifyReport> verifyRoot(FileSystem& fs, Clock& clock, const VerifyOptions& opts,
                                std::ostream* progressOut);

// Whether root names a site over HTTPS rather than a folder.
bool isSiteURL(std::string_view root);

// verifyRoot on the site at the https:// origin opts.root, through http: only 200 counts as
// there; 404, 403 and 410 say a file is missing; every other answer, and a failed exchange,
// makes the file unreadable. A file is fetched once.
Result<VerifyReport> verifySite(HttpClient& http, Clock& clock, const VerifyOptions& opts,
                                std::ostream* progressOut);

}  // namespace vesk::publish
