// vesk-updater.exe as a player on Windows runs it: the Windows build of the whole updater,
// run under Wine in a game folder of its own, against nginx and the fault server on the
// e2e port (reached as localhost), with the test CA among the prefix's trusted roots.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <regex>
#include <set>

#include "install/room_check.h"
#include "support/ed25519_signer.h"
#include "support/fault_server.h"
#include "support/loopback.h"
#include "support/nginx_server.h"
#include "support/output_lines.h"
#include "support/release_folder.h"
#include "support/small_volume.h"
#include "support/tcp_relay.h"
#include "support/wine.h"

namespace vesk::test {
namespace {

const std::string kBaseURL = "https://localhost:" + std::to_string(VESK_E2E_PORT);

bool has(const std::vector<std::string>& out, const std::string& line) {
  return std::find(out.begin(), out.end(), line) != out.end();
}

std::vector<std::string> startingWith(const std::vector<std::string>& out,
                                      const std::string& prefix) {
  std::vector<std::string> hits;
  for (const auto& l : out) {
    if (l.starts_with(prefix)) hits.push_back(l);
  }
  return hits;
}

// A game folder with a copy of the Windows updater in it. The working area is the
// prefix's %TEMP%\vesk-updater, shared by every run in the prefix, so it starts empty.
class WineGame {
 public:
  explicit WineGame(std::string exe = "tests/windows/vesk-updater-e2e.exe")
      : exe_(std::move(exe)), root_(dir_ / "game") {
    std::filesystem::create_directories(root_);
    std::filesystem::remove_all(workingArea());
    trustTestCAInWine();
  }

  const std::string& root() const { return root_; }
  std::string operator/(const std::string& rel) const { return root_ + "/" + rel; }
  static std::string workingArea() { return wineTempDir() + "/vesk-updater"; }

  // Started from the folder above the game's, with standard input at its end and no proxy.
  ProcessSpec launch() {
    const std::string copy = *this / "vesk-updater.exe";
    if (!exists(copy)) std::filesystem::copy_file(windowsBuildDir() + "/" + exe_, copy);
    ProcessSpec child = wineProgram(copy);
    child.cwd = dir_.path();
    child.env = {{"HTTPS_PROXY", ""}, {"https_proxy", ""}, {"HTTP_PROXY", ""},
                 {"http_proxy", ""},  {"NO_PROXY", ""},    {"no_proxy", ""}};
    return child;
  }
  ProcessResult run() { return runProcess(launch()); }

 private:
  std::string exe_;
  TempDir dir_;
  std::string root_;
};

std::string chunkPath(const std::string& hash) {
  return WineGame::workingArea() + "/cache/chunks/" + hash.substr(0, 2) + "/" + hash;
}

// The chunk requests in nginx's access log ("<connection> <protocol> <uri> <status>").
std::vector<std::string> chunkRequests(NginxServer& server) {
  server.stop();
  std::vector<std::string> out;
  for (const auto& l : server.accessLog()) {
    if (l.find(" /chunks/") != std::string::npos) out.push_back(l);
  }
  return out;
}

const char kLayersKey[] =
    R"(HKCU\Software\Microsoft\Windows NT\CurrentVersion\AppCompatFlags\Layers)";

// The compatibility layers of program in the prefix's registry ("" when it has none), as
// reg.exe shows them; the value is removed afterwards, so the prefix does not fill up.
std::string takeLayers(const std::string& program) {
  ProcessResult q = runProcess(wineCommand({"reg", "query", kLayersKey, "/v", program}));
  runProcess(wineCommand({"reg", "delete", kLayersKey, "/v", program, "/f"}));
  for (const auto& l : windowsLines(q.out)) {
    auto at = l.find("REG_SZ");
    if (at != std::string::npos && l.find(program) != std::string::npos) {
      std::string data = l.substr(at + 6);
      data.erase(0, data.find_first_not_of(' '));
      return data;
    }
  }
  return "";
}

ReleaseSpec nestedRelease(const std::string& version) {
  ReleaseSpec release;
  release.version = version;
  release.chunkSize = 1000;
  release.files = {{"readme.txt", "VESK\n"},
                   {"data/maps/harbour.map", std::string(2500, 'h')},
                   {"data/textures/deep/ui.pak", std::string(3200, 'u')},
                   {"empty.dat", ""}};
  return release;
}

TEST(WindowsUpdaterE2E, InstallsUpdatesAndThenHasNothingToDo) {
  TempDir site;
  ReleaseSpec v1 = nestedRelease("1.0");
  v1.compressedCopies = true;  // every chunk of it compresses: each travels as its gzip copy
  writeRelease(site.path(), v1);
  WineGame game;
  writeFile(game / "gPortal.exe", "MZ");

  {
    NginxServer server(site.path(), VESK_E2E_PORT);
    ProcessResult r = game.run();
    ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
    auto out = windowsLines(r.out);
    ASSERT_GE(out.size(), 6u) << r.out;
    EXPECT_EQ(std::vector<std::string>(out.begin(), out.begin() + 6),
              (std::vector<std::string>{
                  "VESK Updater", "Base : " + kBaseURL,
                  "Temp : " + std::string("C:\\users\\") +
                      std::filesystem::path(wineTempDir()).parent_path().filename().string() +
                      "\\Temp\\vesk-updater",
                  "This updater version: 1.0.3", "", "Using manifest: manifest-1.0.json"}))
        << r.out;
    EXPECT_TRUE(has(out, "Remote game version: 1.0")) << r.out;
    EXPECT_EQ(startingWith(out, "update: "),
              (std::vector<std::string>{"update: readme.txt", "update: data/maps/harbour.map",
                                        "update: data/textures/deep/ui.pak", "update: empty.dat"}));
    EXPECT_TRUE(has(out, "Applied 16BITCOLOR to gPortal.exe.")) << r.out;
    EXPECT_TRUE(has(out, "Update done ✓")) << r.out;
    // Installed and verified, the files hold their chunks: the cache keeps none of them.
    for (const auto& f : v1.files) {
      EXPECT_TRUE(readFile(game / f.path) == f.content) << f.path;
      for (const auto& h : chunkHashes(f.content, v1.chunkSize)) EXPECT_FALSE(exists(chunkPath(h)));
    }
    EXPECT_FALSE(exists(game / "updater_crash.log"));
    EXPECT_EQ(takeLayers(windowsPath(game / "gPortal.exe")), "16BITCOLOR");
    // Each chunk with a copy travels as its copy; only readme.txt's, too small to shrink,
    // travels raw.
    auto fetched = chunkRequests(server);
    const std::string readme = chunkHashes(v1.files[0].content, v1.chunkSize)[0];
    EXPECT_GE(fetched.size(), 4u);
    for (const auto& l : fetched) {
      EXPECT_NE(l.find(l.find(readme) == std::string::npos ? ".gz 200" : readme + " 200"),
                std::string::npos)
          << l;
    }
  }

  // Version 2 changes one chunk of one file and adds a file: only those chunks travel.
  ReleaseSpec v2 = v1;
  v2.version = "2.0";
  v2.files[1].content[1200] = 'X';
  v2.files.push_back({"data/new.bin", std::string(900, 'n')});
  writeRelease(site.path(), v2);
  {
    NginxServer server(site.path(), VESK_E2E_PORT);
    ProcessResult r = game.run();
    ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
    auto out = windowsLines(r.out);
    EXPECT_TRUE(has(out, "Using manifest: manifest-2.0.json")) << r.out;
    EXPECT_EQ(startingWith(out, "update: "),
              (std::vector<std::string>{"update: data/maps/harbour.map", "update: data/new.bin"}));
    // The map's unchanged first and last chunks are taken from its installed copy.
    EXPECT_TRUE(has(out, "Reused chunks from installed files: 2")) << r.out;
    EXPECT_TRUE(has(out, "Prefetch chunks: 2")) << r.out;
    for (const auto& f : v2.files) EXPECT_TRUE(readFile(game / f.path) == f.content) << f.path;
    auto fetched = chunkRequests(server);
    EXPECT_EQ(fetched.size(), 2u) << ::testing::PrintToString(fetched);
    EXPECT_EQ(takeLayers(windowsPath(game / "gPortal.exe")), "16BITCOLOR");
  }

  {
    NginxServer server(site.path(), VESK_E2E_PORT);
    ProcessResult r = game.run();
    ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
    auto out = windowsLines(r.out);
    EXPECT_TRUE(has(out, "Already up to date (game data).")) << r.out;
    EXPECT_TRUE(startingWith(out, "update: ").empty()) << r.out;
    EXPECT_TRUE(chunkRequests(server).empty());
  }
}

// The run with nothing to do asks nginx for the manifest on the ETag and Last-Modified the
// first run was given (a weak ETag: nginx compresses the manifest on the fly), gets 304, and
// takes the manifest it kept.
TEST(WindowsUpdaterE2E, TheNoOpRunAsksForTheManifestConditionally) {
  TempDir site;
  writeRelease(site.path(), nestedRelease("1.0"));
  WineGame game;
  const NginxOptions options{.logFormat = "$request_uri $status $http_if_none_match"};
  std::vector<std::string> first, second;
  for (auto* log : {&first, &second}) {
    NginxServer server(site.path(), VESK_E2E_PORT, options);
    ProcessResult r = game.run();
    ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
    server.stop();
    *log = server.accessLog();
  }
  ASSERT_GE(first.size(), 2u);
  EXPECT_EQ(first[1], "/manifest-1.0.json 200 -") << ::testing::PrintToString(first);
  ASSERT_EQ(second.size(), 3u) << ::testing::PrintToString(second);
  EXPECT_TRUE(second[1].starts_with("/manifest-1.0.json 304 W/\\x22")) << second[1];
  EXPECT_EQ(second[2], "/manifest-1.0.sig 200 -");
}

// The room check through the Windows calls: a small game folder, or a small temp folder,
// is reported before any chunk is requested, with the room Windows reports there; with the
// room it asked for, the run completes.
TEST(WindowsUpdaterE2E, ShortOfRoomIsToldBeforeAnyChunkIsRequested) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small volume needs root";
  TempDir site;
  ReleaseSpec release;
  release.version = "5.0";
  release.chunkSize = 64 * 1024;
  release.files = {{"data/big.pak", std::string(300000, 'b')}, {"readme.txt", "VESK\n"}};
  writeRelease(site.path(), release);
  const std::uint64_t exe =
      std::filesystem::file_size(windowsBuildDir() + "/tests/windows/vesk-updater-e2e.exe");
  const std::string tempRoot =
      "C:\\users\\" + std::filesystem::path(wineTempDir()).parent_path().filename().string() +
      "\\Temp\\vesk-updater";

  struct Case {
    const char* name;
    bool gameSmall;      // else the temp folder is small
    std::uint64_t size;  // room for the updater, not for the update and the margin
  };
  const Case cases[] = {{"game folder small", true, exe + (2 << 20)},
                        {"temp folder small", false, 2 << 20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WineGame game;
    const std::string spot = c.gameSmall ? game.root() : WineGame::workingArea();
    SmallVolume volume(spot, std::to_string(c.size));
    if (!volume.mounted())
      GTEST_SKIP() << "cannot mount a tmpfs on " << spot << ": " << volume.error();
    const ProcessSpec launch = game.launch();  // the updater copied in
    const std::uint64_t free = volume.available();

    {
      NginxServer server(site.path(), VESK_E2E_PORT);
      ProcessResult r = runProcess(launch);
      EXPECT_EQ(r.exitStatus, 1) << r.out << r.err;
      const std::string folder = c.gameSmall ? windowsPath(game.root()) : tempRoot;
      const std::string prefix = "Update failed: not enough free space on " + folder + ": ";
      auto failed = startingWith(windowsLines(r.out), prefix);
      ASSERT_EQ(failed.size(), 1u) << r.out;
      std::smatch m;
      const std::string figures = failed[0].substr(prefix.size());
      ASSERT_TRUE(
          std::regex_match(figures, m, std::regex(R"(([0-9.]+) MB needed, ([0-9.]+) MB free)")))
          << failed[0];
      EXPECT_EQ(m[2].str() + " MB", readableSize(free, Rounding::kDown)) << "the tmpfs's room";
      EXPECT_GT(std::stod(m[1].str()), std::stod(m[2].str()));
      EXPECT_TRUE(chunkRequests(server).empty()) << "no request was made for chunks";
      EXPECT_FALSE(exists(game / "data"));
    }

    ASSERT_TRUE(volume.resize(std::to_string(c.size + (8 << 20))));
    NginxServer server(site.path(), VESK_E2E_PORT);
    ProcessResult roomy = game.run();
    EXPECT_EQ(roomy.exitStatus, 0) << roomy.out << roomy.err;
    for (const auto& f : release.files) EXPECT_TRUE(readFile(game / f.path) == f.content) << f.path;
  }
}

TEST(WindowsUpdaterE2E, RefusesAManifestSignedByAnotherKey) {
  TempDir site;
  ReleaseSpec release = nestedRelease("2.4.1");
  writeRelease(site.path(), release);
  const std::string manifest = readFile(site / "manifest-2.4.1.json");
  writeFile(site / "manifest-2.4.1.sig", Ed25519Signer(42).signatureFile(manifest));
  NginxServer server(site.path(), VESK_E2E_PORT);

  WineGame game;
  ProcessResult r = game.run();
  EXPECT_EQ(r.exitStatus, 1) << r.out << r.err;
  auto out = windowsLines(r.out);
  EXPECT_TRUE(has(out, "Update failed: manifest signature invalid")) << r.out;
  EXPECT_TRUE(startingWith(out, "Remote game version:").empty()) << r.out;
  EXPECT_FALSE(exists(WineGame::workingArea()));
  EXPECT_FALSE(exists(game / "data"));
}

// A manifest past 64 KiB, the most one libgcrypt s-expression atom holds, as every real
// game's is (thousands of files make megabytes): its signature is checked all the same.
TEST(WindowsUpdaterE2E, InstallsAReleaseWhoseManifestIsOver100KB) {
  const ReleaseSpec release = distinctChunks("1.0", 10, 100, 1024);
  TempDir site;
  writeRelease(site.path(), release);
  ASSERT_GT(readFile(site / "manifest-1.0.json").size(), 100'000u);
  NginxServer server(site.path(), VESK_E2E_PORT);

  WineGame game;
  ProcessResult r = game.run();
  EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
  EXPECT_TRUE(has(windowsLines(r.out), "Update done ✓")) << r.out;
  for (const auto& f : release.files) EXPECT_TRUE(readFile(game / f.path) == f.content) << f.path;
  EXPECT_FALSE(exists(game / "updater_crash.log"));
}

TEST(WindowsUpdaterE2E, RefusesAnOlderReleaseThanTheOneItApplied) {
  TempDir site;
  ReleaseSpec v2 = nestedRelease("2.0");
  v2.createdAt = "2026-12-02T10:00:00Z";
  writeRelease(site.path(), v2);
  WineGame game;
  {
    NginxServer server(site.path(), VESK_E2E_PORT);
    ProcessResult r = game.run();
    ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
  }
  // The server goes back to a version 1 made a day earlier, signed with the right key.
  ReleaseSpec v1 = nestedRelease("1.0");
  v1.createdAt = "2026-12-01T10:00:00+01:00";
  for (auto& f : v1.files) f.content += "old";
  writeRelease(site.path(), v1);
  NginxServer server(site.path(), VESK_E2E_PORT);
  ProcessResult r = game.run();
  EXPECT_EQ(r.exitStatus, 1) << r.out << r.err;
  EXPECT_TRUE(has(windowsLines(r.out),
                  "Update failed: refusing to go back to an older release: manifest-1.0.json "
                  "(version 1.0, created 2026-12-01T10:00:00+01:00) is older than version 2.0 "
                  "(manifest-2.0.json, created 2026-12-02T10:00:00Z), which this game folder "
                  "was last updated to"))
      << r.out;
  EXPECT_TRUE(chunkRequests(server).empty());
  for (const auto& f : v2.files) EXPECT_TRUE(readFile(game / f.path) == f.content) << f.path;
}

TEST(WindowsUpdaterE2E, UnreachableServerFailsLogsAndDoesNotWaitOnClosedInput) {
  ClosedPort closed(VESK_E2E_PORT);
  WineGame game;
  ProcessResult r = game.run();
  EXPECT_EQ(r.exitStatus, 1) << r.out << r.err;
  auto failed = startingWith(windowsLines(r.out), "Update failed: ");
  ASSERT_EQ(failed.size(), 1u) << r.out;
  EXPECT_TRUE(failed[0].starts_with("Update failed: get index.json failed: GET " + kBaseURL +
                                    "/index.json: "))
      << failed[0];
  EXPECT_NE(failed[0].find("; fallback manifest.json failed: GET " + kBaseURL + "/manifest.json: "),
            std::string::npos)
      << failed[0];
  EXPECT_TRUE(r.out.ends_with("Press Enter to exit...")) << r.out;

  // One crash log entry beside the updater: a local time stamp, the message, an empty line.
  auto log = windowsLines(readFile(game / "updater_crash.log"));
  ASSERT_EQ(log.size(), 3u) << readFile(game / "updater_crash.log");
  EXPECT_TRUE(
      std::regex_match(log[0], std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d))")))
      << log[0];
  EXPECT_EQ(log[1], failed[0]);
  EXPECT_EQ(log[2], "");
  EXPECT_FALSE(exists(WineGame::workingArea()));
}

// The server's answers come from the fault server on the e2e port, serving a release folder
// with some paths scripted.
class WindowsUpdaterScriptedServer : public ::testing::Test {
 protected:
  WindowsUpdaterScriptedServer() {
    release_.version = "3.0";
    release_.chunkSize = 1000;
    release_.files = {{"data/a.pak", std::string(2200, 'a')}};
    writeRelease(site_.path(), release_);
  }

  TempDir site_;
  ReleaseSpec release_;
  FaultServer server_{{.protocols = "both", .root = site_.path(), .port = VESK_E2E_PORT}};
};

TEST_F(WindowsUpdaterScriptedServer, AGzipEncodedSignatureVerifies) {
  // The signature file itself, compressed on the way.
  server_.setRoutes(R"({"/manifest-3.0.sig": {"gzip": true, "file": ")" +
                    (site_ / "manifest-3.0.sig") + R"("}})");
  WineGame game;
  ProcessResult r = game.run();
  EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
  EXPECT_TRUE(readFile(game / "data/a.pak") == release_.files[0].content);
  bool askedForGzip = false;
  for (const auto& req : server_.requests()) {
    if (req.path == "/manifest-3.0.sig") {
      askedForGzip = req.headersJson.find(R"("accept-encoding":"gzip")") != std::string::npos;
    }
  }
  EXPECT_TRUE(askedForGzip);
}

TEST_F(WindowsUpdaterScriptedServer, ARedirectToPlainHttpIsRefused) {
  const std::string plain = "http://localhost:" + std::to_string(VESK_E2E_PORT);
  server_.setRoutes(R"({"/index.json": {"redirect": ")" + plain + R"(/index.json"},
                        "/manifest.json": {"redirect": ")" +
                    plain + R"(/manifest.json"}})");
  WineGame game;
  ProcessResult r = game.run();
  EXPECT_EQ(r.exitStatus, 1) << r.out << r.err;
  auto failed = startingWith(windowsLines(r.out), "Update failed: ");
  ASSERT_EQ(failed.size(), 1u) << r.out;
  EXPECT_NE(failed[0].find("refused redirect to " + plain + "/index.json"), std::string::npos)
      << failed[0];
  EXPECT_NE(failed[0].find("refused redirect to " + plain + "/manifest.json"), std::string::npos)
      << failed[0];
  for (const auto& p : server_.paths())
    EXPECT_TRUE(p == "/index.json" || p == "/manifest.json") << p;
}

TEST_F(WindowsUpdaterScriptedServer, TheTimeLimitEndsStalledRequests) {
  // Headers that never come, and a body that stops halfway.
  server_.setRoutes(R"({"/index.json": {"delayMs": 60000, "body": "{}"},
                        "/manifest.json": {"body": "0123456789", "stallAfter": 4}})");
  WineGame game("tests/windows/vesk-updater-e2e-3s.exe");
  ProcessResult r = game.run();
  EXPECT_EQ(r.exitStatus, 1) << r.out << r.err;
  auto failed = startingWith(windowsLines(r.out), "Update failed: ");
  ASSERT_EQ(failed.size(), 1u) << r.out;
  const std::string& msg = failed[0];
  const auto second = msg.find("; fallback manifest.json failed: ");
  ASSERT_NE(second, std::string::npos) << msg;
  EXPECT_NE(msg.substr(0, second).find("timeout"), std::string::npos) << msg;
  EXPECT_NE(msg.substr(second).find("timeout"), std::string::npos) << msg;
}

TEST(WindowsUpdaterE2E, AFileHeldByAnotherProgramIsWaitedOutThenReplaced) {
  TempDir site;
  ReleaseSpec release = nestedRelease("4.0");
  writeRelease(site.path(), release);
  NginxServer server(site.path(), VESK_E2E_PORT);
  WineGame game;
  const ReleaseFile& held = release.files[1];  // data/maps/harbour.map
  std::filesystem::create_directories(std::filesystem::path(game / held.path).parent_path());
  writeFile(game / held.path, "the old map");

  // Another Windows program of the same prefix holds the file without sharing until the
  // updater has staged its new content, and a second longer.
  std::string staged = "C:\\users\\" +
                       std::filesystem::path(wineTempDir()).parent_path().filename().string() +
                       "\\Temp\\vesk-updater\\staging\\data\\maps\\harbour.map.*.part";
  ProcessSpec holdSpec =
      wineProgram("tests/windows/hold_file.exe", {windowsPath(game / held.path), staged, "1000"});
  holdSpec.stdoutPipe = true;
  Process holder(holdSpec);
  ASSERT_EQ(holder.readLine(), "holding\n");

  ProcessResult r = game.run();
  EXPECT_EQ(holder.readLine(), "released\n") << "it must let go after seeing the staging file";
  EXPECT_EQ(holder.wait(), 0);
  EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
  for (const auto& f : release.files) EXPECT_TRUE(readFile(game / f.path) == f.content) << f.path;
}

// 400 chunks, far more than the requests a run keeps in flight, from an origin without
// HTTP/2: the updater (WinHTTP) never holds more than 6 connections to it at once, as the
// TCP relay in front of nginx counts them, also while nginx ends each connection after 50
// requests.
TEST(WindowsUpdaterE2E, AnHttp11OriginNeverHasMoreThanSixConnectionsFromARun) {
  const ReleaseSpec release = distinctChunks("1.0", 20, 20, 16 * 1024);
  TempDir site;
  writeRelease(site.path(), release);
  for (int keepaliveRequests : {1000, 50}) {
    SCOPED_TRACE("connections ended after " + std::to_string(keepaliveRequests) + " requests");
    NginxServer server(site.path(), 0, {.http2 = false, .keepaliveRequests = keepaliveRequests});
    TcpRelay relay(VESK_E2E_PORT, server.port());
    WineGame game;
    ProcessResult r = game.run();
    relay.stop();
    EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
    for (const auto& f : release.files) EXPECT_TRUE(readFile(game / f.path) == f.content) << f.path;
    EXPECT_GE(chunkRequests(server).size(), 20u * 20u);
    EXPECT_LE(relay.mostAtOnce(), 6) << relay.connections() << " connections in all";
  }
}

// vesk-updater.exe built with a mirror on the next port: a base that refuses, answers 503 to
// everything or lacks chunks costs nothing but the mirror's requests, through WinHTTP.
TEST(WindowsUpdaterMirrorsE2E, ABaseThatRefusesAnswers503OrLacksChunksIsMadeGoodByTheMirror) {
  const std::string mirrorURL = "https://localhost:" + std::to_string(VESK_E2E_PORT + 1);
  ReleaseSpec release = nestedRelease("2.0");
  TempDir base;
  TempDir mirror;
  writeRelease(base.path(), release);
  writeRelease(mirror.path(), release);
  // The base lacks the chunks of one file.
  std::set<std::string> lacking;
  for (const ReleaseFile& f : release.files) {
    if (f.path != "data/maps/harbour.map") continue;
    for (const std::string& h : chunkHashes(f.content, release.chunkSize)) {
      std::filesystem::remove(base / ("chunks/" + h.substr(0, 2) + "/" + h));
      lacking.insert(h);
    }
  }
  ASSERT_FALSE(lacking.empty());
  for (const char* how : {"refusing", "503 to everything", "lacking chunks"}) {
    SCOPED_TRACE(how);
    const std::string_view way = how;
    NginxServer mirrorServer(mirror.path(), VESK_E2E_PORT + 1);
    std::optional<ClosedPort> closed;
    std::optional<FaultServer> unavailable;
    std::optional<NginxServer> baseServer;
    if (way == "refusing") {
      closed.emplace(VESK_E2E_PORT);
    } else if (way == "lacking chunks") {
      baseServer.emplace(base.path(), VESK_E2E_PORT);
    } else {
      unavailable.emplace(FaultServerOptions{.protocols = "both", .root = "", .port = VESK_E2E_PORT});
      unavailable->setRoutes(R"({"*": {"status": 503}})");
    }
    WineGame game("tests/windows/vesk-updater-e2e-mirrors.exe");
    ProcessResult r = game.run();
    ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
    for (const ReleaseFile& f : release.files) {
      SCOPED_TRACE(f.path);
      EXPECT_TRUE(readFile(game / f.path) == f.content);
    }
    const auto out = windowsLines(r.out);
    EXPECT_TRUE(has(out, "Mirror : " + mirrorURL)) << r.out;
    const std::string from = way == "lacking chunks" ? kBaseURL : mirrorURL;
    EXPECT_TRUE(has(out, "Using manifest: manifest-2.0.json (" + from + ")")) << r.out;
    const std::vector<std::string> mirrored = chunkRequests(mirrorServer);
    if (way == "lacking chunks") {
      // Only what the base lacks.
      EXPECT_EQ(mirrored.size(), lacking.size()) << testing::PrintToString(mirrored);
    } else {
      EXPECT_EQ(startingWith(out, "Passing over " + kBaseURL + ": get index.json failed: ").size(),
                1u)
          << r.out;
      EXPECT_FALSE(mirrored.empty());
    }
  }
}

// The Windows updater replaces its own .exe while it runs (renamed aside, the new one put
// in its place), and the next run is the new version, which removes the old one.
TEST(WindowsUpdaterE2E, ReplacesItsOwnExecutableWhileRunning) {
  TempDir site;
  ReleaseSpec release = nestedRelease("1.0");
  ReleaseUpdater next;
  next.path = "vesk-updater.exe";
  next.version = "1.0.4";
  next.content = readFile(windowsBuildDir() + "/tests/windows/vesk-updater-e2e-next.exe");
  release.updater = next;
  writeRelease(site.path(), release);
  NginxServer server(site.path(), VESK_E2E_PORT);
  WineGame game;

  ProcessResult first = game.run();
  ASSERT_EQ(first.exitStatus, 0) << first.out << first.err;
  auto out = windowsLines(first.out);
  EXPECT_TRUE(has(out, "Updating the updater: 1.0.3 -> 1.0.4")) << first.out;
  EXPECT_TRUE(has(out, "Updated the updater to 1.0.4; it runs from the next start")) << first.out;
  EXPECT_TRUE(readFile(game / "vesk-updater.exe") == next.content);
  for (const auto& f : release.files) EXPECT_TRUE(readFile(game / f.path) == f.content) << f.path;

  ProcessResult second = game.run();
  ASSERT_EQ(second.exitStatus, 0) << second.out << second.err;
  out = windowsLines(second.out);
  EXPECT_TRUE(has(out, "This updater version: 1.0.4")) << second.out;
  EXPECT_TRUE(startingWith(out, "Updating the updater").empty()) << second.out;
  EXPECT_FALSE(exists(game / "vesk-updater.exe.vesk-old"));
  EXPECT_FALSE(exists(game / "vesk-updater.exe.vesk-new"));
}

// A new .exe whose digest the manifest names but which does not start leaves the running one.
TEST(WindowsUpdaterE2E, ANewExecutableThatDoesNotStartLeavesTheOldOne) {
  TempDir site;
  ReleaseSpec release = nestedRelease("1.0");
  ReleaseUpdater truncated;
  truncated.path = "vesk-updater.exe";
  truncated.version = "1.0.4";
  truncated.content =
      readFile(windowsBuildDir() + "/tests/windows/vesk-updater-e2e-next.exe").substr(0, 200'000);
  release.updater = truncated;
  writeRelease(site.path(), release);
  NginxServer server(site.path(), VESK_E2E_PORT);
  WineGame game;
  const std::string oldExe = readFile(windowsBuildDir() + "/tests/windows/vesk-updater-e2e.exe");

  ProcessResult r = game.run();
  ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
  auto out = windowsLines(r.out);
  EXPECT_EQ(startingWith(out, "Could not update the updater: the new updater does not start: ")
                .size(),
            1u)
      << r.out;
  EXPECT_TRUE(has(out, "Update done ✓")) << r.out;
  EXPECT_TRUE(readFile(game / "vesk-updater.exe") == oldExe);
  EXPECT_FALSE(exists(game / "vesk-updater.exe.vesk-new"));
  EXPECT_NE(readFile(game / "updater_crash.log").find("Could not update the updater: "),
            std::string::npos);
}

}  // namespace
}  // namespace vesk::test
