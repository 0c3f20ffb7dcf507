#include "support/test_tls.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <memory>

#include "support/process.h"
#include "support/temp_dir.h"

namespace vesk::test {
namespace {

void openssl(const std::string& dir, std::vector<std::string> args) {
  args.insert(args.begin(), "openssl");
  ProcessSpec spec;
  spec.argv = args;
  spec.cwd = dir;
  ProcessResult r = runProcess(spec);
  ASSERT_EQ(r.exitStatus, 0) << "openssl " << args[1] << " failed: " << r.err;
}

// Whether the ECDSA signature of the certificate in pemFile has r and s of a full 32 bytes
// each. Wine's crypt32 rejects a P-256 signature with a shorter one (a leading zero byte,
// about one signature in 128), on the CA's own certificate as on the server's, so the
// tests under Wine would fail now and then.
bool fullLengthSignature(const std::string& pemFile) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_file(pemFile.c_str(), "r"), BIO_free);
  if (!bio) return false;
  std::unique_ptr<X509, decltype(&X509_free)> cert(
      PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), X509_free);
  if (!cert) return false;
  const ASN1_BIT_STRING* signature = nullptr;
  X509_get0_signature(&signature, nullptr, cert.get());
  const unsigned char* der = ASN1_STRING_get0_data(signature);
  std::unique_ptr<ECDSA_SIG, decltype(&ECDSA_SIG_free)> sig(
      d2i_ECDSA_SIG(nullptr, &der, ASN1_STRING_length(signature)), ECDSA_SIG_free);
  if (!sig) return false;
  const BIGNUM *r = nullptr, *s = nullptr;
  ECDSA_SIG_get0(sig.get(), &r, &s);
  return BN_num_bytes(r) == 32 && BN_num_bytes(s) == 32;
}

// Runs openssl with args until the certificate it writes to pemFile has a full-length
// signature (ECDSA signatures are random, so a new one comes with each try).
void opensslUntilFullSignature(const std::string& dir, const std::vector<std::string>& args,
                               const std::string& pemFile) {
  for (int attempt = 0; attempt < 50; ++attempt) {
    openssl(dir, args);
    if (fullLengthSignature(dir + "/" + pemFile)) return;
  }
  FAIL() << "no full-length signature on " << pemFile << " in 50 attempts";
}

TestTls makeTls(const std::string& dir, const std::string& caName) {
  writeFile(dir + "/server.ext",
            "basicConstraints=critical,CA:FALSE\n"
            "keyUsage=critical,digitalSignature,keyEncipherment\n"
            "extendedKeyUsage=serverAuth\n"
            "subjectAltName=IP:127.0.0.1,DNS:localhost\n");
  const std::vector<std::string> ec = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                                       "-nodes"};
  std::vector<std::string> ca = {"req",     "-x509",
                                 "-days",   "3",
                                 "-subj",   "/CN=" + caName,
                                 "-keyout", "ca.key",
                                 "-out",    "ca.pem",
                                 "-addext", "basicConstraints=critical,CA:TRUE",
                                 "-addext", "keyUsage=critical,keyCertSign,cRLSign"};
  ca.insert(ca.begin() + 2, ec.begin(), ec.end());
  opensslUntilFullSignature(dir, ca, "ca.pem");
  std::vector<std::string> csr = {"req",        "-subj", "/CN=127.0.0.1", "-keyout",
                                  "server.key", "-out",  "server.csr"};
  csr.insert(csr.begin() + 1, {"-new"});
  csr.insert(csr.begin() + 2, ec.begin(), ec.end());
  openssl(dir, csr);
  opensslUntilFullSignature(
      dir,
      {"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
       "-days", "3", "-extfile", "server.ext", "-out", "server.pem"},
      "server.pem");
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
