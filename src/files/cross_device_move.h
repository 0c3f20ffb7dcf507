// The copying move, for where a rename cannot do the job: between two volumes, and as the
// last resort of retryRename when a rename keeps failing.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/error.h"
#include "files/file_env.h"

namespace vesk {

// The suffix of the temporary copy that moveFileCrossDevice writes beside its destination.
inline constexpr std::string_view kCopySuffix = ".vesk-tmp";
// The length of the random part of a temporary copy's name, in lower-case hex digits.
inline constexpr std::size_t kCopyRandomDigits = 16;

// Whether name (one element of a path, no folder) is a temporary copy's name as
// moveFileCrossDevice makes them: "<a name>.<kCopyRandomDigits lower-case hex digits>" then
// kCopySuffix, nothing else. A game file that merely ends in the suffix is no such copy.
bool isTemporaryCopyName(std::string_view name);

// Moves src to dst by copying, without ever leaving dst part-written: the bytes go into a
// temporary file beside dst, "<dst>.<16 random hex digits>.vesk-tmp" (the random part keeps
// it apart from a game file and from another run's copy; the suffix marks it as ours), which
// is flushed to the disk and then renamed over dst, waiting out a locked or read-only dst
// as retryRename does. So dst holds its old content or the whole new content at every
// moment, a killed process included. When any step up to that rename fails, the temporary
// file is removed (best effort), dst and src are left as they were, and the step's error is
// returned. Last, src is removed and that removal's result is returned (so a complete move
// whose source stays still reports failure).
Result<void> moveFileCrossDevice(const FileEnv& env, const std::string& src,
                                 const std::string& dst);

}  // namespace vesk
