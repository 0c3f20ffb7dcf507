#include "files/classify.h"

#include <initializer_list>
#include <string>
#include <string_view>

#include "common/text.h"

namespace vesk {
namespace {

// The kind comes first, looked for down the chain of causes as the text is (a wrapped
// error's message holds its cause's); the phrases cover errors made without one (another
// program's text).
bool matches(const Error* err, ErrorKind kind, std::initializer_list<std::string_view> phrases) {
  if (err == nullptr) return false;
  if (err->hasKind(kind)) return true;
  const std::string text = lowerAscii(err->message());
  for (std::string_view phrase : phrases) {
    if (text.find(phrase) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

bool isSharingViolation(const Error* err) {
  return matches(err, ErrorKind::kSharingViolation,
                 {"being used by another process", "cannot access the file"});
}

bool isAccessDenied(const Error* err) {
  return matches(err, ErrorKind::kAccessDenied, {"access is denied", "permission denied"});
}

bool isCrossDeviceError(const Error* err) {
  return matches(err, ErrorKind::kNotSameDevice, {"different disk drive", "cross-device link"});
}

}  // namespace vesk
