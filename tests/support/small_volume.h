// A small volume for tests of a disk without room: a tmpfs of a given size mounted on a
// folder (root only), which a test can fill as another program would. POSIX only.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

namespace vesk::test {

// A tmpfs of a given size mounted on a folder for the life of the object.
class SmallVolume {
 public:
  SmallVolume(std::string dir, const std::string& size) : dir_(std::move(dir)) {
    std::filesystem::create_directories(dir_);
    const std::string options = "size=" + size + ",mode=0755";
    if (::mount("tmpfs", dir_.c_str(), "tmpfs", 0, options.c_str()) == 0) {
      mounted_ = true;
    } else {
      error_ = std::strerror(errno);
    }
  }
  ~SmallVolume() {
    if (mounted_) (void)::umount2(dir_.c_str(), MNT_DETACH);
  }
  SmallVolume(const SmallVolume&) = delete;
  SmallVolume& operator=(const SmallVolume&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& error() const { return error_; }
  // Gives the volume a new size, keeping its files.
  bool resize(const std::string& size) {
    const std::string options = "size=" + size;
    return ::mount("tmpfs", dir_.c_str(), "tmpfs", MS_REMOUNT, options.c_str()) == 0;
  }
  // The bytes left to write there.
  std::uint64_t available() const {
    struct statvfs st {};
    if (::statvfs(dir_.c_str(), &st) != 0) return 0;
    return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
  }
  // Another program takes every byte left: a file written until the volume is full.
  void fill() {
    const int fd = ::open(filler().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    const std::string block(64 * 1024, 'f');
    std::size_t want = block.size();
    while (want > 0) {
      const ssize_t n = ::write(fd, block.data(), want);
      if (n < 0 && errno == ENOSPC)
        want /= 2;  // the last blocks, smaller and smaller
      else if (n < 0)
        break;
    }
    ::close(fd);
    EXPECT_EQ(available(), 0u);
  }
  void unfill() { std::filesystem::remove(filler()); }

 private:
  std::string dir_;
  bool mounted_ = false;
  std::string error_;

  std::string filler() const { return dir_ + "/filler"; }
};

}  // namespace vesk::test
