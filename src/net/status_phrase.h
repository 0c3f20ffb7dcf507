// The standard reason phrases of HTTP status codes, for servers that send none (HTTP/2
// has no reason phrase on the wire).
#pragma once

#include <string_view>

namespace vesk {

// The standard reason phrase of an HTTP status code ("" when the code has none).
std::string_view httpStatusPhrase(int code);

}  // namespace vesk
