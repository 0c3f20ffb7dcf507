#include <mutex>

#include "net/http_client.h"

namespace vesk {

namespace {
std::once_flag httpOnce;
HttpClient* sharedClient = nullptr;  // made once, never destroyed: it serves until exit
}  // namespace

HttpClient& httpClient(const HttpClientOptions& options) {
  std::call_once(httpOnce, [&] { sharedClient = new HttpClient(options); });
  return *sharedClient;
}

}  // namespace vesk
