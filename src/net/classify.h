// Classifiers of network errors on which a chunk download decides whether a failure is
// worth another attempt. Each reads the marks the HTTP clients set on an Error (its
// time-out mark, the HTTP/2 reset code, its kind), and else the wording of its message.
#pragma once

#include "common/error.h"

namespace vesk {

// A failure caused by a time limit: the error's time-out mark (or that of the error a file
// or system-call error wraps), or "timeout" / "context deadline exceeded" in its message.
bool isTimeoutErr(const Error* err);
// An HTTP/2 stream reset with INTERNAL_ERROR: the reset's code where the client read it,
// else "internal_error" in the message, and the kind kStreamReset or "stream" in it.
bool isHTTP2InternalErr(const Error* err);

}  // namespace vesk
