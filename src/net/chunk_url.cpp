#include "net/chunk_url.h"

#include "common/chunk_layout.h"

namespace vesk {

std::string chunkURL(std::string_view baseURL, std::string_view hash) {
  while (baseURL.ends_with('/')) baseURL.remove_suffix(1);
  std::string url(baseURL);
  url += "/chunks/";
  url += chunkRelativePath(hash);
  return url;
}

}  // namespace vesk
