// Whole files over the FileSystem seam: read one into a string, or replace one atomically.
#pragma once

#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>

#include "common/error.h"
#include "platform/file_system.h"

namespace vesk {

inline constexpr std::uint64_t kNoSizeLimit = std::numeric_limits<std::uint64_t>::max();

// The content of the file at path. A file of more than maxBytes bytes fails as
// "read path: larger than N bytes" once that many and one more are read, so a huge or
// endless file costs no more than the limit. Errors of open, read and close are passed on.
Result<std::string> readWholeFile(FileSystem& fs, const std::string& path,
                                  std::uint64_t maxBytes = kNoSizeLimit);

// Replaces the file at path with bytes so that a reader, or whatever a crash leaves, sees
// the old content or the new and never a part: the bytes go to this process's temporary
// file beside path (uniquePartPath), which is flushed to the disk, closed and renamed over
// path. On failure the temporary file, once created, is removed and path is untouched; a
// temporary name that could not be created is left alone, as it is not ours. The folder
// must exist. One process must not write the same path from two threads at once.
Result<void> writeFileAtomic(FileSystem& fs, const std::string& path,
                             std::span<const std::uint8_t> bytes);
Result<void> writeFileAtomic(FileSystem& fs, const std::string& path, std::string_view text);

}  // namespace vesk
