// The Windows build has no HTTPS back end yet. This one keeps the client's interface whole,
// so everything above it builds and links, and fails every request plainly.
#include <mutex>

#include "net/http_client.h"

namespace vesk {

struct HttpClient::Impl {};

HttpClient::HttpClient(HttpClientOptions) : impl_(std::make_unique<Impl>()) {}
HttpClient::~HttpClient() = default;

Result<HttpStatus> HttpClient::get(std::string_view url, const StatusHandler&, const BodySink&) {
  return fail("GET " + std::string(url) + ": no HTTPS support in this Windows build");
}

namespace {
std::once_flag httpOnce;
HttpClient* sharedClient = nullptr;  // made once, never destroyed, as on Linux
}  // namespace

HttpClient& httpClient(const HttpClientOptions& options) {
  std::call_once(httpOnce, [&] { sharedClient = new HttpClient(options); });
  return *sharedClient;
}

}  // namespace vesk
