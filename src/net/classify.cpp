#include "net/classify.h"

#include <string>

#include "common/text.h"

namespace vesk {

bool isTimeoutErr(const Error* err) {
  if (err == nullptr) return false;
  if (err->timeout()) return true;
  if (err->isOsError() && err->cause() != nullptr && err->cause()->timeout()) return true;
  std::string msg = lowerAscii(err->message());
  return msg.find("context deadline exceeded") != std::string::npos ||
         msg.find("timeout") != std::string::npos;
}

bool isHTTP2InternalErr(const Error* err) {
  if (err == nullptr) return false;
  if (err->http2ErrorCode() == kHttp2InternalError) return true;
  std::string msg = lowerAscii(err->message());
  const bool reset =
      err->kind() == ErrorKind::kStreamReset || msg.find("stream") != std::string::npos;
  return reset && msg.find("internal_error") != std::string::npos;
}

}  // namespace vesk
