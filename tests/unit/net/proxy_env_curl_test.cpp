// libcurl's own answers to the NO_PROXY cases that bypassesProxy is held to: the curl
// client hands the list to libcurl, the WinHTTP client matches it with bypassesProxy.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <memory>

#include "no_proxy_cases.h"

namespace vesk {
namespace {

constexpr int kProxyPort = 7, kServerPort = 5;

// Records the port libcurl connects to and refuses the socket, so nothing leaves the
// process: the proxy's port, or the server's when it goes direct.
curl_socket_t recordPort(void* port, curlsocktype, curl_sockaddr* address) {
  if (address->addr.sa_family == AF_INET) {
    *static_cast<int*>(port) =
        ntohs(reinterpret_cast<const sockaddr_in*>(&address->addr)->sin_port);
  }
  return CURL_SOCKET_BAD;
}

TEST(ProxyEnvCurl, LibcurlGivesTheSameAnswers) {
  for (const auto& c : test::kNoProxyCases) {
    SCOPED_TRACE("NO_PROXY=\"" + c.noProxy + "\" host " + c.host);
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> h(curl_easy_init(), curl_easy_cleanup);
    ASSERT_TRUE(h);
    const std::string url = "http://" + c.host + ":" + std::to_string(kServerPort) + "/";
    // Names resolve to the loopback address without asking any resolver.
    const std::string resolve = c.host + ":" + std::to_string(kServerPort) + ":127.0.0.1";
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> resolves(
        curl_slist_append(nullptr, resolve.c_str()), curl_slist_free_all);
    int port = 0;
    curl_easy_setopt(h.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(h.get(), CURLOPT_PROXY,
                     ("http://127.0.0.1:" + std::to_string(kProxyPort)).c_str());
    curl_easy_setopt(h.get(), CURLOPT_NOPROXY, c.noProxy.c_str());
    curl_easy_setopt(h.get(), CURLOPT_RESOLVE, resolves.get());
    curl_easy_setopt(h.get(), CURLOPT_OPENSOCKETFUNCTION, recordPort);
    curl_easy_setopt(h.get(), CURLOPT_OPENSOCKETDATA, &port);
    EXPECT_NE(curl_easy_perform(h.get()), CURLE_OK);
    EXPECT_EQ(port, c.direct ? kServerPort : kProxyPort);
  }
}

}  // namespace
}  // namespace vesk
