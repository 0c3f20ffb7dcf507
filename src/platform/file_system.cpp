#include "platform/file_system.h"

namespace vesk {

bool isNotExist(const Error& err) { return err.kind() == ErrorKind::kNotFound; }

Result<void> ensureDir(FileSystem& fs, const std::string& path) { return fs.mkdirAll(path, 0755); }

}  // namespace vesk
