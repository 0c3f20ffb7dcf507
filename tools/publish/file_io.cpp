#include "publish/file_io.h"

#include "common/bytes.h"

namespace vesk::publish {

Result<bool> pathExists(FileSystem& fs, const std::string& path) {
  auto st = fs.stat(path);
  if (st) return true;
  if (isNotExist(st.error())) return false;
  return fail(std::move(st.error()));
}

Result<void> writeNewPrivateFile(FileSystem& fs, const std::string& path,
                                 std::string_view bytes) {
  auto file = fs.createNew(path, 0600);
  if (!file) return fail(std::move(file.error()));
  auto done = (*file)->write(asBytes(bytes));
  if (done) done = (*file)->sync();
  if (done) done = (*file)->close();
  if (!done) {
    (void)(*file)->close();
    (void)fs.remove(path);
  }
  return done;
}

}  // namespace vesk::publish
