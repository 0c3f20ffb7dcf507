// Classifiers of file-operation errors on which the retrying operations decide whether a
// failure is worth waiting out (a locked file), clearing (a read-only file) or copying
// around (a rename between volumes).
//
// Each answers true when the error, or one it wraps, is of the condition's kind (set from
// the OS code, so Windows in any language counts), or else when its whole message in lower
// case, paths included, holds the system's English wording of the condition.
#pragma once

#include "common/error.h"

namespace vesk {

// A file held open by another process without sharing, or a locked region
// (Windows codes 32 and 33).
bool isSharingViolation(const Error* err);
// Access denied: a read-only file, or a file being deleted (Windows 5, POSIX EACCES).
bool isAccessDenied(const Error* err);
// A rename between two volumes (Windows 17, POSIX EXDEV).
bool isCrossDeviceError(const Error* err);

inline bool isSharingViolation(const Error& err) {
  return isSharingViolation(&err);
}
inline bool isAccessDenied(const Error& err) {
  return isAccessDenied(&err);
}
inline bool isCrossDeviceError(const Error& err) {
  return isCrossDeviceError(&err);
}

}  // namespace vesk
