// Whole-body GETs for the release documents: only status 200 counts as success, and no
// body may grow past the limit its caller gives.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.h"
#include "net/http_client.h"

namespace vesk {

// The body of url, read whole. Fails with the exchange's error, with "GET <url>: <status
// text>" when the final status is not exactly 200 (the body is then not read), or with
// bodyTooLarge as soon as the decoded body passes maxBytes: the transfer stops there, so a
// hostile or broken server (an endless or gzip-bombed body) costs at most maxBytes.
Result<std::string> httpGetBytes(HttpClient& client, std::string_view url, std::uint64_t maxBytes);

// The answer to a GET made on a copy the caller holds: the body with its validators, or
// word that the held copy is still current.
struct ChangedBody {
  bool notModified = false;   // 304: the held copy is current, and body is empty
  std::string body;           // the 200's body
  HttpValidators validators;  // as the final response gave them
};

// httpGetBytes made conditional on held, the validators of the caller's copy: 304 Not
// Modified counts as success when the request carried a condition, and only then (a 304
// to a plain request fails as any status but 200 does). Values holding a control character
// are not sent. With held empty it is httpGetBytes, keeping the validators.
Result<ChangedBody> httpGetIfChanged(HttpClient& client, std::string_view url,
                                     std::uint64_t maxBytes, const HttpValidators& held);

// "GET <url>: body larger than <limit> limit", the limit in the largest whole binary unit.
Error bodyTooLarge(std::string_view url, std::uint64_t limit);

}  // namespace vesk
