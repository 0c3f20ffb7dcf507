// One request put to an HttpClient the way the client contract tests observe it, and its
// outcome as data: what the in-process tests of the curl client read directly and what
// http_probe.exe prints, one line per request, for the tests of the WinHTTP client under
// Wine. Builds for both systems.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "net/http_client.h"
#include "net/http_get.h"

namespace vesk::test {

struct ExchangeOptions {
  enum class Mode {
    kBytes,      // httpGetBytes
    kIfChanged,  // httpGetIfChanged on held
    kRaw,        // get() itself, every status accepted
    kDecline,    // get() with a status handler that declines the body
    kSinkError,  // get() whose sink fails with "write chunk: disk full" at sinkErrorAfter bytes
  };
  Mode mode = Mode::kBytes;
  std::chrono::milliseconds timeout{30000};         // the client's time limit
  std::uint64_t maxBytes = std::uint64_t{1} << 30;  // httpGetBytes's body limit
  bool parallel = false;                            // all URLs at once on one client
  HttpClient::BodyCoding coding = HttpClient::BodyCoding::kDecoded;  // for kRaw
  std::size_t sinkErrorAfter = 0;
  HttpValidators held{};
  bool keepBody = false;  // Outcome::body holds the body itself
  // Environment assignments NAME=VALUE (no value: removed), made before the client is
  // made and after it.
  std::vector<std::string> setBefore{}, setAfter{};
};

struct Outcome {
  std::string kind;  // "ok" (kBytes), "changed" (kIfChanged), "status" (get()) or "error"
  long long ms = 0;  // the time the request took
  std::size_t length = 0;
  std::string sha256;
  std::size_t largest = 0;   // status: the largest piece the sink was given
  std::string status;        // status: the status text
  bool timeout = false;      // error
  std::string message;       // error
  bool notModified = false;  // changed: the answer was 304
  std::string validators;    // changed: "<ETag>|<Last-Modified>"
  std::string body;          // with keepBody
};

// Makes one request to url as o says.
Outcome exchange(HttpClient& client, const ExchangeOptions& o, const std::string& url);
// Makes a request to each of urls, in order or all at once; the outcomes in urls' order.
std::vector<Outcome> exchangeAll(HttpClient& client, const ExchangeOptions& o,
                                 const std::vector<std::string>& urls);

// An outcome as one line of text (without body and line end), and back.
std::string outcomeLine(const Outcome& o);
Outcome parseOutcomeLine(const std::string& line);

}  // namespace vesk::test
