/*
 * Counts requests per origin in a map guarded by one mutex. A request blocks in enter until its
 * origin has room, and the Pass it gets leads back through leave, which frees the place and wakes
 * the waiters. The gate must outlive its passes, since they point to it.
 */
#include "net/origin_gate.h"

#include <optional>
#include <utility>

#include "net/url.h"

namespace vesk {
namespace {

std::optional<std::string> originOf(std::string_view url) {
  auto u = parseUrl(url);
  if (!u) return std::nullopt;
  return u->scheme + "://" + u->host + ":" + std::to_string(u->port);
}

}  // namespace

void OriginGate::Pass::release(bool multiplexed) {
  if (gate_ == nullptr) return;
  std::exchange(gate_, nullptr)->leave(origin_, multiplexed);
}

OriginGate::Pass OriginGate::enter(std::string_view url) {
  auto origin = originOf(url);
  if (!origin) return Pass{};
  std::unique_lock lock(mu_);
  // Stays valid while the wait unlocks mu_: inserting into a std::map moves no other entry, and
  // none is erased.
  Origin& o = origins_[*origin];
  ++o.waiting;
  cv_.wait(lock, [&] { return o.multiplexed || o.running < kHttp1Connections; });
  --o.waiting;
  ++o.running;
  return Pass(this, std::move(*origin));
}

int OriginGate::running(std::string_view url) { return count(url, &Origin::running); }

int OriginGate::waiting(std::string_view url) { return count(url, &Origin::waiting); }

int OriginGate::count(std::string_view url, int Origin::*what) {
  auto origin = originOf(url);
  if (!origin) return 0;
  std::lock_guard lock(mu_);
  auto it = origins_.find(*origin);
  return it == origins_.end() ? 0 : it->second.*what;
}

void OriginGate::leave(const std::string& origin, bool multiplexed) {
  {
    std::lock_guard lock(mu_);
    Origin& o = origins_[origin];
    --o.running;
    if (multiplexed) o.multiplexed = true;
  }
  // Waiters for different origins share cv_, so notify_one could wake one that still has no room
  // and leave the freed place unused.
  cv_.notify_all();
}

}  // namespace vesk
