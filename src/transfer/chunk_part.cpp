#include "transfer/chunk_part.h"

#include <chrono>

#include "files/retry.h"
#include "platform/part_path.h"

namespace vesk {

ChunkPart::ChunkPart(const FileEnv& env, std::string dst, std::string tmp, FilePtr out)
    : env_(env),
      dst_(std::move(dst)),
      tmp_(std::move(tmp)),
      out_(std::move(out)),
      digest_(std::make_unique<Sha256>()) {}

Result<ChunkPart> ChunkPart::create(const FileEnv& env, std::string dst) {
  std::string tmp = uniquePartPath(dst);
  auto created = env.fs.create(tmp);
  if (!created) return fail(std::move(created.error()));
  return ChunkPart(env, std::move(dst), std::move(tmp), std::move(*created));
}

ChunkPart::~ChunkPart() {
  // A moved-from part has no digest and nothing to clean up.
  if (digest_) abandon();
}

Result<void> ChunkPart::write(std::span<const std::uint8_t> bytes) {
  if (auto w = out_->write(bytes); !w) return w;
  digest_->update(bytes);
  return {};
}

Result<void> ChunkPart::close() {
  if (auto c = out_->close(); !c) {
    abandon();
    return c;
  }
  return {};
}

Result<bool> ChunkPart::commit(std::string_view hash) {
  if (auto c = close(); !c) return fail(std::move(c.error()));
  if (digest_->finishHex() != hash) {
    abandon();
    return false;
  }
  if (auto r = retryRename(env_, tmp_, dst_, kReplaceInstalled); !r) {
    abandon();
    return fail(std::move(r.error()));
  }
  settled_ = true;
  auto now = env_.clock.now();
  (void)env_.fs.setTimes(dst_, now, now);
  return true;
}

void ChunkPart::abandon() {
  if (settled_) return;
  settled_ = true;
  (void)out_->close();
  (void)retryRemove(env_, tmp_, kCleanUp);
}

}  // namespace vesk
