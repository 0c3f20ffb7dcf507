#include "plan/release_record.h"

#include <cstdint>

#include "common/rfc3339.h"
#include "common/text.h"
#include "platform/whole_file.h"

namespace vesk {
namespace {

// The first line of every record: what the file is, and its format's number.
constexpr std::string_view kHeader = "vesk-updater release record 1";
// A record is a few short lines; anything this long is not one.
constexpr std::uint64_t kMaxRecordBytes = 64 * 1024;
// Longer texts are cut where a message shows them.
constexpr std::size_t kMaxShown = 80;

// t fit for a message: control characters written as \xNN, cut after kMaxShown bytes.
std::string shown(std::string_view t) {
  if (t.size() <= kMaxShown) return withVisibleControls(t);
  return withVisibleControls(t.substr(0, kMaxShown)) + "...";
}

std::string describeApplied(const ReleaseRecord& r) {
  return "version " + shown(r.version) + " (" + shown(r.manifestName) + ", created " + r.createdAt +
         ")";
}

}  // namespace

Result<std::optional<ReleaseRecord>> readReleaseRecord(FileSystem& fs, const std::string& path) {
  auto text = readWholeFile(fs, path, kMaxRecordBytes);
  if (!text) {
    if (isNotExist(text.error())) return std::optional<ReleaseRecord>{};
    return fail(std::move(text.error()));
  }
  std::string_view rest = *text;
  ReleaseRecord r;
  bool first = true;
  bool headed = false;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (first) {
      headed = line == kHeader;
      first = false;
      continue;
    }
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, space);
    // A value that does not read back is left empty: without its time the record is none.
    std::string value = percentUnescape(line.substr(space + 1)).value_or("");
    if (key == "created_at") r.createdAt = std::move(value);
    if (key == "version") r.version = std::move(value);
    if (key == "manifest") r.manifestName = std::move(value);
  }
  if (!headed) return fail("release record " + path + ": not a release record");
  if (!parseRfc3339(r.createdAt)) {
    return fail("release record " + path + ": holds no readable creation time");
  }
  return std::optional<ReleaseRecord>{std::move(r)};
}

Result<void> writeReleaseRecord(FileSystem& fs, const std::string& path, const ReleaseRecord& r) {
  const std::string text = std::string(kHeader) + "\ncreated_at " + percentEscape(r.createdAt) +
                           "\nversion " + percentEscape(r.version) + "\nmanifest " +
                           percentEscape(r.manifestName) + "\n";
  return writeFileAtomic(fs, path, text);
}

std::optional<ReleaseRecord> recordOf(const Manifest& man, std::string_view manifestName) {
  if (!parseRfc3339(man.createdAt)) return std::nullopt;
  return ReleaseRecord{man.createdAt, man.version, std::string(manifestName)};
}

Result<void> checkNotOlder(const Manifest& man, std::string_view manifestName,
                           const std::optional<ReleaseRecord>& applied) {
  if (!applied) return {};
  const std::optional<UtcTime> had = parseRfc3339(applied->createdAt);
  if (!had) return {};  // readReleaseRecord gives no such record
  const std::string offered = shown(manifestName) + " (version " + shown(man.version);
  const std::optional<UtcTime> now = parseRfc3339(man.createdAt);
  if (!now) {
    const std::string what = man.createdAt.empty() ? std::string("has no created_at")
                                                   : "has created_at \"" + shown(man.createdAt) +
                                                         "\", which is not an RFC 3339 time";
    return fail("refusing a release without a valid creation time: " + offered + ") " + what +
                ", and this game folder was last updated to " + describeApplied(*applied));
  }
  if (*now >= *had) return {};
  return fail("refusing to go back to an older release: " + offered + ", created " + man.createdAt +
              ") is older than " + describeApplied(*applied) +
              ", which this game folder was last updated to");
}

}  // namespace vesk
