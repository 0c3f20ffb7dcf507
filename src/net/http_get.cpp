#include "net/http_get.h"

#include <algorithm>

#include "common/text.h"

namespace vesk {
namespace {

// Makes room in body for more bytes, at most up to maxBytes in all. Room grows by doubling,
// but where doubling would pass half the limit it goes to the limit at once. Growing copies
// the body into new room while the old is still held, so a string left to grow by itself
// would, near a limit of 256 MiB, hold 240 MiB twice over and then have 480 MiB; this way
// the old and the new room together never hold more than the limit. Room reserved but not
// yet written is address space (on Windows also commit charge), not resident memory.
// The caller has checked that the body with the new bytes stays within maxBytes.
void growFor(std::string& body, std::size_t more, std::uint64_t maxBytes) {
  const std::uint64_t need = std::uint64_t{body.size()} + more;
  std::uint64_t room = std::max<std::uint64_t>(need, std::uint64_t{body.capacity()} * 2);
  if (room > maxBytes / 2) room = maxBytes;
  body.reserve(static_cast<std::size_t>(room));
}

// A validator fit to go into a header line as it stands.
std::string sendable(const std::string& value) {
  return std::ranges::any_of(value, isControlChar) ? std::string() : value;
}

}  // namespace

Result<ChangedBody> httpGetIfChanged(HttpClient& client, std::string_view url,
                                     std::uint64_t maxBytes, const HttpValidators& held) {
  const HttpValidators sent{sendable(held.etag), sendable(held.lastModified)};
  const bool conditional = !sent.empty();
  ChangedBody out;
  std::string& body = out.body;
  auto status = client.get(
      url, [](const HttpStatus& s) { return s.code == 200; },
      [&](std::string_view piece) -> Result<void> {
        // Checked before the piece is kept: the body never holds more than maxBytes.
        if (piece.size() > maxBytes - body.size()) return fail(bodyTooLarge(url, maxBytes));
        if (piece.size() > body.capacity() - body.size()) growFor(body, piece.size(), maxBytes);
        body.append(piece);
        return {};
      },
      HttpClient::BodyCoding::kDecoded, sent);
  if (!status) return fail(std::move(status.error()));
  out.validators = std::move(status->validators);
  if (status->code == 304 && conditional) {
    out.notModified = true;
    return out;
  }
  if (status->code != 200) return fail("GET " + std::string(url) + ": " + status->text);
  return out;
}

Result<std::string> httpGetBytes(HttpClient& client, std::string_view url, std::uint64_t maxBytes) {
  auto got = httpGetIfChanged(client, url, maxBytes, {});
  if (!got) return fail(std::move(got.error()));
  return std::move(got->body);
}

Error bodyTooLarge(std::string_view url, std::uint64_t limit) {
  return Error("GET " + std::string(url) + ": body larger than " + byteCountText(limit) + " limit");
}

}  // namespace vesk
