#include "support/test_tls.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/process.h"
#include "support/temp_dir.h"

namespace vesk::test {
namespace {

// The same script makes the demo's and the benchmark's. Apart from makeTls, as ASSERT_*
// returns from a function that returns nothing.
void runMakeTls(const std::string& dir, const std::string& caName) {
  ProcessSpec child;
  child.argv = {VESK_SOURCE_DIR "/scripts/lib/make-tls", dir, caName};
  ProcessResult r = runProcess(child);
  ASSERT_EQ(r.exitStatus, 0) << "scripts/lib/make-tls failed: " << r.err;
}

TestTls makeTls(const std::string& dir, const std::string& caName) {
  runMakeTls(dir, caName);
  return {dir + "/ca.pem", dir + "/server.pem", dir + "/server.key"};
}

}  // namespace

const TestTls& testTls() {
  static TempDir* dir = new TempDir();  // kept for the whole process
  static const TestTls tls = makeTls(dir->path(), "VESK Test CA");
  return tls;
}

const TestTls& untrustedTls() {
  static TempDir* dir = new TempDir();
  static const TestTls tls = makeTls(dir->path(), "VESK Untrusted Test CA");
  return tls;
}

void trustTestCA() {
  ::setenv("SSL_CERT_FILE", testTls().caCert.c_str(), 1);
}

}  // namespace vesk::test
