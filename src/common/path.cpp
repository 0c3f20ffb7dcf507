#include "common/path.h"

#include <vector>

#include "common/case_fold.h"

namespace vesk {

bool isPathSep(char c) {
#ifdef _WIN32
  return c == '\\' || c == '/';
#else
  return c == '/';
#endif
}

namespace {

// Length of a leading volume name: "C:" or "\\host\share" on Windows, none elsewhere.
std::size_t volumeLength(std::string_view p) {
#ifdef _WIN32
  if (p.size() >= 2 && p[1] == ':' &&
      ((p[0] >= 'a' && p[0] <= 'z') || (p[0] >= 'A' && p[0] <= 'Z'))) {
    return 2;
  }
  if (p.size() >= 5 && isPathSep(p[0]) && isPathSep(p[1]) && !isPathSep(p[2])) {
    std::size_t hostEnd = 2;
    while (hostEnd < p.size() && !isPathSep(p[hostEnd])) ++hostEnd;
    if (hostEnd + 1 < p.size()) {
      std::size_t shareEnd = hostEnd + 1;
      while (shareEnd < p.size() && !isPathSep(p[shareEnd])) ++shareEnd;
      return shareEnd;
    }
  }
#else
  (void)p;
#endif
  return 0;
}

}  // namespace

std::string cleanPath(std::string_view path) {
  const std::size_t volLen = volumeLength(path);
  std::string volume(path.substr(0, volLen));
  for (char& c : volume) {
    if (isPathSep(c)) c = kNativeSep;
  }
  std::string_view rest = path.substr(volLen);
  const bool rooted = !rest.empty() && isPathSep(rest[0]);

  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && isPathSep(rest[i])) ++i;
    std::size_t start = i;
    while (i < rest.size() && !isPathSep(rest[i])) ++i;
    std::string_view elem = rest.substr(start, i - start);
    if (elem.empty() || elem == ".") continue;
    if (elem == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(elem);
      }
      continue;
    }
    parts.push_back(elem);
  }

  std::string out;
  out.reserve(path.size() + 1);
  out.append(volume);
  if (rooted) out.push_back(kNativeSep);
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out.push_back(kNativeSep);
    out.append(parts[k].data(), parts[k].size());
  }
  if (out.empty()) out.push_back('.');
  return out;
}

std::string joinPath(std::initializer_list<std::string_view> parts) {
  std::string joined;
  for (std::string_view p : parts) {
    if (p.empty()) continue;
    if (!joined.empty()) joined.push_back(kNativeSep);
    joined.append(p);
  }
  if (joined.empty()) return "";
  return cleanPath(joined);
}

std::string parentDir(std::string_view path) {
  const std::size_t volLen = volumeLength(path);
  std::size_t i = path.size();
  while (i > volLen && !isPathSep(path[i - 1])) --i;
  std::string dir(path.substr(0, i));
  return cleanPath(dir);
}

std::string manifestToNative(std::string_view manifestPath) {
  std::string out(manifestPath);
  for (char& c : out) {
    if (c == '/' || c == '\\') c = kNativeSep;
  }
  return out;
}

std::u32string caseFoldKey(std::string_view s) {
  std::u32string key;
  key.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) key.push_back(static_cast<char32_t>(nextFolded(s, i)));
  return key;
}

std::u32string fileKey(std::string_view nativePath) {
  const std::string clean = cleanPath(nativePath);
#ifdef _WIN32
  return caseFoldKey(clean);
#else
  std::u32string key;
  key.reserve(clean.size());
  for (char c : clean) key.push_back(static_cast<char32_t>(static_cast<unsigned char>(c)));
  return key;
#endif
}

}  // namespace vesk
