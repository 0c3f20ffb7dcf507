#include "net/proxy_env.h"

#include <cstdint>
#include <cstdlib>

namespace vesk {
namespace {

constexpr auto npos = std::string_view::npos;

std::string envVar(const char* upper, const char* lower) {
  if (const char* v = std::getenv(upper); v && *v) return v;
  if (const char* v = std::getenv(lower); v && *v) return v;
  return {};
}

bool isBlank(char c) {
  return c == ' ' || c == '\t';
}
bool isDigit(char c) {
  return c >= '0' && c <= '9';
}
char lowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equalNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  }
  return true;
}

// A dotted-quad IPv4 address, all four parts, each from 0 to 255.
std::optional<std::uint32_t> parseIPv4(std::string_view s) {
  std::uint32_t address = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (!s.starts_with('.')) return std::nullopt;
      s.remove_prefix(1);
    }
    std::size_t digits = 0;
    unsigned value = 0;
    while (digits < s.size() && isDigit(s[digits]) && digits < 3) {
      value = value * 10 + static_cast<unsigned>(s[digits] - '0');
      ++digits;
    }
    if (digits == 0 || value > 255) return std::nullopt;
    address = (address << 8) | value;
    s.remove_prefix(digits);
  }
  if (!s.empty()) return std::nullopt;
  return address;
}

// An entry "a.b.c.d" or "a.b.c.d/bits" against an IPv4 host; no bits (or 0) means all 32.
bool matchesIPv4(std::uint32_t host, std::string_view entry) {
  unsigned bits = 0;
  if (std::size_t slash = entry.find('/'); slash != npos) {
    for (std::size_t i = slash + 1; i < entry.size() && isDigit(entry[i]); ++i) {
      bits = bits * 10 + static_cast<unsigned>(entry[i] - '0');
      if (bits > 32) return false;
    }
    entry = entry.substr(0, slash);
  }
  if (bits == 0) bits = 32;
  std::optional<std::uint32_t> network = parseIPv4(entry);
  if (!network) return false;
  std::uint32_t mask = bits == 32 ? 0xffffffffu : ~(0xffffffffu >> bits);
  return (host & mask) == (*network & mask);
}

bool matchesName(std::string_view host, std::string_view entry) {
  if (entry.ends_with('.')) entry.remove_suffix(1);
  if (entry.starts_with('.')) entry.remove_prefix(1);
  if (entry.empty()) return false;
  if (entry.size() == host.size()) return equalNoCase(entry, host);
  if (entry.size() > host.size()) return false;
  std::size_t start = host.size() - entry.size();
  return host[start - 1] == '.' && equalNoCase(host.substr(start), entry);
}

}  // namespace

ProxyEnv readProxyEnv() {
  return {envVar("HTTPS_PROXY", "https_proxy"), envVar("HTTP_PROXY", "http_proxy"),
          envVar("NO_PROXY", "no_proxy")};
}

bool bypassesProxy(std::string_view noProxy, std::string_view host) {
  if (noProxy.empty()) return false;
  if (noProxy == "*") return true;
  std::optional<std::uint32_t> ipv4 = parseIPv4(host);
  if (!ipv4 && host.ends_with('.')) host.remove_suffix(1);
  std::size_t i = 0;
  while (i < noProxy.size()) {
    while (i < noProxy.size() && (isBlank(noProxy[i]) || noProxy[i] == ',')) ++i;
    std::size_t start = i;
    while (i < noProxy.size() && !isBlank(noProxy[i]) && noProxy[i] != ',') ++i;
    std::string_view entry = noProxy.substr(start, i - start);
    if (entry.empty()) continue;
    if (ipv4 ? matchesIPv4(*ipv4, entry) : matchesName(host, entry)) return true;
  }
  return false;
}

std::optional<std::string> proxyHostPort(std::string_view proxyUrl) {
  std::string_view rest = proxyUrl;
  if (std::size_t sep = rest.find("://"); sep != npos) {
    if (!equalNoCase(rest.substr(0, sep), "http")) return std::nullopt;
    rest.remove_prefix(sep + 3);
  }
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (rest.find('@') != npos) return std::nullopt;
  // The port follows the last ":" outside an IPv6 literal's brackets.
  std::size_t close = rest.starts_with('[') ? rest.find(']') : 0;
  if (close == npos) return std::nullopt;
  std::size_t colon = rest.find(':', close);
  std::string_view host = rest.substr(0, colon);
  if (host.empty() || host == "[]") return std::nullopt;
  std::string_view port = colon == npos ? std::string_view() : rest.substr(colon + 1);
  if (port.empty()) return std::string(host) + ":1080";
  for (char c : port) {
    if (!isDigit(c)) return std::nullopt;
  }
  return std::string(host) + ":" + std::string(port);
}

}  // namespace vesk
