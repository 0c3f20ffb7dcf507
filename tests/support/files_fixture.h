// Shared set-up of the file-operation tests: a temporary folder on the real file system,
// seen through a fault-injecting wrapper, and a clock whose pauses are only recorded.
#pragma once

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "files/cross_device_move.h"
#include "files/file_env.h"
#include "support/fake_clock.h"
#include "support/faulty_file_system.h"
#include "support/temp_dir.h"

namespace vesk::test {

struct FilesFixture {
  TempDir dir;
  FakeClock clock;
  FaultyFileSystem fs{osFileSystem()};
  FileEnv env{fs, clock};

  std::string path(const std::string& rel) const { return dir / rel; }
  std::vector<long> pausesMs() const {
    std::vector<long> out;
    for (auto p : clock.sleeps()) out.push_back(static_cast<long>(p.count() / 1000));
    return out;
  }
};

// The length of a temporary copy's path beside dst.
inline std::size_t copyPathLength(const std::string& dst) {
  return dst.size() + 1 + 16 + kCopySuffix.size();
}

// Whether path is a temporary copy that the copying move writes beside dst:
// "<dst>.<16 hex digits>.vesk-tmp".
inline bool isCopyBeside(const std::string& path, const std::string& dst) {
  const std::string suffix(kCopySuffix);
  if (path.size() != copyPathLength(dst)) return false;
  if (!path.starts_with(dst + ".") || !path.ends_with(suffix)) return false;
  const std::string digits = path.substr(dst.size() + 1, 16);
  return digits.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// The names in folder that end like the copying move's temporary files.
inline std::vector<std::string> tempCopiesIn(const std::string& folder) {
  std::vector<std::string> found;
  std::error_code ec;
  const std::filesystem::path root(std::u8string(folder.begin(), folder.end()));
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    const std::u8string name = it->path().filename().u8string();
    std::string text(name.begin(), name.end());
    if (text.ends_with(kCopySuffix)) found.push_back(text);
  }
  return found;
}

// Holds, before every call that fs sees, that path exists with one of the allowed contents.
// Every change to the files goes through such a call, so this sees each state an operation
// passes through; the last one is for the test to check after the operation.
class ContentWatch {
 public:
  // The file is looked at on the real disk, or, when a disk is given, on that one (the
  // file system that fs wraps).
  ContentWatch(FaultyFileSystem& fs, std::string path, std::vector<std::string> allowed,
               FileSystem* disk = nullptr)
      : path_(std::move(path)), allowed_(std::move(allowed)), disk_(disk) {
    // Rules that never match: they only look. Added before any fault, so they see every call.
    for (int op = 0; op <= static_cast<int>(kLastFsOp); ++op) {
      fs.injectWhile(static_cast<FsOp>(op), "", Fault{}, [this, op] {
        look(static_cast<FsOp>(op));
        return false;
      });
    }
  }
  ContentWatch(const ContentWatch&) = delete;
  ContentWatch& operator=(const ContentWatch&) = delete;

  // The first state that broke the rule ("before <op>: ..."), or empty.
  const std::string& firstBreach() const { return breach_; }

 private:
  void look(FsOp op) {
    if (!breach_.empty()) return;
    if (disk_ != nullptr) return lookOn(*disk_, op);
    std::error_code ec;
    const std::filesystem::path p(std::u8string(path_.begin(), path_.end()));
    if (!std::filesystem::is_regular_file(p, ec)) {
      breach_ = "before " + std::string(opName(op)) + ": " + path_ + " is missing";
      return;
    }
    const std::string content = readFile(path_);
    if (std::find(allowed_.begin(), allowed_.end(), content) == allowed_.end()) {
      breach_ = "before " + std::string(opName(op)) + ": " + path_ + " holds " +
                std::to_string(content.size()) + " bytes of neither content";
    }
  }

  void lookOn(FileSystem& disk, FsOp op) {
    auto info = disk.stat(path_);
    auto file = info && !info->isDir ? disk.openRead(path_) : Result<FilePtr>(fail("no file"));
    if (!file) {
      breach_ = "before " + std::string(opName(op)) + ": " + path_ + " is missing";
      return;
    }
    std::string content(static_cast<std::size_t>(info->size), '\0');
    auto n = (*file)->readAt(0, std::span(reinterpret_cast<std::uint8_t*>(content.data()),
                                          content.size()));
    (void)(*file)->close();
    content.resize(n ? *n : 0);
    if (std::find(allowed_.begin(), allowed_.end(), content) == allowed_.end()) {
      breach_ = "before " + std::string(opName(op)) + ": " + path_ + " holds " +
                std::to_string(content.size()) + " bytes of neither content";
    }
  }

  std::string path_;
  std::vector<std::string> allowed_;
  FileSystem* disk_;
  std::string breach_;
};

}  // namespace vesk::test
