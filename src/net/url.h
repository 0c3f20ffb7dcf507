// URLs as a client that follows redirects itself needs them: an absolute URL taken apart
// into what a connection and a request line are made of, and a redirect's Location
// resolved against the URL that answered with it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vesk {

struct Url {
  std::string scheme;  // lower case
  std::string host;    // lower case; an IPv6 literal without its brackets
  int port = 0;        // as written, else the scheme's default (443 for https, 80 for http)
  std::string target;  // path and query as written, "/" when there is no path; no fragment
};

// Takes an absolute http:// or https:// URL apart. Nothing for anything else: no scheme or
// another one, no host, a port that is not a number from 1 to 65535, or user information
// ("user:password@"), which this client never sends.
std::optional<Url> parseUrl(std::string_view url);

// The absolute URL that reference (a Location value: absolute, "//host/path", "/path",
// "path", "?query") names when read against base, an absolute URL, by the rules of
// RFC 3986 section 5.2: dot segments removed, the fragment left out.
std::string resolveUrl(std::string_view base, std::string_view reference);

}  // namespace vesk
