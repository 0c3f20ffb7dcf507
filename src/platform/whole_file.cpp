#include "platform/whole_file.h"

#include <array>

#include "common/bytes.h"
#include "platform/part_path.h"

namespace vesk {

Result<std::string> readWholeFile(FileSystem& fs, const std::string& path,
                                  std::uint64_t maxBytes) {
  auto file = fs.openRead(path);
  if (!file) return fail(std::move(file.error()));
  std::string out;
  std::array<std::uint8_t, 64 * 1024> buf;
  for (;;) {
    // One byte past the limit is enough to tell the file is too large.
    const std::uint64_t room = maxBytes - out.size();
    const std::size_t want =
        room >= buf.size() ? buf.size() : static_cast<std::size_t>(room) + 1;
    auto n = (*file)->read(std::span(buf).first(want));
    if (!n) return fail(std::move(n.error()));
    if (*n == 0) break;
    if (*n > room) {
      return fail("read " + path + ": larger than " + std::to_string(maxBytes) + " bytes");
    }
    out.append(asText(std::span(buf).first(*n)));
  }
  if (auto r = (*file)->close(); !r) return fail(std::move(r.error()));
  return out;
}

Result<void> writeFileAtomic(FileSystem& fs, const std::string& path,
                             std::span<const std::uint8_t> bytes) {
  const std::string tmp = uniquePartPath(path);
  auto file = fs.create(tmp);
  if (!file) return fail(std::move(file.error()));
  auto done = (*file)->write(bytes);
  if (done) done = (*file)->sync();
  if (done) done = (*file)->close();
  if (done) done = fs.rename(tmp, path);
  if (!done) {
    (void)(*file)->close();
    (void)fs.remove(tmp);
  }
  return done;
}

Result<void> writeFileAtomic(FileSystem& fs, const std::string& path, std::string_view text) {
  return writeFileAtomic(fs, path, asBytes(text));
}

}  // namespace vesk
