// How many connections and streams a run asks of its origin, seen at the origin: a release
// of a few hundred chunks, many more than the requests a run keeps in flight, so that
// every limit below is met many times over while requests wait behind it. Over HTTP/1.1 a
// run never holds more than 6 connections at once; over HTTP/2 it keeps within the
// server's streams per connection; and an origin that ends connections after a number of
// requests (nginx sends GOAWAY with later streams in flight) costs no request.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>

#include "harness.h"
#include "support/nginx_server.h"
#include "support/release_folder.h"
#include "support/tcp_relay.h"

namespace vesk::test {
namespace {

// The most connections an HTTP/1.1 origin sees from one run at once, as browsers keep to.
constexpr int kMostHttp11Connections = 6;

// 480 chunk requests. The chunks are large enough that the responses to a run's requests
// in flight outgrow the socket buffers between it and nginx, so nginx holds those streams
// open while the run reads them: a run that sent more than the server's streams would have
// some refused.
ReleaseSpec manyChunks() {
  return distinctChunks("1.0", 24, 20, 64 * 1024);
}

// One line of the access log: "<connection> <protocol> <uri> <status>".
struct Request {
  long connection = 0;
  std::string protocol, uri, status;
};

std::vector<Request> requests(const NginxServer& server) {
  std::vector<Request> out;
  for (const auto& l : server.accessLog()) {
    std::istringstream in(l);
    Request r;
    in >> r.connection >> r.protocol >> r.uri >> r.status;
    out.push_back(r);
  }
  return out;
}

// The most requests one connection carried.
std::size_t mostPerConnection(const std::vector<Request>& log) {
  std::map<long, std::size_t> per;
  std::size_t most = 0;
  for (const auto& r : log) most = std::max(most, ++per[r.connection]);
  return most;
}

// Runs the updater against server and checks what every case needs: the run succeeds and
// installs the release, every request of it was answered over the origin's protocol, every
// chunk was fetched, and the origin's
// requests-per-connection limit was reached where it is below the run's requests.
void installAndCheck(const ReleaseSpec& release, NginxServer& server, const NginxOptions& options,
                     TcpRelay* relay) {
  Installation game;
  ProcessResult r = game.runUpdater();
  if (relay != nullptr) relay->stop();
  server.stop();
  EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
  for (const auto& f : release.files) EXPECT_TRUE(readFile(game / f.path) == f.content) << f.path;

  const auto log = requests(server);
  std::set<std::string> fetched;
  for (const auto& req : log) {
    EXPECT_EQ(req.protocol, options.http2 ? "HTTP/2.0" : "HTTP/1.1") << req.uri;
    EXPECT_EQ(req.status, "200") << req.uri;
    if (req.uri.starts_with("/chunks/")) fetched.insert(req.uri);
  }
  std::size_t chunks = 0;
  for (const auto& f : release.files) chunks += chunkHashes(f.content, release.chunkSize).size();
  EXPECT_EQ(fetched.size(), chunks);
  // Each case is only as strong as the limits it meets: the origin did end connections.
  if (static_cast<std::size_t>(options.keepaliveRequests) < log.size()) {
    EXPECT_EQ(mostPerConnection(log), static_cast<std::size_t>(options.keepaliveRequests));
  }
}

TEST(ConnectionsE2E, AnHttp11OriginNeverHasMoreThanSixConnectionsFromARun) {
  struct Case {
    const char* name;
    int keepaliveRequests;
  };
  const Case cases[] = {
      {"connections kept for the whole run", 1000},
      // Every connection ends after 50 requests: the run keeps opening new ones, and an
      // ended one must not be left counted, nor a new one opened before an old one is gone.
      {"connections ended every 50 requests", 50},
  };
  const ReleaseSpec release = manyChunks();
  TempDir site;
  writeRelease(site.path(), release);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NginxOptions options;
    options.http2 = false;
    options.keepaliveRequests = c.keepaliveRequests;
    NginxServer server(site.path(), 0, options);
    TcpRelay relay(e2ePort(), server.port());
    installAndCheck(release, server, options, &relay);
    EXPECT_LE(relay.mostAtOnce(), kMostHttp11Connections)
        << relay.connections() << " connections in all";
  }
}

TEST(ConnectionsE2E, AnHttp2OriginsStreamAndRequestLimitsCostNoRequest) {
  struct Case {
    const char* name;
    int maxStreams;
    int keepaliveRequests;
  };
  const Case cases[] = {
      {"one stream per connection", 1, 1000},
      {"eight streams per connection", 8, 1000},
      {"GOAWAY after 50 requests", 128, 50},
      {"eight streams and GOAWAY after 50 requests", 8, 50},
  };
  const ReleaseSpec release = manyChunks();
  TempDir site;
  writeRelease(site.path(), release);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NginxOptions options;
    options.maxStreams = c.maxStreams;
    options.keepaliveRequests = c.keepaliveRequests;
    NginxServer server(site.path(), e2ePort(), options);
    installAndCheck(release, server, options, nullptr);
    // No connection had more streams open than the server allows: nginx refuses (and
    // notes) each stream past its limit.
    EXPECT_EQ(server.streamsRefused(), 0);
  }
}

}  // namespace
}  // namespace vesk::test
