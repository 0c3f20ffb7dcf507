// A read-only File over bytes in memory, for code that reads files as streams.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <limits>
#include <string>

#include "platform/file_system.h"

namespace vesk::test {

// Hands out data as reads of a file would, at most step bytes per read (a pipe or a slow
// disk gives short reads; code that reads streams must not depend on how they are cut).
class MemoryFile final : public File {
 public:
  explicit MemoryFile(std::string data, std::size_t step = std::numeric_limits<std::size_t>::max())
      : data_(std::move(data)), step_(step) {}
  Result<std::size_t> read(std::span<std::uint8_t> buf) override {
    std::size_t n = std::min({buf.size(), step_, data_.size() - pos_});
    std::memcpy(buf.data(), data_.data() + pos_, n);
    pos_ += n;
    return n;
  }
  Result<void> write(std::span<const std::uint8_t>) override { return fail("read only"); }
  Result<std::size_t> readAt(std::uint64_t offset, std::span<std::uint8_t> buf) override {
    if (offset >= data_.size()) return std::size_t{0};
    std::size_t n = std::min({buf.size(), step_, data_.size() - static_cast<std::size_t>(offset)});
    std::memcpy(buf.data(), data_.data() + offset, n);
    return n;
  }
  Result<void> writeAt(std::uint64_t, std::span<const std::uint8_t>) override {
    return fail("read only");
  }
  Result<void> sync() override { return {}; }
  Result<void> close() override { return {}; }
  const std::string& path() const override { return path_; }

 private:
  std::string data_, path_ = "memory";
  std::size_t pos_ = 0, step_;
};

}  // namespace vesk::test
