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

// "GET <url>: body larger than <limit> limit", the limit in the largest whole binary unit.
Error bodyTooLarge(std::string_view url, std::uint64_t limit);

// n in the largest binary unit that divides it ("64 KiB", "16 MiB", "1 GiB"), else in
// bytes ("1000 bytes").
std::string byteCountText(std::uint64_t n);

}  // namespace vesk
