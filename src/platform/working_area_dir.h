// The working area's root folder as the platform wants it: private to the user who runs
// the updater, so nobody else can plant files or links in the cache or the staging area.
#pragma once

#include <string>

#include "common/error.h"

namespace vesk {

// The working area's folder name under the OS temp folder: "vesk-updater", or on POSIX
// "vesk-updater-<uid>" when TMPDIR is unset and the temp folder is the shared /tmp, so one
// user who makes the folder first cannot block or steer another. (Windows temp folders
// are per user.)
std::string workingAreaName();

// Makes path, the working area's root, if it is missing (mode 0700 on POSIX; its parents,
// if missing, 0755) and checks that it is fit to use: a folder, not a symbolic link, owned
// by this user. A folder of ours open to others is closed to them. Errors read
// "working area <path>: is a symbolic link" / "...: owned by another user" /
// "...: not a folder", or are the failed call's own "op path: reason".
Result<void> ensurePrivateDir(const std::string& path);

}  // namespace vesk
