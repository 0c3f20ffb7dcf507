// The release a game folder was last brought up to, and the rule that keeps it from going
// back. A signature proves who made a manifest, not that it is current: whoever can answer
// for the update server (a mirror, a CDN account, a mis-issued certificate) can serve an
// older signed manifest. So a run that completes records the signed "created_at" of the
// manifest it applied, and later runs refuse a manifest made before it.
//
// The record is a small text file in the game folder, replaced atomically, not a game file:
// the plan never lists, checks or removes it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "platform/file_system.h"
#include "release/records.h"

namespace vesk {

// The record's file name in the game folder (the working directory).
inline constexpr char kReleaseRecordName[] = "vesk-updater.release";

struct ReleaseRecord {
  std::string createdAt;     // the manifest's "created_at" as it stands, an RFC 3339 time
  std::string version;       // its "version", shown in messages only
  std::string manifestName;  // the name discovery gave it, shown in messages only
  bool operator==(const ReleaseRecord&) const = default;
};

// The record at path; none when no file is there (the first run of an updater that records).
// A file that is there but cannot be read, or holds no readable creation time, fails, naming
// path: the caller reports it and goes on as if there were none. Members other than the
// time may be missing or unknown (a later updater may write more); they are read as far as
// they can be.
Result<std::optional<ReleaseRecord>> readReleaseRecord(FileSystem& fs, const std::string& path);

// Replaces the record at path with r, atomically (writeFileAtomic).
Result<void> writeReleaseRecord(FileSystem& fs, const std::string& path, const ReleaseRecord& r);

// The record a completed run of man leaves; none when its "created_at" is not an RFC 3339
// time, as with manifests of publishers that predate the check: there is nothing to compare
// later manifests with.
std::optional<ReleaseRecord> recordOf(const Manifest& man, std::string_view manifestName);

// Refuses man, named manifestName, when applied (the game folder's record) holds a later
// creation time, or when applied holds one and man's "created_at" is missing or not an RFC
// 3339 time. Equal times pass: the same release again. With no record everything passes.
// The error names both releases' versions and times.
Result<void> checkNotOlder(const Manifest& man, std::string_view manifestName,
                           const std::optional<ReleaseRecord>& applied);

}  // namespace vesk
