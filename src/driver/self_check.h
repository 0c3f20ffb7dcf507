// The answer an updater gives, and nothing else, when it is started to be checked: before a
// run installs a new executable of its own, it starts it with kSelfCheckVariable set to "1"
// and takes the version it prints. So an executable that does not start, or that is another
// program than the release says, never takes the running one's place.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/settings.h"

namespace vesk {

inline constexpr char kSelfCheckVariable[] = "VESK_SELF_CHECK";

// True when this process was started to be checked (kSelfCheckVariable is "1").
bool startedForSelfCheck();

// What a checked updater prints: "version: <v>" and one "key: <fingerprint>" line per key
// of its key setting (keyFingerprint), each ended by a line feed.
std::string selfCheckReport(const Settings& settings);

// The first 16 hex digits of the SHA-256 of a key's 32 bytes, or "unreadable" for a key
// text that is no key.
std::string keyFingerprint(std::string_view keyText);

// The version of a self-check report's "version: " line (a carriage return before the line
// feed allowed), or none.
std::optional<std::string> reportedVersion(std::string_view report);

}  // namespace vesk
