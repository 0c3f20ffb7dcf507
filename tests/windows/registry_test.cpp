// The Win32 registry behind osRegistry(), against the real registry of the Wine prefix:
// values are planted and inspected with the registry API directly, under a key of each
// test's own that is removed afterwards.
#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "platform/registry.h"
#include "platform/windows/win_text.h"
#include "support/raw_registry.h"

namespace vesk {
namespace {

using test::utf16Bytes;
using Stored = test::StoredValue;

class WindowsRegistry : public ::testing::Test {
 protected:
  WindowsRegistry()
      : path_("Software\\VeskUpdaterTests\\registry-" + std::to_string(std::random_device{}())) {}
  ~WindowsRegistry() override {
    (void)RegDeleteTreeW(HKEY_CURRENT_USER, win::widen(path_).c_str());
  }

  void plant(const std::string& name, DWORD type, const std::string& bytes) {
    ASSERT_EQ(test::plantValue(win::widen(path_), win::widen(name), {type, bytes}), ERROR_SUCCESS)
        << "cannot plant " << name;
  }

  // The value exactly as stored, type and bytes; nothing when it is absent.
  std::optional<Stored> stored(const std::string& name) const {
    return test::storedValue(win::widen(path_), win::widen(name));
  }

  std::unique_ptr<RegistryKey> open() {
    auto key = osRegistry().createKey(path_);
    EXPECT_TRUE(key) << key.error().message();
    return key ? std::move(*key) : nullptr;
  }

  std::string path_;
};

TEST_F(WindowsRegistry, ReadsStringValuesUpToTheirFirstNul) {
  struct Case {
    const char* name;
    DWORD type;
    std::string bytes;
    std::string text;
  };
  const std::wstring longText(5000, L'x');
  const Case cases[] = {
      {"plain", REG_SZ, utf16Bytes({L"~ RUNASADMIN\0", 13}), "~ RUNASADMIN"},
      {"expandable, read as stored", REG_EXPAND_SZ, utf16Bytes({L"%SystemRoot%\\a\0", 15}),
       "%SystemRoot%\\a"},
      {"text after a NUL", REG_SZ, utf16Bytes({L"A\0B 16BITCOLOR\0", 15}), "A"},
      {"empty", REG_SZ, utf16Bytes({L"\0", 1}), ""},
      {"no data at all", REG_SZ, "", ""},
      {"no terminating NUL", REG_SZ, utf16Bytes(L"ABC"), "ABC"},
      {"odd number of bytes", REG_SZ, utf16Bytes(L"AB") + "C", "AB"},
      {"non-ASCII", REG_SZ, utf16Bytes({L"遊戲 ✓\0", 5}), "遊戲 ✓"},
      {"longer than the first read", REG_SZ, utf16Bytes(longText + L'\0'), std::string(5000, 'x')},
  };
  auto key = open();
  ASSERT_NE(key, nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    plant(c.name, c.type, c.bytes);
    auto text = key->queryString(c.name);
    ASSERT_TRUE(text) << text.error().message();
    EXPECT_EQ(*text, c.text);
  }
}

TEST_F(WindowsRegistry, ReadFailsForMissingAndNonStringValues) {
  struct Case {
    const char* name;
    std::optional<Stored> planted;
    int code;  // the Windows code the error carries; 0 for none
  };
  const DWORD one = 1;
  const Case cases[] = {
      {"absent", std::nullopt, ERROR_FILE_NOT_FOUND},
      {"number", Stored{REG_DWORD, std::string(reinterpret_cast<const char*>(&one), 4)}, 0},
      {"binary holding text", Stored{REG_BINARY, utf16Bytes({L"16BITCOLOR\0", 11})}, 0},
      {"list of strings", Stored{REG_MULTI_SZ, utf16Bytes({L"16BITCOLOR\0\0", 12})}, 0},
  };
  auto key = open();
  ASSERT_NE(key, nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.planted) plant(c.name, c.planted->type, c.planted->bytes);
    auto text = key->queryString(c.name);
    ASSERT_FALSE(text) << *text;
    EXPECT_EQ(text.error().osCode(), c.code) << text.error().message();
    if (c.code != 0) {
      EXPECT_EQ(text.error().osDomain(), OsDomain::kWindows);
      EXPECT_TRUE(isNotExist(text.error()));
    }
  }
}

TEST_F(WindowsRegistry, WritesRegSzWithItsNulCounted) {
  struct Case {
    const char* name;
    std::optional<Stored> before;
    std::string text;
    std::wstring stored;
  };
  const DWORD one = 1;
  const Case cases[] = {
      {"new value", std::nullopt, "16BITCOLOR", L"16BITCOLOR"},
      {"over a number", Stored{REG_DWORD, std::string(reinterpret_cast<const char*>(&one), 4)},
       "16BITCOLOR", L"16BITCOLOR"},
      {"over an expandable string", Stored{REG_EXPAND_SZ, utf16Bytes({L"%X%\0", 4})},
       "%X% 16BITCOLOR", L"%X% 16BITCOLOR"},
      {"empty text", std::nullopt, "", L""},
      {"C:\\遊戲\\gPortal.exe", std::nullopt, "遊戲 16BITCOLOR", L"遊戲 16BITCOLOR"},
  };
  auto key = open();
  ASSERT_NE(key, nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.before) plant(c.name, c.before->type, c.before->bytes);
    auto written = key->setString(c.name, c.text);
    ASSERT_TRUE(written) << written.error().message();
    auto now = stored(c.name);
    ASSERT_TRUE(now);
    EXPECT_EQ(now->type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(now->bytes, utf16Bytes(c.stored + L'\0'));
    auto back = key->queryString(c.name);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, c.text);
  }
}

TEST_F(WindowsRegistry, NulInsideANameOrTextIsRefusedAndNothingWritten) {
  auto key = open();
  ASSERT_NE(key, nullptr);
  plant("kept", REG_SZ, utf16Bytes({L"old\0", 4}));

  EXPECT_FALSE(key->setString("kept", std::string("new\0text", 8)));
  EXPECT_EQ(stored("kept")->bytes, utf16Bytes({L"old\0", 4}));

  const std::string nulName("kept\0other", 10);
  EXPECT_FALSE(key->setString(nulName, "new"));
  EXPECT_FALSE(key->queryString(nulName));
  EXPECT_EQ(stored("kept")->bytes, utf16Bytes({L"old\0", 4}));
  EXPECT_FALSE(osRegistry().createKey(path_ + std::string("\0x", 2)));
}

TEST_F(WindowsRegistry, CreatesMissingKeysAndOpensExistingOnes) {
  const std::string nested = path_ + "\\Layers\\Deeper";
  HKEY probe = nullptr;
  ASSERT_NE(RegOpenKeyExW(HKEY_CURRENT_USER, win::widen(nested).c_str(), 0, KEY_READ, &probe),
            ERROR_SUCCESS);
  {
    auto key = osRegistry().createKey(nested);
    ASSERT_TRUE(key) << key.error().message();
    ASSERT_TRUE((*key)->setString("v", "1"));
  }
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, win::widen(nested).c_str(), 0, KEY_READ, &probe),
            ERROR_SUCCESS);
  (void)RegCloseKey(probe);

  // Opening it again keeps what it holds.
  auto again = osRegistry().createKey(nested);
  ASSERT_TRUE(again);
  auto v = (*again)->queryString("v");
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, "1");
}

}  // namespace
}  // namespace vesk
