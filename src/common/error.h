// Error values and Result<T>: how every operation reports failure.
// An Error carries its message, an optional wrapped cause, its kind (the time-out mark is
// one), for platform errors the operating system's error code, and for an HTTP/2 stream
// reset the code it was reset with.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace vesk {

// Which numbering an OS error code belongs to.
enum class OsDomain { kNone, kPosix, kWindows };

// The condition behind an error, where the code that made it knew the condition: an OS
// error's code, or the HTTP client's own view of its exchange. Callers that decide on a
// condition test the kind before any wording, so an error in another language or with
// unusual text still counts. kOther only says that no kind is known. A kind belongs to
// the error that was made with it: wrapping does not pass it on, so a decision never
// reaches into a cause unless it says so (through Error::hasKind).
enum class ErrorKind {
  kOther,
  kNotFound,          // no such file, or a folder on its path is missing
  kAlreadyExists,     // an exclusive create found something at the name
  kSharingViolation,  // a file held open without sharing, or a locked range
  kAccessDenied,      // a read-only file, a file being deleted, or no permission
  kNotSameDevice,     // a rename between two volumes
  kTimeout,           // a time limit ran out (the time-out mark)
  kConnectTimeout,    // a time-out too: no connection was made within its own limit
  kStreamReset,       // the server reset an HTTP/2 stream
};

// The HTTP/2 error code (RST_STREAM) that the retries decide on.
inline constexpr std::uint32_t kHttp2InternalError = 0x2;

// The kind of an OS error code of domain (kOther for codes no caller decides on).
ErrorKind osErrorKind(OsDomain domain, int code);

class [[nodiscard]] Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}

  // "context: cause" with the cause kept reachable.
  static Error wrap(std::string_view context, Error cause);
  // An error of a platform file operation or system call: "op path: reason", with its code
  // and the kind that code stands for.
  static Error os(std::string message, OsDomain domain, int code);

  const std::string& message() const { return message_; }
  const Error* cause() const { return cause_.get(); }

  ErrorKind kind() const { return kind_; }
  Error&& withKind(ErrorKind kind) && {
    kind_ = kind;
    return std::move(*this);
  }
  // Whether this error, or one in its chain of causes, is of kind.
  bool hasKind(ErrorKind kind) const;

  // The error code an HTTP/2 stream was reset with, where the client could read it.
  std::optional<std::uint32_t> http2ErrorCode() const { return http2Code_; }
  // A stream reset (kind kStreamReset) with the code the server reset it with.
  Error&& withHttp2ErrorCode(std::uint32_t code) && {
    http2Code_ = code;
    return std::move(*this).withKind(ErrorKind::kStreamReset);
  }
  // The time-out mark: the HTTP client sets it on errors of its time limits.
  bool timeout() const {
    return kind_ == ErrorKind::kTimeout || kind_ == ErrorKind::kConnectTimeout;
  }
  Error&& markTimeout() && { return std::move(*this).withKind(ErrorKind::kTimeout); }

  OsDomain osDomain() const { return domain_; }
  int osCode() const { return code_; }
  // True for errors made by Error::os (file operations and system calls).
  bool isOsError() const { return domain_ != OsDomain::kNone; }

  // Attaches a cause without changing the message (e.g. an OS error caused by a time-out).
  Error&& withCause(Error cause) &&;

 private:
  std::string message_;
  std::shared_ptr<const Error> cause_;
  ErrorKind kind_ = ErrorKind::kOther;
  OsDomain domain_ = OsDomain::kNone;
  int code_ = 0;
  std::optional<std::uint32_t> http2Code_;
};

template <typename T>
using Result = std::expected<T, Error>;

// Shorthand for the failure side of a Result.
inline std::unexpected<Error> fail(Error e) {
  return std::unexpected<Error>(std::move(e));
}
inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}

}  // namespace vesk
