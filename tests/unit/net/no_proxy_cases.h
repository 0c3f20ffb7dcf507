// NO_PROXY lists and hosts with libcurl's answer: whether the host is reached directly.
// Checked against bypassesProxy on every system, and against libcurl itself on Linux, so
// the WinHTTP client, which matches the list itself, keeps to libcurl's reading.
#pragma once

#include <string>

namespace vesk::test {

struct NoProxyCase {
  std::string noProxy, host;
  bool direct;
};

inline const NoProxyCase kNoProxyCases[] = {
    {"", "example.com", false},
    {"*", "example.com", true},
    {"*", "127.0.0.1", true},
    // "*" counts only as the whole list.
    {"*,example.com", "other.org", false},
    {" * ", "other.org", false},
    {"*.example.com", "www.example.com", false},
    // A name matches itself and the hosts below it.
    {"example.com", "example.com", true},
    {"example.com", "www.example.com", true},
    {"example.com", "a.b.example.com", true},
    {"example.com", "myexample.com", false},
    {"example.com", "example.com.org", false},
    {"www.example.com", "example.com", false},
    {"EXAMPLE.com", "www.Example.COM", true},
    // One leading and one trailing dot of an entry, and the host's trailing dot, ignored.
    {".example.com", "example.com", true},
    {".example.com.", "www.example.com", true},
    {"example.com", "example.com.", true},
    {".", "example.com", false},
    // Entries separated by commas, blanks or both.
    {"a.org,example.com", "example.com", true},
    {"a.org, example.com", "example.com", true},
    {"a.org example.com", "example.com", true},
    {",,a.org,,example.com,,", "example.com", true},
    {"a.org,b.org", "example.com", false},
    // IPv4 hosts: the address itself, or a prefix of bits; no name matching.
    {"127.0.0.1", "127.0.0.1", true},
    {"localhost", "127.0.0.1", false},
    {"0.0.1", "127.0.0.1", false},
    {"127.0.0.1", "127.0.0.2", false},
    {"10.0.0.0/8", "10.1.2.3", true},
    {"10.0.0.0/8", "11.1.2.3", false},
    {"192.168.1.0/24", "192.168.1.77", true},
    {"192.168.1.0/24", "192.168.2.77", false},
    {"10.1.2.3/", "10.1.2.3", true},
    {"10.0.0.0/0", "11.1.2.3", false},
    {"10.0.0.0/33", "10.1.2.3", false},
    {"example.com,10.0.0.0/8", "10.200.0.1", true},
};

}  // namespace vesk::test
