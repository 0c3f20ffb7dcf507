// How many requests go to one origin at once. A browser keeps to 6 connections per host, and
// so does the updater: until an origin has answered over HTTP/2, at most 6 requests run to
// it at once and the rest wait here, before their time limit starts. Once it has answered
// over HTTP/2, its requests share one multiplexed connection and only the callers' own
// number (the requests in flight) bounds them; the server's stream limit is kept by the
// HTTP/2 layer below.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace vesk {

class OriginGate {
 public:
  // Connections a browser opens to one host, and so the updater to an HTTP/1.x origin.
  static constexpr int kHttp1Connections = 6;

  // One request's place at its origin, held while it runs.
  class Pass {
   public:
    Pass() = default;
    Pass(Pass&& o) noexcept : gate_(o.gate_), origin_(std::move(o.origin_)) { o.gate_ = nullptr; }
    Pass& operator=(Pass&&) = delete;
    Pass(const Pass&) = delete;
    ~Pass() { release(false); }
    // Gives the place back; multiplexed tells that the request was answered over HTTP/2,
    // which lifts the origin's limit from then on. Only the first call counts.
    void release(bool multiplexed);

   private:
    friend class OriginGate;
    Pass(OriginGate* gate, std::string origin) : gate_(gate), origin_(std::move(origin)) {}
    OriginGate* gate_ = nullptr;
    std::string origin_;
  };

  // Waits until a request to url's origin (scheme, host and port) may start. A URL that
  // does not parse passes at once: the client fails it without a connection.
  Pass enter(std::string_view url);

  // The requests to url's origin running now, and those waiting for their turn; for tests.
  int running(std::string_view url);
  int waiting(std::string_view url);

 private:
  struct Origin {
    int running = 0;
    int waiting = 0;
    bool multiplexed = false;
  };
  void leave(const std::string& origin, bool multiplexed);
  int count(std::string_view url, int Origin::*what);

  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, Origin> origins_;
};

}  // namespace vesk
