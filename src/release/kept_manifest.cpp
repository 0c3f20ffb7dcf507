#include "release/kept_manifest.h"

#include <algorithm>
#include <charconv>
#include <utility>

#include "common/path.h"
#include "common/sha256.h"
#include "common/text.h"
#include "platform/whole_file.h"

namespace vesk {
namespace {

// The first line of every record: what the file is, and its format's number.
constexpr std::string_view kHeader = "vesk-updater kept manifest 1";
// A record is a few short lines; anything this long is not one.
constexpr std::uint64_t kMaxRecordBytes = 64 * 1024;

struct Record {
  std::string url;
  HttpValidators validators;
  std::uint64_t size = 0;
  std::string sha256;
};

// Whether a later request can carry v: at least one value, and no control character in
// either (a value goes into the request's header as it stands).
bool askable(const HttpValidators& v) {
  const auto controls = [](const std::string& t) { return std::ranges::any_of(t, isControlChar); };
  return !v.empty() && !controls(v.etag) && !controls(v.lastModified);
}

std::string recordText(const Record& r) {
  return std::string(kHeader) + "\nurl " + percentEscape(r.url) + "\netag " +
         percentEscape(r.validators.etag) + "\nlast_modified " +
         percentEscape(r.validators.lastModified) + "\nsize " + std::to_string(r.size) +
         "\nsha256 " + r.sha256 + "\n";
}

// The record in text; none unless every line is one of ours and reads back, and the URL,
// the size, the digest and validators a request can carry are there.
std::optional<Record> parseRecord(std::string_view text) {
  if (!text.starts_with(std::string(kHeader) + "\n")) return std::nullopt;
  text.remove_prefix(kHeader.size() + 1);
  Record r;
  bool sized = false;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) return std::nullopt;  // cut short
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    const std::string_view key = line.substr(0, space);
    std::optional<std::string> value = percentUnescape(line.substr(space + 1));
    if (!value) return std::nullopt;
    if (key == "url") {
      r.url = std::move(*value);
    } else if (key == "etag") {
      r.validators.etag = std::move(*value);
    } else if (key == "last_modified") {
      r.validators.lastModified = std::move(*value);
    } else if (key == "size") {
      const char* last = value->data() + value->size();
      auto [at, ec] = std::from_chars(value->data(), last, r.size);
      if (ec != std::errc{} || at != last) return std::nullopt;
      sized = true;
    } else if (key == "sha256") {
      r.sha256 = std::move(*value);
    } else {
      return std::nullopt;
    }
  }
  if (r.url.empty() || !sized || r.sha256.empty() || !askable(r.validators)) return std::nullopt;
  return r;
}

}  // namespace

KeptManifest::KeptManifest(FileSystem& fs, std::string folder, std::uint64_t maxBytes)
    : fs_(fs),
      folder_(std::move(folder)),
      bytesPath_(joinPath({folder_, "last.json"})),
      recordPath_(joinPath({folder_, "last.record"})),
      maxBytes_(maxBytes) {}

std::optional<HeldManifest> KeptManifest::find(std::string_view url) const {
  auto text = readWholeFile(fs_, recordPath_, kMaxRecordBytes);
  if (!text) return std::nullopt;
  std::optional<Record> record = parseRecord(*text);
  if (!record || record->url != url || record->size > maxBytes_) return std::nullopt;
  // Read to one byte past the recorded size at most: a longer file is not the kept copy.
  auto bytes = readWholeFile(fs_, bytesPath_, record->size);
  if (!bytes || bytes->size() != record->size || sha256Hex(*bytes) != record->sha256) {
    return std::nullopt;
  }
  return HeldManifest{std::move(record->validators), std::move(*bytes)};
}

Result<void> KeptManifest::keep(std::string_view url, const HttpValidators& validators,
                                std::string_view bytes) {
  if (!askable(validators) || bytes.size() > maxBytes_) return drop();
  if (auto r = ensureDir(fs_, folder_); !r) return r;
  if (auto r = writeFileAtomic(fs_, bytesPath_, bytes); !r) return r;
  const Record record{std::string(url), validators, bytes.size(), sha256Hex(bytes)};
  return writeFileAtomic(fs_, recordPath_, recordText(record));
}

Result<void> KeptManifest::drop() {
  if (auto r = fs_.remove(recordPath_); !r && !isNotExist(r.error())) return r;
  return {};
}

}  // namespace vesk
