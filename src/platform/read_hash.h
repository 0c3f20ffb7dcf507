// Streaming a file's bytes through a SHA-256 digest, a buffer at a time, so that no file and
// no chunk is ever held in memory whole to be hashed or copied.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/sha256.h"
#include "platform/file_system.h"

namespace vesk {

// The buffer every streaming read goes through: large enough that a read costs little next
// to its bytes, small enough to be had per thread.
inline constexpr std::size_t kStreamBufferSize = 256 * 1024;

// Takes each piece read, in order; an error ends the read and is returned unchanged.
using ByteSink = std::function<Result<void>(std::span<const std::uint8_t> piece)>;

// Reads in from where it stands to its end through buf, each piece into digest and sink
// (either may be null).
Result<void> streamFile(File& in, std::span<std::uint8_t> buf, Sha256* digest,
                        const ByteSink* sink);

// Reads n bytes of in from offset (positional reads, so several may read one file at once),
// each piece into digest and sink (either may be null). A file that ends first fails:
// "read <path>: the file ended early".
Result<void> streamRange(File& in, std::uint64_t offset, std::uint64_t n,
                         std::span<std::uint8_t> buf, Sha256* digest, const ByteSink* sink);

// The SHA-256, as lower-case hex, of in from where it stands to its end.
Result<std::string> hashFile(File& in);

}  // namespace vesk
