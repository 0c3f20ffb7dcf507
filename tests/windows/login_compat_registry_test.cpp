// The login program's compatibility layer against the real registry of the Wine prefix,
// with the real file system and working directory: the value is planted and inspected
// with the registry API directly.
#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "compat/login_compat.h"
#include "platform/windows/win_text.h"
#include "support/capture_console.h"
#include "support/raw_registry.h"
#include "support/temp_dir.h"

namespace vesk {
namespace {

using test::TempDir;

constexpr char kApplied[] = "Applied 16BITCOLOR to gPortal.exe.\n";
constexpr char kAppended[] = "Applied 16BITCOLOR to gPortal.exe (append).\n";
constexpr char kAlready[] = "gPortal.exe compatibility already includes 16BITCOLOR\n";

using test::utf16Bytes;
using Stored = test::StoredValue;

Stored sz(std::wstring_view text) {
  return {REG_SZ, utf16Bytes(std::wstring(text) + L'\0')};
}

// A folder of its own with gPortal.exe in it, made the process's working directory for
// the test; the program's value is removed again afterwards.
class LoginCompatRegistry : public ::testing::Test {
 protected:
  LoginCompatRegistry() {
    test::writeFile(dir_ / "gPortal.exe", "MZ");
    GetCurrentDirectoryW(MAX_PATH, oldDir_);
    EXPECT_TRUE(SetCurrentDirectoryW(win::widen(dir_.path()).c_str()));
    // What Windows calls the program's full path, worked out without our own path code.
    wchar_t full[MAX_PATH];
    DWORD n = GetFullPathNameW(L"gPortal.exe", MAX_PATH, full, nullptr);
    valueName_.assign(full, n);
    remove();
  }
  ~LoginCompatRegistry() override {
    remove();
    (void)SetCurrentDirectoryW(oldDir_);
  }

  void remove() {
    (void)RegDeleteKeyValueW(HKEY_CURRENT_USER, layersKey_.c_str(), valueName_.c_str());
  }

  void plant(const Stored& s) {
    ASSERT_EQ(test::plantValue(layersKey_, valueName_, s), ERROR_SUCCESS);
  }

  std::optional<Stored> stored() const { return test::storedValue(layersKey_, valueName_); }

  // One run of the step as the updater makes it.
  std::string applyLayer() {
    test::CaptureConsole out;
    setReducedColorMode16ForGPortal(osFileSystem(), osRegistry(), out);
    return out.text();
  }

  TempDir dir_;
  wchar_t oldDir_[MAX_PATH] = {};
  std::wstring layersKey_ = win::widen(kLayersKeyPath);
  std::wstring valueName_;
};

TEST_F(LoginCompatRegistry, AddsTheLayerToWhateverIsStored) {
  struct Case {
    const char* name;
    std::optional<Stored> before;
    std::optional<Stored> after;  // none: as before
    const char* line;
  };
  const DWORD one = 1;
  const Stored number{REG_DWORD, std::string(reinterpret_cast<const char*>(&one), 4)};
  const Case cases[] = {
      {"absent", std::nullopt, sz(L"16BITCOLOR"), kApplied},
      {"number", number, sz(L"16BITCOLOR"), kApplied},
      {"binary", Stored{REG_BINARY, utf16Bytes({L"~ RUNASADMIN\0", 13})}, sz(L"16BITCOLOR"),
       kApplied},
      {"list of strings", Stored{REG_MULTI_SZ, utf16Bytes({L"16BITCOLOR\0\0", 12})},
       sz(L"16BITCOLOR"), kApplied},
      {"empty", sz(L""), sz(L"16BITCOLOR"), kAppended},
      {"no data at all", Stored{REG_SZ, ""}, sz(L"16BITCOLOR"), kAppended},
      {"blanks only", sz(L" \t\u3000 "), sz(L"16BITCOLOR"), kAppended},
      {"other layers", sz(L"~ RUNASADMIN"), sz(L"~ RUNASADMIN 16BITCOLOR"), kAppended},
      {"trailing space", sz(L"HIGHDPIAWARE "), sz(L"HIGHDPIAWARE  16BITCOLOR"), kAppended},
      {"lower case", sz(L"16bitcolor"), sz(L"16bitcolor 16BITCOLOR"), kAppended},
      {"text after a NUL", Stored{REG_SZ, utf16Bytes({L"A\0B 16BITCOLOR\0", 15})},
       sz(L"A 16BITCOLOR"), kAppended},
      {"expandable string, rewritten as REG_SZ",
       Stored{REG_EXPAND_SZ, utf16Bytes({L"%WINDIR% DWM8And16BitMitigation\0", 32})},
       sz(L"%WINDIR% DWM8And16BitMitigation 16BITCOLOR"), kAppended},
      {"present", sz(L"~ 16BITCOLOR"), std::nullopt, kAlready},
      {"present in an expandable string", Stored{REG_EXPAND_SZ, utf16Bytes({L"16BITCOLOR\0", 11})},
       std::nullopt, kAlready},
      {"inside a longer word", sz(L"X16BITCOLORS"), std::nullopt, kAlready},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    remove();
    if (c.before) plant(*c.before);

    EXPECT_EQ(applyLayer(), c.line);

    EXPECT_EQ(stored(), c.after ? c.after : c.before);
  }
}

TEST_F(LoginCompatRegistry, SecondRunFindsTheLayerPresent) {
  EXPECT_EQ(applyLayer(), kApplied);
  EXPECT_EQ(stored(), sz(L"16BITCOLOR"));
  EXPECT_EQ(applyLayer(), kAlready);
  EXPECT_EQ(stored(), sz(L"16BITCOLOR"));
}

TEST_F(LoginCompatRegistry, NoLoginProgramLeavesTheRegistryAlone) {
  ASSERT_TRUE(DeleteFileW(L"gPortal.exe"));
  EXPECT_EQ(applyLayer(), "");
  EXPECT_EQ(stored(), std::nullopt);
}

}  // namespace
}  // namespace vesk
