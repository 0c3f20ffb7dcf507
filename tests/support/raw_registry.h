// The registry as the tests see it: values planted and read back with the registry API
// itself, type and bytes exactly as stored, so the code under test is not its own judge.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace vesk::test {

// Raw value data: UTF-16 text as stored, with or without its terminating NUL.
inline std::string utf16Bytes(std::wstring_view text) {
  return std::string(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
}

struct StoredValue {
  DWORD type;
  std::string bytes;
  bool operator==(const StoredValue&) const = default;
};

inline void PrintTo(const StoredValue& s, std::ostream* os) {
  *os << "type " << s.type << ", " << ::testing::PrintToString(s.bytes);
}

// Writes value name of HKEY_CURRENT_USER\key as given, creating the key when it is absent.
inline LSTATUS plantValue(const std::wstring& key, const std::wstring& name, const StoredValue& v) {
  return RegSetKeyValueW(HKEY_CURRENT_USER, key.c_str(), name.c_str(), v.type, v.bytes.data(),
                         static_cast<DWORD>(v.bytes.size()));
}

// Value name of HKEY_CURRENT_USER\key exactly as stored; nothing when it is absent.
inline std::optional<StoredValue> storedValue(const std::wstring& key, const std::wstring& name) {
  const DWORD flags = RRF_RT_ANY | RRF_NOEXPAND;
  DWORD type = 0;
  DWORD size = 0;
  if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name.c_str(), flags, &type, nullptr, &size) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  std::string bytes(size, '\0');
  if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name.c_str(), flags, &type, bytes.data(),
                   &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  bytes.resize(size);
  return StoredValue{type, bytes};
}

}  // namespace vesk::test
