#include "publish/keygen.h"

#include "common/base64.h"
#include "publish/file_io.h"
#include "publish/signing_key.h"

namespace vesk::publish {

Result<std::string> keygen(const std::string& keyPath) {
  auto key = SigningKey::generate();
  if (!key) return fail(std::move(key.error()));
  auto pem = key->privatePem();
  if (!pem) return fail(std::move(pem.error()));
  if (auto r = writeNewPrivateFile(osFileSystem(), keyPath, *pem); !r) {
    if (r.error().kind() == ErrorKind::kAlreadyExists) {
      return fail(keyPath + " already exists; refusing to overwrite it");
    }
    return fail(std::move(r.error()));
  }
  return base64Encode(key->publicKey());
}

}  // namespace vesk::publish
