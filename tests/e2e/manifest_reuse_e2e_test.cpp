// The real updater run twice against a real server: the second run asks for the manifest on
// the validators the first one was given, gets 304 Not Modified and downloads almost
// nothing, whether nginx serves the manifest as it is, compressed on the fly (weak ETags)
// or from a .gz file beside it. Scripted statuses show that a 304 without a question, or to
// a question the updater could not ask, fails.
#include <gtest/gtest.h>

#include <sstream>

#include "harness.h"
#include "support/fault_server.h"
#include "support/gzip.h"
#include "support/nginx_server.h"
#include "support/release_folder.h"

namespace vesk::test {
namespace {

// What the access log shows of each request (fields split by a tab).
constexpr char kLogFormat[] =
    "$request_uri\t$status\t$body_bytes_sent\t$http_if_none_match\t$http_if_modified_since\t"
    "$sent_http_etag\t$sent_http_content_encoding";

struct Logged {
  std::string uri;
  int status = 0;
  long bodyBytes = 0;
  std::string ifNoneMatch, ifModifiedSince, etag, contentEncoding;  // "-" = none
};

// field as it was before nginx wrote it to the log, which shows '"' and '\' as \xNN.
std::string unescaped(const std::string& field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field.compare(i, 2, "\\x") == 0 && i + 4 <= field.size()) {
      out += static_cast<char>(std::stoi(field.substr(i + 2, 2), nullptr, 16));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

std::vector<Logged> parsedLog(const NginxServer& server) {
  std::vector<Logged> out;
  for (const std::string& line : server.accessLog()) {
    std::vector<std::string> f;
    std::istringstream in(line);
    for (std::string field; std::getline(in, field, '\t');) f.push_back(unescaped(field));
    EXPECT_EQ(f.size(), 7u) << line;
    if (f.size() != 7) continue;
    out.push_back({f[0], std::stoi(f[1]), std::stol(f[2]), f[3], f[4], f[5], f[6]});
  }
  return out;
}

const Logged* findUri(const std::vector<Logged>& log, const std::string& uri) {
  for (const Logged& l : log) {
    if (l.uri == uri) return &l;
  }
  return nullptr;
}

ReleaseSpec smallRelease() {
  ReleaseSpec r;
  r.version = "2.4.1";
  r.chunkSize = 1000;
  r.files = {{"data/a.pak", std::string(2500, 'a')}, {"readme.txt", "hello\n"}};
  return r;
}

TEST(ManifestReuseE2E, TheNoOpRunGets304AndDownloadsAlmostNothing) {
  struct Case {
    std::string name;
    NginxOptions options;
    bool gzFile;           // a .gz copy of the manifest lies beside it
    std::string encoding;  // of the manifest's 200
    bool weakETag;
  } cases[] = {
      {"plain", {.gzip = false, .gzipStatic = false, .logFormat = kLogFormat}, false, "-", false},
      {"gzip on the fly",
       {.gzip = true, .gzipStatic = false, .logFormat = kLogFormat},
       false,
       "gzip",
       true},
      {"gzip_static",
       {.gzip = false, .gzipStatic = true, .logFormat = kLogFormat},
       true,
       "gzip",
       false},
  };
  const std::string manifest = "/manifest-2.4.1.json";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir site;
    const ReleaseSpec release = smallRelease();
    writeRelease(site.path(), release);
    if (c.gzFile)
      writeFile(site / manifest.substr(1) + ".gz", gzipped(readFile(site / manifest.substr(1))));
    Installation game;

    std::vector<Logged> first, second;
    {
      NginxServer server(site.path(), e2ePort(), c.options);
      ProcessResult r = game.runUpdater();
      ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
      server.stop();
      first = parsedLog(server);
    }
    {
      NginxServer server(site.path(), e2ePort(), c.options);
      ProcessResult r = game.runUpdater();
      ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
      auto out = lines(r.out);
      EXPECT_NE(std::find(out.begin(), out.end(), "Using manifest: manifest-2.4.1.json"), out.end())
          << r.out;
      EXPECT_NE(std::find(out.begin(), out.end(), "Already up to date (game data)."), out.end())
          << r.out;
      server.stop();
      second = parsedLog(server);
    }

    const Logged* fetched = findUri(first, manifest);
    ASSERT_NE(fetched, nullptr);
    EXPECT_EQ(fetched->status, 200);
    EXPECT_EQ(fetched->ifNoneMatch, "-");
    EXPECT_EQ(fetched->ifModifiedSince, "-");
    EXPECT_EQ(fetched->contentEncoding, c.encoding);
    EXPECT_EQ(fetched->etag.starts_with("W/\""), c.weakETag) << fetched->etag;

    // index, manifest, signature: in that order, and nothing else.
    ASSERT_EQ(second.size(), 3u);
    EXPECT_EQ(second[0].uri, "/index.json");
    EXPECT_EQ(second[2].uri, "/manifest-2.4.1.sig");
    const Logged& asked = second[1];
    EXPECT_EQ(asked.uri, manifest);
    EXPECT_EQ(asked.status, 304);
    EXPECT_EQ(asked.ifNoneMatch, fetched->etag);  // exactly as the server sent it
    EXPECT_NE(asked.ifModifiedSince, "-");
    long bodyBytes = 0;
    for (const Logged& l : second) bodyBytes += l.bodyBytes;
    EXPECT_LT(bodyBytes, 8 * 1024);
  }
}

// The fault server, serving the release, scripts the manifest's answers.
class ScriptedManifest : public ::testing::Test {
 protected:
  void SetUp() override { writeRelease(site_.path(), smallRelease()); }

  std::string manifestFile() const { return site_ / "manifest-2.4.1.json"; }
  std::string keptBytes(const Installation& game) const {
    return game.tmp() + "/vesk-updater/manifest/last.json";
  }

  // The request headers of every request for the manifest so far.
  std::vector<std::string> manifestRequests() const {
    std::vector<std::string> out;
    for (const LoggedRequest& r : server_.requests()) {
      if (r.path == "/manifest-2.4.1.json") out.push_back(r.headersJson);
    }
    return out;
  }

  TempDir site_;
  FaultServer server_{FaultServerOptions{.root = site_.path(), .port = e2ePort()}};
};

const std::string kNotModified =
    R"({"/manifest-2.4.1.json": {"status": 304, "headers": {"etag": "\"v1\""}}})";

TEST_F(ScriptedManifest, A304ToAPlainRequestFailsTheRun) {
  server_.setRoutes(kNotModified);
  Installation game;
  ProcessResult r = game.runUpdater();
  EXPECT_EQ(r.exitStatus, 1) << r.out << r.err;
  const std::string failed =
      "Update failed: GET " + e2eBaseURL() + "/manifest-2.4.1.json: 304 Not Modified";
  auto out = lines(r.out);
  EXPECT_NE(std::find(out.begin(), out.end(), failed), out.end()) << r.out;
  EXPECT_NE(readFile(game / "updater_crash.log").find(failed), std::string::npos);
}

// A kept copy damaged between two runs is not asked on, so the server's 304 answers a plain
// request and fails the run as it would without a copy; a later 200 mends it.
TEST_F(ScriptedManifest, ADamagedKeptCopyIsNotAskedOn) {
  const std::string served = R"({"/manifest-2.4.1.json": {"file": ")" + manifestFile() +
                             R"(", "headers": {"etag": "\"v1\""}}})";
  server_.setRoutes(served);
  Installation game;
  ProcessResult first = game.runUpdater();
  ASSERT_EQ(first.exitStatus, 0) << first.out << first.err;
  std::string bytes = readFile(keptBytes(game));
  bytes.back() = bytes.back() == ' ' ? '\t' : ' ';
  writeFile(keptBytes(game), bytes);

  server_.setRoutes(kNotModified);
  ProcessResult damaged = game.runUpdater();
  EXPECT_EQ(damaged.exitStatus, 1) << damaged.out << damaged.err;
  EXPECT_NE(damaged.out.find("Update failed: GET " + e2eBaseURL() +
                             "/manifest-2.4.1.json: 304 Not Modified"),
            std::string::npos)
      << damaged.out;

  server_.setRoutes(served);
  ProcessResult mended = game.runUpdater();
  EXPECT_EQ(mended.exitStatus, 0) << mended.out << mended.err;
  server_.setRoutes(kNotModified);
  ProcessResult reused = game.runUpdater();
  EXPECT_EQ(reused.exitStatus, 0) << reused.out << reused.err;

  const std::vector<std::string> asked = manifestRequests();
  ASSERT_EQ(asked.size(), 4u);
  const std::vector<bool> conditional = {false, false, false, true};
  for (std::size_t i = 0; i < asked.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(asked[i].find(R"("if-none-match":"\"v1\"")") != std::string::npos, conditional[i])
        << asked[i];
  }
}

// A server whose validators stayed while the release changed under the same name answers
// 304 wrongly: the kept bytes fail with the new signature, and one plain download of the
// manifest brings the release, which installs.
TEST_F(ScriptedManifest, AWrong304CostsOneWholeDownload) {
  const std::string served =
      R"({"file": ")" + manifestFile() + R"(", "headers": {"etag": "\"v1\""}})";
  server_.setRoutes(R"({"/manifest-2.4.1.json": )" + served + "}");
  Installation game;
  ProcessResult first = game.runUpdater();
  ASSERT_EQ(first.exitStatus, 0) << first.out << first.err;

  ReleaseSpec changed = smallRelease();
  changed.files[1].content = "hello again\n";
  writeRelease(site_.path(), changed);
  server_.setRoutes(R"({"/manifest-2.4.1.json": {"sequence": [{"status": 304}, )" + served + "]}}");
  ProcessResult second = game.runUpdater();
  ASSERT_EQ(second.exitStatus, 0) << second.out << second.err;
  EXPECT_EQ(readFile(game / "readme.txt"), "hello again\n");

  const std::vector<std::string> asked = manifestRequests();
  ASSERT_EQ(asked.size(), 3u);
  const std::vector<bool> conditional = {false, true, false};
  for (std::size_t i = 0; i < asked.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(asked[i].find("if-none-match") != std::string::npos, conditional[i]) << asked[i];
  }
}

}  // namespace
}  // namespace vesk::test
