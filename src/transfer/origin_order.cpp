/*
 * Keeps the origins in one list under a mutex: failures and successes are matched to entries by
 * URL, and now() returns a copy, so an order already taken stays as it was.
 */
#include "transfer/origin_order.h"

#include <algorithm>

namespace vesk {

OriginOrder::OriginOrder(std::vector<std::string> origins) {
  for (std::string& url : origins) entries_.push_back(Entry{std::move(url), 0});
}

std::vector<std::string> OriginOrder::startingWith(std::string_view installing,
                                                   const std::vector<std::string>& configured) {
  // With a, b, c configured, installing b gives b, c, a; an unlisted x gives x, a, b, c.
  auto at = std::find(configured.begin(), configured.end(), installing);
  if (at == configured.end()) {
    std::vector<std::string> out{std::string(installing)};
    out.insert(out.end(), configured.begin(), configured.end());
    return out;
  }
  std::vector<std::string> out(at, configured.end());
  out.insert(out.end(), configured.begin(), at);
  return out;
}

std::vector<std::string> OriginOrder::now() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  out.reserve(entries_.size());
  for (const Entry& e : entries_) out.push_back(e.url);
  return out;
}

void OriginOrder::failed(std::string_view origin) {
  std::lock_guard lock(mu_);
  auto at = std::find_if(entries_.begin(), entries_.end(),
                         [&](const Entry& e) { return e.url == origin; });
  // An unknown URL changes nothing; failures one and two only count, the third moves on.
  if (at == entries_.end() || ++at->failuresInARow < kDemoteAfter) return;
  // Its count starts again behind the others: should they fail as often, it comes back.
  at->failuresInARow = 0;
  // The rest keep their order. Afterwards at refers to another entry, so the reset must come
  // first.
  std::rotate(at, at + 1, entries_.end());
}

void OriginOrder::succeeded(std::string_view origin) {
  std::lock_guard lock(mu_);
  for (Entry& e : entries_) {
    if (e.url == origin) e.failuresInARow = 0;
  }
}

}  // namespace vesk
