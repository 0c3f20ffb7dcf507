// Drives the Windows HttpClient for the tests that run it under Wine against servers on
// the Linux side. One line on standard output per URL, in the order given, the outcome of
// its exchange as support/http_exchange.h writes it:
//
//   ok <ms> <body length> <sha256 of body>                          httpGetBytes succeeded
//   status <ms> <body length> <sha256> <largest piece> <status text> get() returned a status
//   error <ms> <timeout mark 0|1> <message>                         the request failed
//   changed <ms> <body length> <sha256> <304: 0|1> <ETag>|<Last-Modified>
//                                                                   httpGetIfChanged succeeded
//
// <ms> is the time the request took. Options (before the URLs):
//   --timeout-ms N        the client's time limit (default 30000)
//   --max-bytes N         httpGetBytes's body limit (default 1 GiB)
//   --parallel            all URLs at once, one thread each, on one client
//   --raw                 get() itself, every status accepted, instead of httpGetBytes
//   --as-sent             with --raw: the body as the server holds it (BodyCoding::kAsSent)
//   --decline             get() with a status handler that declines the body
//   --sink-error-after N  get() whose body sink fails with "write chunk: disk full" once
//                         N bytes have arrived
//   --if-changed          httpGetIfChanged instead of httpGetBytes, on the validators that
//                         --if-none-match V and --if-modified-since V give (none by default)
//   --bodies DIR          also writes the i-th URL's body (from 0) to DIR\<i>
//   --set NAME=VALUE      sets (or with no value, removes) an environment variable before
//                         the client is made; --then-set does so after it is made
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "support/http_exchange.h"

namespace {

using namespace vesk;
using test::ExchangeOptions;

void setEnv(const std::string& assignment) {
  std::size_t eq = assignment.find('=');
  std::string name = assignment.substr(0, eq);
  std::string value = eq == std::string::npos ? "" : assignment.substr(eq + 1);
  (void)_putenv_s(name.c_str(), value.c_str());  // "" removes the variable
}

}  // namespace

int main(int argc, char** argv) {
  using Mode = ExchangeOptions::Mode;
  ExchangeOptions o;
  std::string bodies;
  std::vector<std::string> urls;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    bool hasValue = i + 1 < argc;
    if (a == "--timeout-ms" && hasValue) {
      o.timeout = std::chrono::milliseconds(std::atoll(argv[++i]));
    } else if (a == "--max-bytes" && hasValue) {
      o.maxBytes = static_cast<std::uint64_t>(std::atoll(argv[++i]));
    } else if (a == "--parallel") {
      o.parallel = true;
    } else if (a == "--raw") {
      o.mode = Mode::kRaw;
    } else if (a == "--if-changed") {
      o.mode = Mode::kIfChanged;
    } else if (a == "--if-none-match" && hasValue) {
      o.held.etag = argv[++i];
    } else if (a == "--if-modified-since" && hasValue) {
      o.held.lastModified = argv[++i];
    } else if (a == "--as-sent") {
      o.coding = HttpClient::BodyCoding::kAsSent;
    } else if (a == "--decline") {
      o.mode = Mode::kDecline;
    } else if (a == "--sink-error-after" && hasValue) {
      o.mode = Mode::kSinkError;
      o.sinkErrorAfter = static_cast<std::size_t>(std::atoll(argv[++i]));
    } else if (a == "--bodies" && hasValue) {
      bodies = argv[++i];
      o.keepBody = true;
    } else if (a == "--set" && hasValue) {
      o.setBefore.push_back(argv[++i]);
    } else if (a == "--then-set" && hasValue) {
      o.setAfter.push_back(argv[++i]);
    } else if (a.starts_with("--")) {
      std::fprintf(stderr, "http_probe: unknown option %s\n", a.c_str());
      return 2;
    } else {
      urls.push_back(a);
    }
  }
  (void)_setmode(_fileno(stdout), _O_BINARY);  // "\n" stays "\n"

  for (const auto& s : o.setBefore) setEnv(s);
  const std::unique_ptr<HttpClient> client =
      makeOsHttpClient(HttpClientOptions{.timeout = o.timeout});
  for (const auto& s : o.setAfter) setEnv(s);

  const std::vector<test::Outcome> outcomes = test::exchangeAll(*client, o, urls);
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    std::fputs((test::outcomeLine(outcomes[i]) + "\n").c_str(), stdout);
    if (!bodies.empty()) {
      std::ofstream(bodies + "\\" + std::to_string(i), std::ios::binary) << outcomes[i].body;
    }
  }
  return 0;
}
