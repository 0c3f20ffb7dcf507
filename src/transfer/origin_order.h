// The origins a run takes chunks from, in the order it asks them, shared by every download
// of the run. A chunk is asked of the first origin, and of the next only when that one has
// failed it; an origin that fails kDemoteAfter requests in a row goes to the back for the
// rest of the run, so a dead server does not cost every chunk its time limit first.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

class OriginOrder {
 public:
  // Failures in a row (with no success of that origin between them) that send an origin to
  // the back.
  static constexpr int kDemoteAfter = 3;

  // origins: base URLs, the first one preferred; at least one.
  explicit OriginOrder(std::vector<std::string> origins);

  // The installing origin first, then those configured after it, then those before it
  // (which failed to give a release); configured: the base, then the mirrors.
  static std::vector<std::string> startingWith(std::string_view installing,
                                               const std::vector<std::string>& configured);

  // The origins as they stand now, best first. Safe from any thread.
  std::vector<std::string> now() const;
  // A request to origin failed after its own attempts, or one succeeded. Safe from any
  // thread.
  void failed(std::string_view origin);
  void succeeded(std::string_view origin);

 private:
  struct Entry {
    std::string url;
    int failuresInARow = 0;
  };

  mutable std::mutex mu_;
  std::vector<Entry> entries_;  // guarded by mu_
};

}  // namespace vesk
