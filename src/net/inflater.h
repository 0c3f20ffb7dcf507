// A streaming gzip (or zlib "deflate") decoder over zlib, fed a body piece by piece as it
// arrives and handing the decoded bytes on in pieces of at most 64 KiB. Used by the Windows
// client to undo a gzip Content-Encoding and by the chunk download to inflate a chunk's
// compressed copy.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/error.h"

namespace vesk {

class Inflater {
 public:
  enum class Format { kGzip, kZlib };
  using Sink = std::function<Result<void>(std::string_view decoded)>;

  // context starts every error message ("GET <url>").
  Inflater(Format format, std::string context);
  ~Inflater();
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  // Decodes in and passes the result to sink. Bytes after the end of the compressed stream
  // are not decoded: unusedInput() counts those of the latest call. Errors: the sink's,
  // unchanged, or "<context>: bad gzip body: <zlib's reason>".
  Result<void> feed(std::string_view in, const Sink& sink);

  // The compressed stream has ended (its check value included).
  bool finished() const { return finished_; }
  // Of the latest feed's input, the bytes after the stream's end.
  std::size_t unusedInput() const { return unused_; }

 private:
  struct Stream;
  std::unique_ptr<Stream> stream_;
  std::string context_;
  bool ok_ = false;
  bool finished_ = false;
  std::size_t unused_ = 0;
  std::string out_;
};

}  // namespace vesk
