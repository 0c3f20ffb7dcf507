#include "publish/keygen.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "common/base64.h"
#include "publish/file_io.h"
#include "publish/signing_key.h"
#include "support/faulty_file_system.h"
#include "support/temp_dir.h"

namespace vesk::publish {
namespace {

TEST(Keygen, WritesAPrivateKeyOnlyItsOwnerCanReadAndPrintsThePublicKey) {
  test::TempDir dir;
  auto pub = keygen(dir / "release.pem");
  ASSERT_TRUE(pub) << pub.error().message();
  EXPECT_EQ(pub->size(), 44u);
  EXPECT_EQ(pub->back(), '=');

  struct stat st {};
  ASSERT_EQ(::stat((dir / "release.pem").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto key = SigningKey::fromPem(test::readFile(dir / "release.pem"));
  ASSERT_TRUE(key) << key.error().message();
  EXPECT_EQ(base64Encode(key->publicKey()), *pub);

  // Two runs make two different keys.
  auto other = keygen(dir / "other.pem");
  ASSERT_TRUE(other);
  EXPECT_NE(*other, *pub);
}

TEST(Keygen, NeverReplacesWhatIsThere) {
  test::TempDir dir;
  test::writeFile(dir / "existing.pem", "old key");
  ASSERT_EQ(::symlink((dir / "elsewhere.pem").c_str(), (dir / "link.pem").c_str()), 0);
  for (const char* name : {"existing.pem", "link.pem"}) {
    SCOPED_TRACE(name);
    auto r = keygen(dir / name);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), (dir / name) + " already exists; refusing to overwrite it");
  }
  EXPECT_EQ(test::readFile(dir / "existing.pem"), "old key");
  EXPECT_FALSE(test::exists(dir / "elsewhere.pem"));
}

// A key file that cannot be written completely is not left behind half-written.
TEST(Keygen, PrivateFileThatFailsIsRemoved) {
  for (test::FsOp op : {test::FsOp::kWrite, test::FsOp::kSync, test::FsOp::kClose}) {
    SCOPED_TRACE(std::string(test::opName(op)));
    test::TempDir dir;
    const std::string path = dir / "release.pem";
    test::FaultyFileSystem fs(osFileSystem());
    const test::Fault fault = test::posixFault(ENOSPC);
    fs.inject(op, path, fault);
    auto r = writeNewPrivateFile(fs, path, "-----BEGIN PRIVATE KEY-----");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), test::faultError(op, path, fault).message());
    EXPECT_FALSE(test::exists(path));
  }
}

// An EC key in PEM, made here rather than kept as a file.
std::string ecKeyPem() {
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  long len = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<std::size_t>(len));
  BIO_free(bio);
  EVP_PKEY_free(key);
  return pem;
}

TEST(SigningKey, RefusesKeysItCannotUse) {
  auto notPem = SigningKey::fromPem("hello");
  ASSERT_FALSE(notPem);
  EXPECT_EQ(notPem.error().message().rfind("read private key", 0), 0u);
  auto ec = SigningKey::fromPem(ecKeyPem());
  ASSERT_FALSE(ec);
  EXPECT_EQ(ec.error().message(), "private key is not an Ed25519 key");
}

}  // namespace
}  // namespace vesk::publish
