#include "net/inflater.h"

#include <zlib.h>

namespace vesk {

namespace {
// Output handed to the sink at a time. Every copy under way holds one (beside zlib's own 32 KiB
// window), so with a couple of hundred downloads in flight it is kept small.
constexpr std::size_t kPieceSize = 16 * 1024;
}  // namespace

struct Inflater::Stream {
  z_stream z{};
};

Inflater::Inflater(Format format, std::string context)
    : stream_(std::make_unique<Stream>()), context_(std::move(context)), out_(kPieceSize, '\0') {
  const int windowBits = format == Format::kGzip ? 16 + MAX_WBITS : MAX_WBITS;
  ok_ = inflateInit2(&stream_->z, windowBits) == Z_OK;
}

Inflater::~Inflater() {
  if (ok_) inflateEnd(&stream_->z);
}

Result<void> Inflater::feed(std::string_view in, const Sink& sink) {
  if (!ok_) return fail(context_ + ": cannot start the gzip decoder");
  if (finished_) {
    unused_ = in.size();
    return {};
  }
  z_stream& z = stream_->z;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  // Until the input is used up and zlib holds back no output: a full output buffer may
  // leave decoded bytes inside zlib even when no input is left.
  for (;;) {
    z.next_out = reinterpret_cast<Bytef*>(out_.data());
    z.avail_out = static_cast<uInt>(out_.size());
    int rc = inflate(&z, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
      return fail(context_ + ": bad gzip body: " + (z.msg ? z.msg : "zlib error"));
    }
    std::size_t produced = out_.size() - z.avail_out;
    if (produced > 0) {
      if (auto r = sink(std::string_view(out_.data(), produced)); !r)
        return fail(std::move(r.error()));
    }
    if (rc == Z_STREAM_END) {
      finished_ = true;
      unused_ = z.avail_in;
      return {};
    }
    if (z.avail_out != 0) {
      unused_ = 0;
      return {};
    }
  }
}

}  // namespace vesk
