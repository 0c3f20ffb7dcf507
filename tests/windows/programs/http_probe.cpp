// Drives the Windows HttpClient for the tests that run it under Wine against servers on
// the Linux side. One line on standard output per URL, in the order given:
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
//   --set NAME=VALUE      sets (or with no value, removes) an environment variable before
//                         the client is made; --then-set does so after it is made
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "common/sha256.h"
#include "net/http_client.h"
#include "net/http_get.h"

namespace {

using namespace vesk;

enum class Mode { kBytes, kIfChanged, kRaw, kDecline, kSinkError };

struct Options {
  long long timeoutMs = 30000;
  std::uint64_t maxBytes = std::uint64_t{1} << 30;
  bool parallel = false;
  Mode mode = Mode::kBytes;
  HttpClient::BodyCoding coding = HttpClient::BodyCoding::kDecoded;
  std::size_t sinkErrorAfter = 0;
  HttpValidators held;
  std::vector<std::string> setBefore, setAfter, urls;
};

void setEnv(const std::string& assignment) {
  std::size_t eq = assignment.find('=');
  std::string name = assignment.substr(0, eq);
  std::string value = eq == std::string::npos ? "" : assignment.substr(eq + 1);
  (void)_putenv_s(name.c_str(), value.c_str());  // "" removes the variable
}

std::string oneLine(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

std::string errorLine(long long ms, const Error& e) {
  return "error " + std::to_string(ms) + " " + (e.timeout() ? "1 " : "0 ") + oneLine(e.message());
}

std::string probe(HttpClient& client, const Options& o, const std::string& url) {
  auto start = std::chrono::steady_clock::now();
  auto elapsed = [&] {
    return static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::steady_clock::now() - start)
                                      .count());
  };
  if (o.mode == Mode::kBytes) {
    auto body = httpGetBytes(client, url, o.maxBytes);
    if (!body) return errorLine(elapsed(), body.error());
    return "ok " + std::to_string(elapsed()) + " " + std::to_string(body->size()) + " " +
           sha256Hex(*body);
  }
  if (o.mode == Mode::kIfChanged) {
    auto got = httpGetIfChanged(client, url, o.maxBytes, o.held);
    if (!got) return errorLine(elapsed(), got.error());
    return "changed " + std::to_string(elapsed()) + " " + std::to_string(got->body.size()) + " " +
           sha256Hex(got->body) + " " + (got->notModified ? "1 " : "0 ") +
           oneLine(got->validators.etag) + "|" + oneLine(got->validators.lastModified);
  }
  Sha256 digest;
  std::size_t length = 0, largest = 0;
  auto status = client.get(
      url, [&](const HttpStatus&) { return o.mode != Mode::kDecline; },
      [&](std::string_view piece) -> Result<void> {
        if (o.mode == Mode::kDecline) return fail("probe: body delivered after it was declined");
        digest.update(piece);
        length += piece.size();
        largest = std::max(largest, piece.size());
        if (o.mode == Mode::kSinkError && length >= o.sinkErrorAfter) {
          return fail("write chunk: disk full");
        }
        return {};
      },
      o.coding);
  if (!status) return errorLine(elapsed(), status.error());
  return "status " + std::to_string(elapsed()) + " " + std::to_string(length) + " " +
         digest.finishHex() + " " + std::to_string(largest) + " " + oneLine(status->text);
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    bool hasValue = i + 1 < argc;
    if (a == "--timeout-ms" && hasValue) {
      o.timeoutMs = std::atoll(argv[++i]);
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
    } else if (a == "--set" && hasValue) {
      o.setBefore.push_back(argv[++i]);
    } else if (a == "--then-set" && hasValue) {
      o.setAfter.push_back(argv[++i]);
    } else if (a.starts_with("--")) {
      std::fprintf(stderr, "http_probe: unknown option %s\n", a.c_str());
      return 2;
    } else {
      o.urls.push_back(a);
    }
  }
  (void)_setmode(_fileno(stdout), _O_BINARY);  // "\n" stays "\n"

  for (const auto& s : o.setBefore) setEnv(s);
  const std::unique_ptr<HttpClient> client =
      makeOsHttpClient(HttpClientOptions{.timeout = std::chrono::milliseconds(o.timeoutMs)});
  for (const auto& s : o.setAfter) setEnv(s);

  std::vector<std::string> lines(o.urls.size());
  if (o.parallel) {
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < o.urls.size(); ++i) {
      threads.emplace_back([&, i] { lines[i] = probe(*client, o, o.urls[i]); });
    }
    for (auto& t : threads) t.join();
  } else {
    for (std::size_t i = 0; i < o.urls.size(); ++i) lines[i] = probe(*client, o, o.urls[i]);
  }
  for (const auto& line : lines) std::fputs((line + "\n").c_str(), stdout);
  return 0;
}
