/*
 * Cuts URLs into components and joins them again, on strings alone, with no state kept between
 * calls. Both parseUrl and resolveUrl start from split, which takes any text and only records
 * which components are present. parseUrl then applies the limits a connection needs and copies the
 * parts out, while resolveUrl picks each component from the reference or the base and joins them
 * unchecked, so its result is validated only once parseUrl reads it.
 */
#include "net/url.h"

#include "common/text.h"
namespace vesk {
namespace {

constexpr auto npos = std::string_view::npos;

bool isAlpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// A URI reference cut into the components of RFC 3986 section 3; the fragment is dropped.
// An absent component and an empty one differ ("http://h" has an empty authority path).
struct Parts {
  // Views into the text given to split, which must outlive them. nullopt means that the delimiter
  // was not there: "/p?" has an empty query, "/p" has none.
  std::optional<std::string_view> scheme, authority, query;
  std::string_view path;
};

Parts split(std::string_view s) {
  Parts p;
  // The fragment goes first, so that a ":" or "?" inside it is not taken for a delimiter.
  if (std::size_t hash = s.find('#'); hash != npos) s = s.substr(0, hash);
  // A colon ends a scheme only when scheme characters alone precede it: "a/b:c" stays a path
  // because of its slash. Requiring colon > 0 also keeps s[0] in range.
  if (std::size_t colon = s.find(':'); colon != npos && colon > 0 && isAlpha(s[0])) {
    bool scheme = true;
    for (std::size_t i = 1; i < colon && scheme; ++i) {
      char c = s[i];
      scheme = isAlpha(c) || isDigit(c) || c == '+' || c == '-' || c == '.';
    }
    if (scheme) {
      p.scheme = s.substr(0, colon);
      s.remove_prefix(colon + 1);
    }
  }
  if (s.starts_with("//")) {
    s.remove_prefix(2);
    std::size_t end = s.find_first_of("/?");
    p.authority = s.substr(0, end);
    s = end == npos ? std::string_view() : s.substr(end);
  }
  if (std::size_t q = s.find('?'); q != npos) {
    p.query = s.substr(q + 1);
    s = s.substr(0, q);
  }
  p.path = s;
  return p;
}

// Drops the last segment of out, with the "/" before it.
void popSegment(std::string& out) {
  std::size_t slash = out.rfind('/');
  out.erase(slash == std::string::npos ? 0 : slash);
}

// RFC 3986 section 5.2.4.
std::string removeDotSegments(std::string_view in) {
  // Each pass shortens in. "/a/b/../c" moves "/a" and "/b" to out, then "/../" pops "/b" and
  // leaves "/c", giving "/a/c".
  std::string out;
  while (!in.empty()) {
    if (in.starts_with("../")) {
      in.remove_prefix(3);
    } else if (in.starts_with("./")) {
      in.remove_prefix(2);
    } else if (in.starts_with("/./")) {
      in.remove_prefix(2);
    } else if (in == "/.") {
      in = "/";
    } else if (in.starts_with("/../")) {
      in.remove_prefix(3);
      popSegment(out);
    } else if (in == "/..") {
      in = "/";
      popSegment(out);
    } else if (in == "." || in == "..") {
      in = {};
    } else {
      // A leading slash belongs to the segment, so the search starts after it; from 0 it would
      // find that slash, take nothing, and loop forever.
      std::size_t end = in.find('/', in[0] == '/' ? 1 : 0);
      std::string_view segment = in.substr(0, end);
      out += segment;
      in.remove_prefix(segment.size());
    }
  }
  return out;
}

}  // namespace

std::optional<Url> parseUrl(std::string_view url) {
  Parts p = split(url);
  if (!p.scheme || !p.authority) return std::nullopt;
  Url u;
  u.scheme = lowerAscii(*p.scheme);
  if (u.scheme != "https" && u.scheme != "http") return std::nullopt;
  std::string_view authority = *p.authority;
  if (authority.find('@') != npos) return std::nullopt;
  std::string_view host = authority, port;
  // Brackets come first because an IPv6 address has colons of its own, which the other branch
  // would take for the port's.
  if (authority.starts_with('[')) {
    std::size_t close = authority.find(']');
    if (close == npos) return std::nullopt;
    host = authority.substr(1, close - 1);
    std::string_view rest = authority.substr(close + 1);
    if (!rest.empty() && !rest.starts_with(':')) return std::nullopt;
    if (!rest.empty()) port = rest.substr(1);
  } else if (std::size_t colon = authority.find(':'); colon != npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty()) return std::nullopt;
  u.host = lowerAscii(host);
  u.port = u.scheme == "https" ? 443 : 80;
  if (!port.empty()) {
    if (port.size() > 5) return std::nullopt;
    int n = 0;
    for (char c : port) {
      if (!isDigit(c)) return std::nullopt;
      n = n * 10 + (c - '0');
    }
    if (n < 1 || n > 65535) return std::nullopt;
    u.port = n;
  }
  u.target = p.path.empty() ? "/" : std::string(p.path);
  if (p.query) u.target += "?" + std::string(*p.query);
  return u;
}

std::string resolveUrl(std::string_view base, std::string_view reference) {
  Parts b = split(base), r = split(reference);
  std::optional<std::string_view> scheme = r.scheme ? r.scheme : b.scheme;
  std::optional<std::string_view> authority, query = r.query;
  std::string path;
  if (r.scheme || r.authority) {
    authority = r.authority;
    path = removeDotSegments(r.path);
  } else {
    authority = b.authority;
    if (r.path.empty()) {
      path = std::string(b.path);
      if (!r.query) query = b.query;
    } else if (r.path.starts_with('/')) {
      path = removeDotSegments(r.path);
    } else if (b.authority && b.path.empty()) {
      path = removeDotSegments("/" + std::string(r.path));
    } else {
      // What follows the base's last slash is replaced: "/a/b" and "c" merge to "/a/c".
      std::size_t slash = b.path.rfind('/');
      std::string merged(slash == npos ? std::string_view() : b.path.substr(0, slash + 1));
      merged += r.path;
      path = removeDotSegments(merged);
    }
  }
  std::string out;
  if (scheme) out += std::string(*scheme) + ":";
  if (authority) out += "//" + std::string(*authority);
  out += path;
  if (query) out += "?" + std::string(*query);
  return out;
}

}  // namespace vesk
