// Files on Windows as the tests look at them from outside the code under test: a file held
// open the way another program would lock it, and attributes read with the API itself.
#pragma once

#include <windows.h>

#include <string>

#include "platform/windows/win_text.h"

namespace vesk::test {

// A file held open without any sharing, so every other open, removal or rename of it fails
// until release() (or the end of scope).
class HeldFile {
 public:
  explicit HeldFile(const std::string& path)
      : h_(CreateFileW(win::widen(path).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr)) {}
  ~HeldFile() { release(); }
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;

  bool held() const { return h_ != INVALID_HANDLE_VALUE; }
  void release() {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
    h_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE h_;
};

// The file attributes of path (INVALID_FILE_ATTRIBUTES when it cannot be read).
inline DWORD attributesOf(const std::string& path) {
  return GetFileAttributesW(win::widen(path).c_str());
}

}  // namespace vesk::test
