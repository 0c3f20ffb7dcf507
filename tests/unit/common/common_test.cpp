#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <string>

#include "common/error.h"
#include "common/path.h"
#include "common/rfc3339.h"
#include "common/sha256.h"
#include "common/working_area.h"

namespace vesk {
namespace {

// A "/"-separated expectation in the platform's own separator.
std::string native(std::string s) {
  for (char& c : s) {
    if (c == '/') c = kNativeSep;
  }
  return s;
}

TEST(Error, WrapKeepsCauseAndMarks) {
  Error inner = Error("read body: timeout").markTimeout();
  Error outer = Error::wrap("manifest parse", std::move(inner));
  EXPECT_EQ(outer.message(), "manifest parse: read body: timeout");
  ASSERT_NE(outer.cause(), nullptr);
  EXPECT_TRUE(outer.cause()->timeout());
  EXPECT_FALSE(outer.timeout());
  Error os = Error::os("open x: denied", OsDomain::kWindows, 5);
  EXPECT_TRUE(os.isOsError());
  EXPECT_EQ(os.osCode(), 5);
  EXPECT_EQ(os.kind(), ErrorKind::kAccessDenied);
  // A kind stays with the error that was made with it.
  EXPECT_EQ(Error::wrap("install", std::move(os)).kind(), ErrorKind::kOther);
}

TEST(Error, HasKindLooksDownTheChainOfCauses) {
  const Error denied = Error::os("open x: denied", OsDomain::kWindows, 5);
  const Error wrapped = Error::wrap("install", Error::wrap("stage", denied));
  EXPECT_TRUE(denied.hasKind(ErrorKind::kAccessDenied));
  EXPECT_TRUE(wrapped.hasKind(ErrorKind::kAccessDenied));
  EXPECT_FALSE(wrapped.hasKind(ErrorKind::kNotFound));
  const Error caused =
      Error::os("read x: i/o error", OsDomain::kPosix, 5).withCause(Error("t").markTimeout());
  EXPECT_TRUE(caused.hasKind(ErrorKind::kTimeout));
  EXPECT_FALSE(Error("plain").hasKind(ErrorKind::kTimeout));
}

TEST(Error, AStreamResetCarriesItsCode) {
  EXPECT_EQ(Error("GET u: closed").http2ErrorCode(), std::nullopt);
  const Error reset = Error("GET u: reset").withHttp2ErrorCode(kHttp2InternalError);
  EXPECT_EQ(reset.kind(), ErrorKind::kStreamReset);
  EXPECT_EQ(reset.http2ErrorCode(), kHttp2InternalError);
  // Context around it keeps the code with the reset itself.
  const Error wrapped = Error::wrap("fetch", reset);
  EXPECT_EQ(wrapped.http2ErrorCode(), std::nullopt);
  ASSERT_NE(wrapped.cause(), nullptr);
  EXPECT_EQ(wrapped.cause()->http2ErrorCode(), kHttp2InternalError);
}

TEST(Error, OsCodesGiveTheirKindInTheirOwnDomainOnly) {
  struct Case {
    OsDomain domain;
    int code;
    ErrorKind want;
  };
  const Case cases[] = {
      {OsDomain::kPosix, ENOENT, ErrorKind::kNotFound},
      {OsDomain::kPosix, ENOTDIR, ErrorKind::kNotFound},
      {OsDomain::kPosix, EEXIST, ErrorKind::kAlreadyExists},
      {OsDomain::kPosix, EACCES, ErrorKind::kAccessDenied},
      {OsDomain::kPosix, EPERM, ErrorKind::kOther},
      {OsDomain::kPosix, EXDEV, ErrorKind::kNotSameDevice},
      {OsDomain::kWindows, 2, ErrorKind::kNotFound},
      {OsDomain::kWindows, 3, ErrorKind::kNotFound},
      {OsDomain::kWindows, 53, ErrorKind::kNotFound},
      {OsDomain::kWindows, 80, ErrorKind::kAlreadyExists},
      {OsDomain::kWindows, 183, ErrorKind::kAlreadyExists},
      {OsDomain::kWindows, 32, ErrorKind::kSharingViolation},
      {OsDomain::kWindows, 33, ErrorKind::kSharingViolation},
      {OsDomain::kWindows, 5, ErrorKind::kAccessDenied},
      {OsDomain::kWindows, 17, ErrorKind::kNotSameDevice},
      // The same number means something else in the other numbering.
      {OsDomain::kPosix, 32, ErrorKind::kOther},  // EPIPE
      {OsDomain::kWindows, EXDEV, ErrorKind::kOther},
      {OsDomain::kNone, 5, ErrorKind::kOther},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.domain)) + " " + std::to_string(c.code));
    EXPECT_EQ(Error::os("op x: reason", c.domain, c.code).kind(), c.want);
  }
}

TEST(Sha256, KnownDigestsAndStreaming) {
  EXPECT_EQ(sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  Sha256 h;
  h.update(std::string_view("a"));
  h.update(std::string_view("bc"));
  EXPECT_EQ(h.finishHex(), sha256Hex("abc"));
}

TEST(Path, CleanJoinAndParent) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {"", "."},       {"a//b/", "a/b"}, {"./a/./b", "a/b"}, {"a/../b", "b"}, {"a/../../b", "../b"},
      {"/../a", "/a"}, {"/", "/"},       {"a/b/..", "a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(cleanPath(c.in), native(c.want));
  }
  EXPECT_EQ(joinPath({"/tmp/", "vesk-updater", "", "cache"}), native("/tmp/vesk-updater/cache"));
  EXPECT_EQ(parentDir("/opt/game/vesk-updater"), native("/opt/game"));
  EXPECT_EQ(parentDir("file"), ".");
  EXPECT_EQ(manifestToNative("data/a.pak"), native("data/a.pak"));
  EXPECT_EQ(manifestToNative("data\\sub/a.pak"), native("data/sub/a.pak"));
}

TEST(Path, FileKeyCleansAndFoldsCaseWhereTheSystemIgnoresIt) {
  struct Case {
    const char* a;
    const char* b;
    bool same;         // on a system where letter case counts
    bool sameFolding;  // on one that ignores it (Windows)
  };
  const Case cases[] = {
      {"data/./a.pak", "data/a.pak", true, true},
      {"data/x/../a.pak", "data//a.pak/", true, true},
      {"data/a.pak", "data/b.pak", false, false},
      {"Data/A.pak", "data/a.pak", false, true},
      {"\xd0\x9f\xd0\x90\xd0\x9f\xd0\x9a\xd0\x90", "\xd0\xbf\xd0\xb0\xd0\xbf\xd0\xba\xd0\xb0",
       false, true},                    // ПАПКА and папка
      {"a\xff", "A\xff", false, true},  // a byte that is not UTF-8 stands for itself
      {"a\xff", "a\xfe", false, false},
  };
#ifdef _WIN32
  constexpr bool kFolds = true;
#else
  constexpr bool kFolds = false;
#endif
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " | " + c.b);
    EXPECT_EQ(fileKey(native(c.a)) == fileKey(native(c.b)), kFolds ? c.sameFolding : c.same);
  }
}

#ifdef _WIN32
TEST(Path, WindowsVolumes) {
  EXPECT_EQ(cleanPath("C:/game/../data/"), "C:\\data");
  EXPECT_EQ(joinPath({"C:\\Users\\p\\Temp\\", "vesk-updater"}), "C:\\Users\\p\\Temp\\vesk-updater");
  EXPECT_EQ(parentDir("C:\\game\\vesk-updater.exe"), "C:\\game");
}
#endif

TEST(WorkingArea, UnderTempFolder) {
  WorkingArea a = WorkingArea::under("/var/tmp/");
  EXPECT_EQ(a.tempRoot, native("/var/tmp/vesk-updater"));
  EXPECT_EQ(a.cacheDir, native("/var/tmp/vesk-updater/cache/chunks"));
  EXPECT_EQ(a.stageDir, native("/var/tmp/vesk-updater/staging"));
}

TEST(Rfc3339, ReadsTimesAcrossOffsetsAndRefusesOtherText) {
  struct Case {
    const char* text;
    std::optional<UtcTime> want;
  };
  const Case cases[] = {
      {"1970-01-01T00:00:00Z", UtcTime{0, 0}},
      {"2026-12-31T21:35:19Z", UtcTime{1798752919, 0}},
      {"2026-12-31t22:35:19.25+01:00", UtcTime{1798752919, 250000000}},
      {"2026-12-31T16:05:19.123456789123-05:30", UtcTime{1798752919, 123456789}},
      {"2024-02-29T00:00:00z", UtcTime{1709164800, 0}},
      {"1969-12-31T23:59:59Z", UtcTime{-1, 0}},
      {"2016-12-31T23:59:60Z", UtcTime{1483228800, 0}},
      {"", std::nullopt},
      {"2026-12-31", std::nullopt},
      {"2026-12-31 21:35:19Z", std::nullopt},
      {"2026-12-31T21:35:19", std::nullopt},
      {"2026-12-31T21:35:19.Z", std::nullopt},
      {"2026-12-31T21:35:19+0100", std::nullopt},
      {"2026-12-31T21:35:19Z ", std::nullopt},
      {" 2026-12-31T21:35:19Z", std::nullopt},
      {"2026-13-01T00:00:00Z", std::nullopt},
      {"2025-02-29T00:00:00Z", std::nullopt},
      {"2026-04-31T00:00:00Z", std::nullopt},
      {"2026-12-31T24:00:00Z", std::nullopt},
      {"2026-12-31T21:60:00Z", std::nullopt},
      {"2026-12-31T21:35:61Z", std::nullopt},
      {"2026-12-31T21:35:19+24:00", std::nullopt},
      {"+2026-12-31T21:35:19Z", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parseRfc3339(c.text), c.want);
  }
  // Offsets are applied before times are compared.
  EXPECT_LT(parseRfc3339("2026-12-31T22:00:00+01:00"), parseRfc3339("2026-12-31T21:00:01Z"));
}

}  // namespace
}  // namespace vesk
