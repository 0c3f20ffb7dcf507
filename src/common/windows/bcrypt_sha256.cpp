#include <windows.h>

#include <bcrypt.h>

#include <algorithm>
#include <cstdlib>

#include "common/bytes.h"
#include "common/sha256.h"

namespace vesk {
namespace {

// The SHA-256 provider, opened once and kept until the process ends.
BCRYPT_ALG_HANDLE sha256Provider() {
  static BCRYPT_ALG_HANDLE alg = [] {
    BCRYPT_ALG_HANDLE h = nullptr;
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) {
      std::abort();
    }
    return h;
  }();
  return alg;
}

}  // namespace

struct Sha256::Ctx {
  BCRYPT_HASH_HANDLE hash = nullptr;
  ~Ctx() {
    if (hash != nullptr) BCryptDestroyHash(hash);
  }
};

Sha256::Sha256() : ctx_(std::make_unique<Ctx>()) {
  // A digest that cannot be set up means the process is out of memory.
  if (!BCRYPT_SUCCESS(BCryptCreateHash(sha256Provider(), &ctx_->hash, nullptr, 0, nullptr, 0, 0))) {
    std::abort();
  }
}

Sha256::~Sha256() = default;

void Sha256::update(std::span<const std::uint8_t> bytes) {
  // BCryptHashData takes at most 4 GiB a call.
  while (!bytes.empty()) {
    auto n = static_cast<ULONG>(std::min<std::size_t>(bytes.size(), 1u << 30));
    BCryptHashData(ctx_->hash, const_cast<PUCHAR>(bytes.data()), n, 0);
    bytes = bytes.subspan(n);
  }
}

void Sha256::update(std::string_view bytes) {
  update(asBytes(bytes));
}

std::array<std::uint8_t, 32> Sha256::finish() {
  std::array<std::uint8_t, 32> out{};
  BCryptFinishHash(ctx_->hash, out.data(), static_cast<ULONG>(out.size()), 0);
  return out;
}

}  // namespace vesk
