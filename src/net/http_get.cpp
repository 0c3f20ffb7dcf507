#include "net/http_get.h"

namespace vesk {

Result<std::string> httpGetBytes(HttpClient& client, std::string_view url, std::uint64_t maxBytes) {
  std::string body;
  auto status = client.get(
      url, [](const HttpStatus& s) { return s.code == 200; },
      [&](std::string_view piece) -> Result<void> {
        // Checked before the piece is kept: the body never holds more than maxBytes.
        if (piece.size() > maxBytes - body.size()) return fail(bodyTooLarge(url, maxBytes));
        body.append(piece);
        return {};
      });
  if (!status) return fail(status.error());
  if (status->code != 200) return fail("GET " + std::string(url) + ": " + status->text);
  return body;
}

Error bodyTooLarge(std::string_view url, std::uint64_t limit) {
  return Error("GET " + std::string(url) + ": body larger than " + byteCountText(limit) + " limit");
}

std::string byteCountText(std::uint64_t n) {
  constexpr const char* kUnits[] = {"GiB", "MiB", "KiB"};
  for (int i = 0; i < 3; ++i) {
    const std::uint64_t unit = std::uint64_t{1} << (10 * (3 - i));
    if (n != 0 && n % unit == 0) return std::to_string(n / unit) + " " + kUnits[i];
  }
  return std::to_string(n) + (n == 1 ? " byte" : " bytes");
}

}  // namespace vesk
