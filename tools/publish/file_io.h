// File helpers of the publishing tool over the FileSystem seam. Files that a web server may
// be serving are replaced with writeFileAtomic (platform/whole_file.h), so a reader sees the
// old content or the new, never a part.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"
#include "platform/file_system.h"
#include "platform/whole_file.h"

namespace vesk::publish {

// Whether path exists; errors other than "does not exist" are passed on.
Result<bool> pathExists(FileSystem& fs, const std::string& path);

// Creates path with permission bits 0600, writes bytes to it and flushes them to the disk;
// fails if anything exists at path (a link included) rather than replacing it. For secrets:
// the file is never readable by others, not even for a moment. On failure nothing is left
// behind.
Result<void> writeNewPrivateFile(FileSystem& fs, const std::string& path, std::string_view bytes);

}  // namespace vesk::publish
