// verify: checks a release root as the updater will meet it: the manifest's signature, that
// every chunk it names exists and hashes to its name, and that each file's chunks, joined
// in order, make the file's digest, and that each gzip copy the manifest lists is there,
// of its stated length, and inflates to its chunk. Every problem is reported, not only the
// first.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "common/error.h"
#include "platform/clock.h"
#include "platform/file_system.h"

namespace vesk::publish {

struct VerifyOptions {
  std::string root;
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

}  // namespace vesk::publish
