#include "net/url.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

TEST(ParseUrl, SplitsHttpAndHttpsUrlsIntoConnectionAndRequestTarget) {
  struct Case {
    std::string url, scheme, host;
    int port;
    std::string target;
  } cases[] = {
      {"https://cdn.example/chunks/ab/abcd", "https", "cdn.example", 443, "/chunks/ab/abcd"},
      {"HTTPS://CDN.Example:8443", "https", "cdn.example", 8443, "/"},
      {"https://localhost:23443/index.json?v=2#top", "https", "localhost", 23443,
       "/index.json?v=2"},
      {"http://127.0.0.1/a//b", "http", "127.0.0.1", 80, "/a//b"},
      {"https://h:/x", "https", "h", 443, "/x"},
      {"https://[::1]:9/x", "https", "::1", 9, "/x"},
      {"https://h?q", "https", "h", 443, "/?q"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto u = parseUrl(c.url);
    ASSERT_TRUE(u);
    EXPECT_EQ(u->scheme, c.scheme);
    EXPECT_EQ(u->host, c.host);
    EXPECT_EQ(u->port, c.port);
    EXPECT_EQ(u->target, c.target);
  }
}

TEST(ParseUrl, RefusesWhatTheClientCannotRequest) {
  for (const char* url :
       {"ftp://h/x", "file:///etc/passwd", "https:///x", "https:", "//h/x", "/relative",
        "https://user:secret@h/x", "https://h:0/", "https://h:65536/", "https://h:12x/",
        "https://[::1/x", "https://[::1]x/"}) {
    SCOPED_TRACE(url);
    EXPECT_FALSE(parseUrl(url));
  }
}

// RFC 3986 section 5.4's examples, with the fragment left out of the result, and the
// forms a redirect's Location takes.
TEST(ResolveUrl, FollowsReferenceResolution) {
  struct Case {
    std::string base, reference, want;
  } cases[] = {
      {"http://a/b/c/d;p?q", "g:h", "g:h"},
      {"http://a/b/c/d;p?q", "g", "http://a/b/c/g"},
      {"http://a/b/c/d;p?q", "./g", "http://a/b/c/g"},
      {"http://a/b/c/d;p?q", "g/", "http://a/b/c/g/"},
      {"http://a/b/c/d;p?q", "/g", "http://a/g"},
      {"http://a/b/c/d;p?q", "//g", "http://g"},
      {"http://a/b/c/d;p?q", "?y", "http://a/b/c/d;p?y"},
      {"http://a/b/c/d;p?q", "g?y", "http://a/b/c/g?y"},
      {"http://a/b/c/d;p?q", "#s", "http://a/b/c/d;p?q"},
      {"http://a/b/c/d;p?q", "g#s", "http://a/b/c/g"},
      {"http://a/b/c/d;p?q", "", "http://a/b/c/d;p?q"},
      {"http://a/b/c/d;p?q", ".", "http://a/b/c/"},
      {"http://a/b/c/d;p?q", "..", "http://a/b/"},
      {"http://a/b/c/d;p?q", "../g", "http://a/b/g"},
      {"http://a/b/c/d;p?q", "../..", "http://a/"},
      {"http://a/b/c/d;p?q", "../../../g", "http://a/g"},
      {"http://a/b/c/d;p?q", "/./g", "http://a/g"},
      {"http://a/b/c/d;p?q", "/../g", "http://a/g"},
      {"http://a/b/c/d;p?q", "g.", "http://a/b/c/g."},
      {"http://a/b/c/d;p?q", "..g", "http://a/b/c/..g"},
      {"http://a/b/c/d;p?q", "./g/.", "http://a/b/c/g/"},
      {"http://a/b/c/d;p?q", "g/../h", "http://a/b/c/h"},
      {"http://a/b/c/d;p?q", "g;x=1/../y", "http://a/b/c/y"},
      {"https://localhost:8443/moved", "/final", "https://localhost:8443/final"},
      {"https://localhost:8443/a/b", "final", "https://localhost:8443/a/final"},
      {"https://localhost:8443", "final", "https://localhost:8443/final"},
      {"https://localhost:8443/x", "//cdn.example/y", "https://cdn.example/y"},
      {"https://localhost:8443/x", "http://127.0.0.1:9/final", "http://127.0.0.1:9/final"},
      {"https://localhost:8443/x", "HTTPS://Other:1/p?q", "HTTPS://Other:1/p?q"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base + " + " + c.reference);
    EXPECT_EQ(resolveUrl(c.base, c.reference), c.want);
  }
}

}  // namespace
}  // namespace vesk
