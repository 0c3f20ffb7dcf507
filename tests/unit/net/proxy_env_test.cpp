#include "net/proxy_env.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "no_proxy_cases.h"

namespace vesk {
namespace {

TEST(ProxyEnv, NoProxyListIsReadAsLibcurlReadsIt) {
  for (const auto& c : test::kNoProxyCases) {
    SCOPED_TRACE("NO_PROXY=\"" + c.noProxy + "\" host " + c.host);
    EXPECT_EQ(bypassesProxy(c.noProxy, c.host), c.direct);
  }
}

TEST(ProxyEnv, ProxyUrlBecomesHostAndPort) {
  struct Case {
    std::string url;
    std::optional<std::string> want;
  } cases[] = {
      {"http://proxy.example:3128", "proxy.example:3128"},
      {"http://proxy.example:3128/", "proxy.example:3128"},
      {"HTTP://Proxy:8080", "Proxy:8080"},
      {"proxy.example:3128", "proxy.example:3128"},
      {"proxy.example", "proxy.example:1080"},
      {"http://proxy.example", "proxy.example:1080"},
      {"http://[::1]:3128", "[::1]:3128"},
      // Kinds of proxy that WinHTTP cannot use, and credentials it would not send.
      {"https://proxy.example:443", std::nullopt},
      {"socks5://proxy.example:1080", std::nullopt},
      {"http://user:secret@proxy.example:3128", std::nullopt},
      {"http://:3128", std::nullopt},
      {"http://proxy.example:31x8", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(proxyHostPort(c.url), c.want);
  }
}

// Windows ignores the case of variable names, so each pair is one variable there.
#ifndef _WIN32
TEST(ProxyEnv, UpperCaseVariablesFirstAndEmptyOnesUnset) {
  const char* names[] = {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY",
                         "http_proxy",  "NO_PROXY",    "no_proxy"};
  struct Case {
    std::string name;
    const char* values[6];  // in the order of names; nullptr = unset
    ProxyEnv want;
  } cases[] = {
      {"upper case wins",
       {"http://u:1", "http://l:1", "http://u:2", "http://l:2", "u", "l"},
       {"http://u:1", "http://u:2", "u"}},
      {"lower case alone",
       {nullptr, "http://l:1", nullptr, "http://l:2", nullptr, "l"},
       {"http://l:1", "http://l:2", "l"}},
      {"empty upper case is unset",
       {"", "http://l:1", "", nullptr, "", "l"},
       {"http://l:1", "", "l"}},
      {"nothing set", {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}, {"", "", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (int i = 0; i < 6; ++i) {
      if (c.values[i]) {
        ::setenv(names[i], c.values[i], 1);
      } else {
        ::unsetenv(names[i]);
      }
    }
    ProxyEnv got = readProxyEnv();
    EXPECT_EQ(got.https, c.want.https);
    EXPECT_EQ(got.http, c.want.http);
    EXPECT_EQ(got.noProxy, c.want.noProxy);
  }
  for (const char* n : names) ::unsetenv(n);
}
#endif

}  // namespace
}  // namespace vesk
