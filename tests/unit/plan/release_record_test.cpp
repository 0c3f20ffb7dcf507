#include "plan/release_record.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "support/faulty_file_system.h"
#include "support/memory_file_system.h"

namespace vesk {
namespace {

using test::MemoryFileSystem;

Manifest manifestMadeAt(std::string createdAt, std::string version = "1.0") {
  Manifest m;
  m.version = std::move(version);
  m.createdAt = std::move(createdAt);
  return m;
}

const ReleaseRecord kApplied{"2026-12-31T12:00:00Z", "2.0", "manifest-2.0.json"};

TEST(ReleaseRecord, NewerAndEqualPassOlderAndUntimedAreRefusedOnceATimeIsRecorded) {
  struct Case {
    const char* name;
    const char* createdAt;
    std::optional<ReleaseRecord> applied;
    const char* error;  // nullptr: passes
  };
  const Case cases[] = {
      {"newer", "2026-12-31T12:00:01Z", kApplied, nullptr},
      {"the same time", "2026-12-31T12:00:00Z", kApplied, nullptr},
      {"the same time in another zone", "2026-12-31T13:00:00+01:00", kApplied, nullptr},
      {"older", "2026-12-31T11:59:59.5Z", kApplied,
       "refusing to go back to an older release: manifest-1.0.json (version 1.0, created "
       "2026-12-31T11:59:59.5Z) is older than version 2.0 (manifest-2.0.json, created "
       "2026-12-31T12:00:00Z), which this game folder was last updated to"},
      {"older by its offset", "2026-12-31T12:30:00+01:00", kApplied,
       "refusing to go back to an older release: manifest-1.0.json (version 1.0, created "
       "2026-12-31T12:30:00+01:00) is older than version 2.0 (manifest-2.0.json, created "
       "2026-12-31T12:00:00Z), which this game folder was last updated to"},
      {"without a time", "", kApplied,
       "refusing a release without a valid creation time: manifest-1.0.json (version 1.0) has "
       "no created_at, and this game folder was last updated to version 2.0 "
       "(manifest-2.0.json, created 2026-12-31T12:00:00Z)"},
      {"with a time that does not parse", "yesterday\n", kApplied,
       "refusing a release without a valid creation time: manifest-1.0.json (version 1.0) has "
       "created_at \"yesterday\\x0a\", which is not an RFC 3339 time, and this game folder was "
       "last updated to version 2.0 (manifest-2.0.json, created 2026-12-31T12:00:00Z)"},
      {"older against no record", "2000-01-01T00:00:00Z", std::nullopt, nullptr},
      {"without a time against no record", "", std::nullopt, nullptr},
      {"unparseable against no record", "yesterday", std::nullopt, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = checkNotOlder(manifestMadeAt(c.createdAt), "manifest-1.0.json", c.applied);
    if (c.error == nullptr) {
      EXPECT_TRUE(r) << r.error().message();
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), c.error);
    }
  }
}

TEST(ReleaseRecord, OnlyAManifestWithAValidTimeLeavesARecord) {
  EXPECT_EQ(recordOf(manifestMadeAt("2026-12-31T12:00:00Z", "2.0"), "manifest-2.0.json"), kApplied);
  EXPECT_EQ(recordOf(manifestMadeAt(""), "manifest.json"), std::nullopt);
  EXPECT_EQ(recordOf(manifestMadeAt("2026-12-31"), "manifest.json"), std::nullopt);
}

TEST(ReleaseRecord, WrittenRecordsReadBackWhateverTheirTexts) {
  MemoryFileSystem fs;
  const std::string dir = "/games/vesk";
  ASSERT_TRUE(fs.mkdirAll(dir, 0755));
  const std::string path = dir + "/" + kReleaseRecordName;
  const ReleaseRecord odd{"2026-12-31T12:00:00.123+05:30", "2.0\nsecond line 100%", "m\r%41.json"};
  for (const ReleaseRecord& r : {kApplied, odd}) {
    SCOPED_TRACE(r.version);
    ASSERT_TRUE(writeReleaseRecord(fs, path, r));
    auto back = readReleaseRecord(fs, path);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, r);
  }
  // Nothing is left beside it.
  EXPECT_EQ(fs.below(dir), std::vector<std::string>{kReleaseRecordName});
}

TEST(ReleaseRecord, AbsentIsNoneAndDamagedIsAnErrorUnlessItsTimeCanStillBeRead) {
  struct Case {
    const char* name;
    std::optional<std::string> text;  // nullopt: no file
    std::optional<ReleaseRecord> want;
    const char* error;  // after "release record <path>: "
  };
  const Case cases[] = {
      {"absent", std::nullopt, std::nullopt, nullptr},
      {"only the time", "vesk-updater release record 1\ncreated_at 2026-12-31T12:00:00Z\n",
       ReleaseRecord{"2026-12-31T12:00:00Z", "", ""}, nullptr},
      {"members of a later updater, CRLF line ends",
       "vesk-updater release record 1\r\nsigner abc\r\ncreated_at 2026-12-31T12:00:00Z\r\n"
       "version 2.0\r\n",
       ReleaseRecord{"2026-12-31T12:00:00Z", "2.0", ""}, nullptr},
      {"empty", "", std::nullopt, "not a release record"},
      {"another file", "created_at 2026-12-31T12:00:00Z\n", std::nullopt, "not a release record"},
      {"cut short", "vesk-updater release record 1\ncreated_at 2026-12-3", std::nullopt,
       "holds no readable creation time"},
      {"no time", "vesk-updater release record 1\nversion 2.0\n", std::nullopt,
       "holds no readable creation time"},
      {"garbage", std::string("\x00\xff\x13garbage", 10), std::nullopt, "not a release record"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryFileSystem fs;
    const std::string path = std::string("/games/vesk/") + kReleaseRecordName;
    ASSERT_TRUE(fs.mkdirAll("/games/vesk", 0755));
    if (c.text) {
      ASSERT_TRUE(fs.put(path, *c.text));
    }
    auto r = readReleaseRecord(fs, path);
    if (c.error == nullptr) {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(*r, c.want);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), "release record " + path + ": " + c.error);
    }
  }
}

TEST(ReleaseRecord, ARecordThatCannotBeReadIsAnError) {
  MemoryFileSystem disk;
  const std::string path = std::string("/games/vesk/") + kReleaseRecordName;
  ASSERT_TRUE(disk.mkdirAll("/games/vesk", 0755));
  ASSERT_TRUE(writeReleaseRecord(disk, path, kApplied));
  test::FaultyFileSystem fs(disk);
  fs.inject(test::FsOp::kRead, path, test::posixFault(EIO), test::FaultyFileSystem::kAlways);
  auto r = readReleaseRecord(fs, path);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "read " + path + ": Input/output error");
}

}  // namespace
}  // namespace vesk
