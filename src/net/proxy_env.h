// The proxy settings that the client takes from the environment, and the NO_PROXY rules as
// libcurl applies them, so that a client which matches hosts itself treats them alike.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vesk {

struct ProxyEnv {
  std::string https;    // HTTPS_PROXY, else https_proxy: the proxy for https:// URLs
  std::string http;     // HTTP_PROXY, else http_proxy: the proxy for http:// URLs
  std::string noProxy;  // NO_PROXY, else no_proxy: the hosts reached directly
};

// The variables as they are now; an empty variable counts as unset.
ProxyEnv readProxyEnv();

// Whether host (a URL's host: a name, an IPv4 address, or an IPv6 address without its
// brackets) is reached directly under noProxy. The list is read as libcurl reads it:
// entries separated by commas or blanks; exactly "*" means every host. A name entry
// matches the host itself and every host below it ("example.com" matches example.com and
// www.example.com, not www.myexample.com), letter case ignored, one leading and one
// trailing dot of an entry ignored, a trailing dot of the host too. An IPv4 host matches
// an address entry exactly or by its prefix ("10.0.0.0/8"); IPv6 hosts match entries as
// names do.
bool bypassesProxy(std::string_view noProxy, std::string_view host);

// "host:port" of a proxy given as a proxy variable holds it ("http://proxy:3128",
// "proxy:3128", "proxy"): the path and a trailing "/" dropped, port 1080 when none is
// given (libcurl's default). Nothing when it names another kind of proxy than plain HTTP
// (https://, socks5:// ...), carries user information, or has no host.
std::optional<std::string> proxyHostPort(std::string_view proxyUrl);

}  // namespace vesk
