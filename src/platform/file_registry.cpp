#include "platform/file_registry.h"

#include "common/path.h"
#include "platform/whole_file.h"

namespace vesk {
namespace {

class FileRegistryKey final : public RegistryKey {
 public:
  FileRegistryKey(FileRegistry& reg, std::string path) : reg_(reg), path_(std::move(path)) {}

  Result<std::string> queryString(const std::string& name) override {
    auto store = reg_.load();
    if (!store) return fail(std::move(store.error()));
    const RegistryValues* values = store->findKey(path_);
    if (values == nullptr) return RegistryStore::stringOf(nullptr);
    auto it = values->find(name);
    return RegistryStore::stringOf(it == values->end() ? nullptr : &it->second);
  }

  Result<void> setString(const std::string& name, const std::string& value) override {
    // Windows cannot store a string with a NUL inside; neither does its stand-in.
    if (value.find('\0') != std::string::npos) {
      return fail("registry value holds a NUL character");
    }
    auto store = reg_.load();
    if (!store) return fail(std::move(store.error()));
    store->key(path_)[name] = RegistryValue{RegistryType::kSz, value};
    return reg_.save(*store);
  }

 private:
  FileRegistry& reg_;
  std::string path_;
};

}  // namespace

Result<std::unique_ptr<RegistryKey>> FileRegistry::createKey(const std::string& path) {
  auto store = load();
  if (!store) return fail(std::move(store.error()));
  if (!store->hasKey(path)) {
    store->key(path);
    if (auto r = save(*store); !r) return fail(std::move(r.error()));
  }
  return std::make_unique<FileRegistryKey>(*this, path);
}

Result<RegistryStore> FileRegistry::load() {
  if (path_.empty()) return fail("registry: no configuration folder for this user");
  auto text = readWholeFile(fs_, path_);
  if (!text) {
    if (isNotExist(text.error())) return RegistryStore{};
    return fail(std::move(text.error()));
  }
  return RegistryStore::parse(*text);
}

Result<void> FileRegistry::save(const RegistryStore& store) {
  if (auto r = ensureDir(fs_, parentDir(path_)); !r) return fail(std::move(r.error()));
  return writeFileAtomic(fs_, path_, store.serialize());
}

std::string userRegistryPath(std::string_view xdgConfigHome, std::string_view home) {
  std::string base;
  if (!xdgConfigHome.empty() && isPathSep(xdgConfigHome.front())) {
    base = xdgConfigHome;
  } else if (!home.empty()) {
    base = joinPath({home, ".config"});
  } else {
    return "";
  }
  return joinPath({base, "vesk-updater", "registry"});
}

}  // namespace vesk
