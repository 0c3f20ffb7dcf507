/*
 * Checks the text a self-check prints and the parser that reads a version back out of it. The
 * first test builds a report from settings and feeds it to the parser, so the writer and the
 * reader must agree on the format; the second gives the parser hand-written reports.
 */
#include "driver/self_check.h"

#include <gtest/gtest.h>

#include "support/ed25519_signer.h"

namespace vesk {
namespace {

TEST(SelfCheck, ReportNamesTheVersionAndEveryKey) {
  const std::string a = test::Ed25519Signer(1).publicKeyBase64();
  const std::string b = test::Ed25519Signer(2).publicKeyBase64();
  // The key list is split at semicolons. An entry that is not a key still gets its line, as
  // unreadable.
  Settings s{"https://updates.test", "1.0.4", a + ";" + b + ";not a key", 6, {}};
  const std::string report = selfCheckReport(s);
  EXPECT_EQ(report, "version: 1.0.4\nkey: " + keyFingerprint(a) + "\nkey: " + keyFingerprint(b) +
                        "\nkey: unreadable\n");
  EXPECT_EQ(keyFingerprint(a).size(), 16u);
  EXPECT_NE(keyFingerprint(a), keyFingerprint(b));
  EXPECT_EQ(reportedVersion(report), "1.0.4");
}

TEST(SelfCheck, VersionReadFromAReport) {
  struct Case {
    const char* report;
    std::optional<std::string> version;
  };
  // An empty version is a value, while a missing line gives nullopt; the label is case-sensitive
  // and need not come first.
  const Case cases[] = {
      {"version: 1.0.4\nkey: 0011\n", "1.0.4"},
      {"version: 1.0.4\r\nkey: 0011\r\n", "1.0.4"},  // as a Windows console may end lines
      {"key: 0011\nversion: 2\n", "2"},
      {"version: \n", ""},
      {"version: 3", "3"},
      {"Version: 1.0.4\n", std::nullopt},
      {"VESK Updater\nBase : https://x\n", std::nullopt},  // an updater that ran a whole run
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.report);
    EXPECT_EQ(reportedVersion(c.report), c.version);
  }
}

}  // namespace
}  // namespace vesk
