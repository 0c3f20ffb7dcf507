// An HttpClient for tests above the network: answers come from a table the test sets, per
// URL, and every request is logged. No socket is opened and no time passes but on the
// injected clock: a delay moves it on, and a delay that reaches the time limit ends the
// exchange as the systems' clients do, with a time-out error. A URL the table does not list
// fails the test (and the request), so a request nobody expected never goes unnoticed.
//
// What it cannot show is what only a real exchange has: TLS, redirects, connection reuse,
// HTTP/2 resets as they arrive, gzip on the wire. The clients' own tests and the end-to-end
// suites cover those against real servers; here a failure is given as the error a client
// returns for it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.h"
#include "net/http_client.h"
#include "net/status_phrase.h"
#include "support/fake_clock.h"

namespace vesk::test {

// One answer to a GET; made by the functions below and changed by its setters.
struct FakeResponse {
  int status = 200;
  // The status text after the code; "" = the standard phrase (as HTTP/2 gives it).
  std::string reason;
  // The body the sink is given, the same for either coding: what a server sends as a
  // compressed file's bytes is what the test puts here.
  std::string body;
  // The body handed over in pieces of at most this many bytes; 0 = in one piece.
  std::size_t pieceSize = 0;
  // The body (or "x") over and over, until the sink refuses it or the caller declines.
  bool endless = false;
  // Passed on the clock before anything arrives.
  std::chrono::milliseconds delay{0};
  // The exchange's own error in place of the end of the answer: with a status of 0 it comes
  // before any status, else after the status and the first failAfter bytes of the body.
  std::optional<Error> failure;
  std::size_t failAfter = 0;
  // The ETag and Last-Modified the answer's status gives.
  HttpValidators validators;

  FakeResponse&& inPieces(std::size_t size) && {
    pieceSize = size;
    return std::move(*this);
  }
  FakeResponse&& forever() && {
    endless = true;
    return std::move(*this);
  }
  FakeResponse&& after(std::chrono::milliseconds d) && {
    delay = d;
    return std::move(*this);
  }
  FakeResponse&& failingAfter(std::size_t bytes, Error err) && {
    failAfter = bytes;
    failure = std::move(err);
    return std::move(*this);
  }
  FakeResponse&& withStatus(int code, std::string text = "") && {
    status = code;
    reason = std::move(text);
    return std::move(*this);
  }
  FakeResponse&& withValidators(std::string etag, std::string lastModified = "") && {
    validators = {std::move(etag), std::move(lastModified)};
    return std::move(*this);
  }
};

// A 200 with body.
inline FakeResponse bodyOf(std::string body) {
  FakeResponse r;
  r.body = std::move(body);
  return r;
}
// A status without a body, with its text as a server would send it.
inline FakeResponse statusOnly(int code, std::string reason = "") {
  return FakeResponse().withStatus(code, std::move(reason));
}
// An answer that is the exchange's error alone (connection, TLS, redirect refused ...).
inline FakeResponse failureOnly(Error err) {
  FakeResponse r;
  r.status = 0;
  r.failure = std::move(err);
  return r;
}

class FakeHttpClient final : public HttpClient {
 public:
  struct Request {
    std::string url;
    BodyCoding coding;
    HttpValidators ifChanged;  // the conditions the request carried
  };

  // Delays move clock on (they are no pause of the caller's, so its record of pauses keeps
  // only the caller's own); a delay of timeLimit or more ends the exchange after timeLimit
  // with a time-out error.
  explicit FakeHttpClient(FakeClock& clock,
                          std::chrono::milliseconds timeLimit = std::chrono::hours(1))
      : clock_(clock), timeLimit_(timeLimit) {}

  // Every request to url gets response.
  void serve(const std::string& url, FakeResponse response) {
    serveInTurn(url, {std::move(response)});
  }
  // The n-th request to url gets the n-th response; the last one repeats.
  void serveInTurn(const std::string& url, std::vector<FakeResponse> responses) {
    std::lock_guard lock(mu_);
    routes_[url] = Route{std::move(responses), 0};
  }
  // Forgets every listed URL (the log stays).
  void clearTable() {
    std::lock_guard lock(mu_);
    routes_.clear();
  }

  std::vector<Request> requests() const {
    std::lock_guard lock(mu_);
    return log_;
  }
  // The URLs requested so far, in order.
  std::vector<std::string> urls() const {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const auto& r : log_) out.push_back(r.url);
    return out;
  }
  std::size_t requestCount() const {
    std::lock_guard lock(mu_);
    return log_.size();
  }

 private:
  struct Route {
    std::vector<FakeResponse> responses;
    std::size_t served = 0;
  };

  Result<HttpStatus> request(std::string_view url, const StatusHandler& onStatus,
                             const BodySink& onBody, BodyCoding coding,
                             const HttpValidators& ifChanged) override {
    const std::string u(url);
    std::optional<FakeResponse> found;
    {
      std::lock_guard lock(mu_);
      log_.push_back(Request{u, coding, ifChanged});
      if (auto it = routes_.find(u); it != routes_.end() && !it->second.responses.empty()) {
        Route& route = it->second;
        const std::size_t n = std::min(route.served, route.responses.size() - 1);
        ++route.served;
        found = route.responses[n];
      }
    }
    if (!found) {
      ADD_FAILURE() << "FakeHttpClient: GET " << u << " is not in the table";
      return fail("GET " + u + ": not in the fake client's table");
    }
    const FakeResponse& r = *found;
    if (r.delay >= timeLimit_) {
      clock_.advance(timeLimit_);
      return fail(Error("GET " + u + ": timeout: no complete response within " +
                        std::to_string(timeLimit_.count()) + " ms")
                      .markTimeout());
    }
    if (r.delay.count() > 0) clock_.advance(r.delay);
    if (r.status == 0) {
      if (r.failure) return fail(*r.failure);
      ADD_FAILURE() << "FakeHttpClient: the answer to " << u << " has neither status nor failure";
      return fail("GET " + u + ": no answer");
    }

    HttpStatus status{r.status,
                      std::to_string(r.status) + " " +
                          (r.reason.empty() ? std::string(httpStatusPhrase(r.status)) : r.reason),
                      r.validators};
    if (!onStatus(status)) return status;

    std::string block;  // an endless body goes in blocks of at least 64 KiB
    if (r.endless) {
      const std::string unit = r.body.empty() ? std::string("x") : r.body;
      while (block.size() < 64 * 1024) block += unit;
    }
    const std::string_view body = r.endless ? std::string_view(block) : std::string_view(r.body);
    const std::size_t piece =
        r.pieceSize == 0 ? std::max<std::size_t>(body.size(), 1) : r.pieceSize;
    std::size_t sent = 0;
    auto deliver = [&](std::string_view bytes) -> Result<void> {
      for (std::size_t at = 0; at < bytes.size(); at += piece) {
        std::string_view next = bytes.substr(at, piece);
        if (r.failure && sent + next.size() > r.failAfter)
          next = next.substr(0, r.failAfter - sent);
        if (!next.empty()) {
          if (auto took = onBody(next); !took) return took;
          sent += next.size();
        }
        if (r.failure && sent == r.failAfter) return fail(*r.failure);
      }
      return {};
    };
    if (r.failure && r.failAfter == 0) return fail(*r.failure);
    do {
      if (auto done = deliver(body); !done) return fail(std::move(done.error()));
      // An endless body ends only when the sink says so; this bound keeps a sink that never
      // does from hanging the test.
      if (r.endless && sent > (std::size_t{1} << 32)) {
        ADD_FAILURE() << "FakeHttpClient: the sink took 4 GiB of the endless body of " << u;
        return fail("GET " + u + ": endless body never refused");
      }
    } while (r.endless);
    if (r.failure) return fail(*r.failure);
    return status;
  }

  FakeClock& clock_;
  const std::chrono::milliseconds timeLimit_;
  mutable std::mutex mu_;
  std::map<std::string, Route> routes_;
  std::vector<Request> log_;
};

}  // namespace vesk::test
