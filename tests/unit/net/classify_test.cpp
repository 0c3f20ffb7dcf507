#include "net/classify.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

TEST(NetworkErrorClassifiers, Rows) {
  struct Case {
    Error err;
    bool timeout, internal;
  };
  Error osWrappingTimeout = Error::os("read x: i/o error", OsDomain::kPosix, 5)
                                .withCause(Error("deadline").markTimeout());
  const Case cases[] = {
      {Error("deadline").markTimeout(), true, false},
      {std::move(osWrappingTimeout), true, false},
      // The mark is looked for one level down only, and only below a platform error.
      {Error::wrap("outer", Error("deadline").markTimeout()), false, false},
      {Error("GET u: 504 Gateway Timeout"), true, false},
      {Error("context deadline exceeded"), true, false},
      {Error("GET u: 504 Gateway Time-out"), false, false},
      {Error("HTTP/2 stream 5 was not closed cleanly: INTERNAL_ERROR (err 2)"), false, true},
      {Error("stream closed: PROTOCOL_ERROR"), false, false},
      {Error("internal_error without the other word"), false, false},
      // A client that knows it was a reset need not say "stream".
      {Error("GET u: reset: INTERNAL_ERROR").withKind(ErrorKind::kStreamReset), false, true},
      {Error("GET u: reset: CANCEL").withKind(ErrorKind::kStreamReset), false, false},
      // The code the client read decides, whatever the text.
      {Error("GET u: reset").withHttp2ErrorCode(kHttp2InternalError), false, true},
      {Error("GET u: stream 1 reset: CANCEL (err 8)").withHttp2ErrorCode(0x8), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err.message());
    EXPECT_EQ(isTimeoutErr(&c.err), c.timeout);
    EXPECT_EQ(isHTTP2InternalErr(&c.err), c.internal);
  }
  EXPECT_FALSE(isTimeoutErr(nullptr));
  EXPECT_FALSE(isHTTP2InternalErr(nullptr));
}

}  // namespace
}  // namespace vesk
