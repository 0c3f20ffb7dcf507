#include "common/error.h"

#include <cerrno>

namespace vesk {

// Both numberings are fixed by their systems, so errors of either domain get their kind on
// any host (the tests make Windows errors on Linux). Only the codes a decision rests on are
// named; EPERM, for one, is not access denied: clearing a read-only mark cannot mend it.
ErrorKind osErrorKind(OsDomain domain, int code) {
  switch (domain) {
    case OsDomain::kPosix:
      switch (code) {
        case ENOENT:
        case ENOTDIR:
          return ErrorKind::kNotFound;
        case EEXIST:
          return ErrorKind::kAlreadyExists;
        case EACCES:
          return ErrorKind::kAccessDenied;
        case EXDEV:
          return ErrorKind::kNotSameDevice;
        default:
          return ErrorKind::kOther;
      }
    case OsDomain::kWindows:
      switch (code) {
        case 2:   // ERROR_FILE_NOT_FOUND
        case 3:   // ERROR_PATH_NOT_FOUND
        case 53:  // ERROR_BAD_NETPATH
          return ErrorKind::kNotFound;
        case 80:   // ERROR_FILE_EXISTS
        case 183:  // ERROR_ALREADY_EXISTS
          return ErrorKind::kAlreadyExists;
        case 32:  // ERROR_SHARING_VIOLATION
        case 33:  // ERROR_LOCK_VIOLATION
          return ErrorKind::kSharingViolation;
        case 5:  // ERROR_ACCESS_DENIED
          return ErrorKind::kAccessDenied;
        case 17:  // ERROR_NOT_SAME_DEVICE
          return ErrorKind::kNotSameDevice;
        default:
          return ErrorKind::kOther;
      }
    case OsDomain::kNone:
      return ErrorKind::kOther;
  }
  return ErrorKind::kOther;
}

Error Error::wrap(std::string_view context, Error cause) {
  Error e(std::string(context) + ": " + cause.message());
  e.cause_ = std::make_shared<const Error>(std::move(cause));
  return e;
}

Error Error::os(std::string message, OsDomain domain, int code) {
  Error e(std::move(message));
  e.domain_ = domain;
  e.code_ = code;
  e.kind_ = osErrorKind(domain, code);
  return e;
}

bool Error::hasKind(ErrorKind kind) const {
  for (const Error* e = this; e != nullptr; e = e->cause()) {
    if (e->kind() == kind) return true;
  }
  return false;
}

Error&& Error::withCause(Error cause) && {
  cause_ = std::make_shared<const Error>(std::move(cause));
  return std::move(*this);
}

}  // namespace vesk
