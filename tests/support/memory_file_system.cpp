/*
 * Keeps a whole file system in memory: nodes_ maps each absolute, cleaned path to a file, folder
 * or link, and its sorted keys put everything below a folder in one contiguous run. Operations on
 * paths take mu_, turn the path into a key with resolve, then look it up, mostly with find and
 * parentError. A file's bytes and lock state sit in a shared Content with its own mutex, so open
 * handles and held locks outlive a rename or removal. Where both mutexes are held, mu_ is taken
 * first.
 */
#include "support/memory_file_system.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "common/path.h"

namespace vesk::test {
namespace {

std::string reasonOf(int code) {
  switch (code) {
    case ENOENT: return "No such file or directory";
    case ENOTDIR: return "Not a directory";
    case EEXIST: return "File exists";
    case ENOTEMPTY: return "Directory not empty";
    case EISDIR: return "Is a directory";
    case ELOOP: return "Too many levels of symbolic links";
    case EBADF: return "Bad file descriptor";
    case EINVAL: return "Invalid argument";
    default: return "errno " + std::to_string(code);
  }
}

// Builds text such as "open /x: No such file or directory" and keeps the code beside it, so
// callers can test the code and not the words.
Error memoryError(std::string_view op, std::string_view path, int code) {
  return Error::os(std::string(op) + " " + std::string(path) + ": " + reasonOf(code),
                   OsDomain::kPosix, code);
}

const std::string kRoot(1, kNativeSep);

// The path of name inside folder dir (both cleaned).
std::string inside(const std::string& dir, std::string_view name) {
  // The root already ends in a separator; adding another would give "//tmp", which matches no key.
  // An empty name gives the prefix shared by everything below dir: "/a/" covers "/a/b" but not
  // "/ab".
  return dir == kRoot ? kRoot + std::string(name) : dir + kNativeSep + std::string(name);
}

std::vector<std::string> partsOf(const std::string& cleaned) {
  std::vector<std::string> parts;
  std::size_t i = 0;
  while (i < cleaned.size()) {
    while (i < cleaned.size() && isPathSep(cleaned[i])) ++i;
    std::size_t start = i;
    while (i < cleaned.size() && !isPathSep(cleaned[i])) ++i;
    if (i > start) parts.push_back(cleaned.substr(start, i - start));
  }
  return parts;
}

// One open file. The bytes are shared with the node and other handles under the content's mutex,
// while position and closed state belong to this handle and have no lock. content_ is null for a
// folder, which is then neither readable nor writable.
class MemoryHandle final : public File {
 public:
  MemoryHandle(std::shared_ptr<MemoryFileSystem::Content> content, std::string path, bool canRead,
               bool canWrite, bool append)
      : content_(std::move(content)),
        path_(std::move(path)),
        canRead_(canRead),
        canWrite_(canWrite),
        append_(append) {}

  Result<std::size_t> read(std::span<std::uint8_t> buf) override {
    auto n = readAt(pos_, buf);
    if (n) pos_ += *n;
    return n;
  }
  Result<void> write(std::span<const std::uint8_t> data) override {
    // An append write ignores pos_ and finds the end under the lock, so two appending writes do
    // not overwrite each other.
    if (append_) {
      if (closed_ || !canWrite_) return fail(memoryError("write", path_, EBADF));
      std::lock_guard lock(content_->mu);
      content_->bytes.append(reinterpret_cast<const char*>(data.data()), data.size());
      return {};
    }
    auto w = writeAt(pos_, data);
    if (w) pos_ += data.size();
    return w;
  }
  Result<std::size_t> readAt(std::uint64_t offset, std::span<std::uint8_t> buf) override {
    // Checked first: a folder's handle has canRead_ false and would otherwise report EBADF.
    if (!content_) return fail(memoryError("read", path_, EISDIR));  // a folder's
    if (closed_ || !canRead_) return fail(memoryError("read", path_, EBADF));
    std::lock_guard lock(content_->mu);
    const std::string& bytes = content_->bytes;
    if (offset >= bytes.size()) return std::size_t{0};
    // Stops at the last byte: 10 bytes read at offset 8 into a buffer of 4 give 2, and the next
    // read gives 0, which means end of file.
    const std::size_t n = std::min(buf.size(), bytes.size() - static_cast<std::size_t>(offset));
    std::memcpy(buf.data(), bytes.data() + offset, n);
    return n;
  }
  Result<void> writeAt(std::uint64_t offset, std::span<const std::uint8_t> data) override {
    if (closed_ || !canWrite_) return fail(memoryError("write", path_, EBADF));
    std::lock_guard lock(content_->mu);
    std::string& bytes = content_->bytes;
    const auto end = static_cast<std::size_t>(offset) + data.size();
    // Writing past the end fills the gap with zero bytes: 3 bytes, then 2 written at offset 5,
    // make 7 with zeros at 3 and 4.
    if (bytes.size() < end) bytes.resize(end, '\0');
    std::memcpy(bytes.data() + offset, data.data(), data.size());
    return {};
  }
  Result<void> sync() override {
    if (closed_) return fail(memoryError("sync", path_, EBADF));
    return {};
  }
  Result<void> close() override {
    // Later file reads, writes and syncs on this handle fail with EBADF; other handles on the same
    // content go on, and a second close succeeds.
    closed_ = true;
    return {};
  }
  const std::string& path() const override { return path_; }

 private:
  std::shared_ptr<MemoryFileSystem::Content> content_;
  std::string path_;
  bool canRead_, canWrite_, append_;
  bool closed_ = false;
  std::uint64_t pos_ = 0;
};

// A lock on one file's content: the node may be renamed or removed meanwhile, as a locked
// inode may.
class MemoryLockHold final : public LockHold {
 public:
  MemoryLockHold(std::shared_ptr<MemoryFileSystem::Content> content, LockMode mode)
      : content_(std::move(content)), mode_(mode) {}
  MemoryLockHold(const MemoryLockHold&) = delete;
  MemoryLockHold& operator=(const MemoryLockHold&) = delete;
  // Undoes what tryLock, or a later makeExclusive, recorded in the content; mode_ says which of
  // the two marks is this hold's.
  ~MemoryLockHold() override {
    std::lock_guard lock(content_->mu);
    if (mode_ == LockMode::kExclusive) {
      content_->exclusiveHeld = false;
    } else {
      --content_->sharedHolders;
    }
  }

  // Only the last shared holder may convert; as with flock, a refused one has let go of its
  // shared lock by then (the FileLock destroys this hold).
  Result<bool> makeExclusive() override {
    if (mode_ == LockMode::kExclusive) return true;
    std::lock_guard lock(content_->mu);
    // This hold is itself counted, so 1 means no one else. With 2 holders the call returns false
    // and leaves the count to the destructor.
    if (content_->sharedHolders != 1) return false;
    content_->sharedHolders = 0;
    content_->exclusiveHeld = true;
    mode_ = LockMode::kExclusive;
    return true;
  }

 private:
  std::shared_ptr<MemoryFileSystem::Content> content_;
  LockMode mode_;
};

}  // namespace

// Starts with a few folders and an empty executable. A file node has a Content, a folder or link
// has nullptr; open and tryLock count on this when they use a file's content unchecked.
MemoryFileSystem::MemoryFileSystem() : cwd_(kRoot) {
  const FileTime now = std::chrono::system_clock::now();
  nodes_[kRoot] = Node{Kind::kDir, 0755, now, now, nullptr, {}};
  for (const char* dir : {"/tmp", "/opt", "/opt/game"}) {
    nodes_[cleanPath(dir)] = Node{Kind::kDir, 0755, now, now, nullptr, {}};
  }
  exe_ = cleanPath("/opt/game/vesk-updater");
  nodes_[exe_] = Node{Kind::kFile, 0755, now, now, std::make_shared<Content>(), {}};
}

void MemoryFileSystem::setAvailable(std::uint64_t bytes) {
  std::lock_guard lock(mu_);
  available_ = bytes;
}

void MemoryFileSystem::setExecutablePath(std::string path) {
  std::lock_guard lock(mu_);
  exe_ = std::move(path);
}

// Makes missing parent folders and replaces an existing file's bytes. It holds no lock of its own,
// as mkdirAll and create each take mu_.
Result<void> MemoryFileSystem::put(const std::string& path, std::string_view bytes) {
  if (auto r = mkdirAll(parentDir(path), 0755); !r) return r;
  auto file = create(path);
  if (!file) return fail(std::move(file.error()));
  auto written = (*file)->write(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  if (!written) return written;
  return (*file)->close();
}

Result<std::string> MemoryFileSystem::get(const std::string& path) {
  auto file = openRead(path);
  if (!file) return fail(std::move(file.error()));
  std::string out;
  std::uint8_t buf[4096];
  for (;;) {
    auto n = (*file)->read(buf);
    if (!n) return fail(std::move(n.error()));
    if (*n == 0) break;
    out.append(reinterpret_cast<const char*>(buf), *n);
  }
  return out;
}

bool MemoryFileSystem::exists(const std::string& path) {
  std::lock_guard lock(mu_);
  auto at = resolve(path, false);
  return at && nodes_.contains(*at);
}

// Gives names at every depth, relative to root and in key order: for "/tmp", the keys "/tmp/a" and
// "/tmp/a/b" give "a" and "a/b". A missing root gives an empty list.
std::vector<std::string> MemoryFileSystem::below(const std::string& root) {
  std::lock_guard lock(mu_);
  auto at = resolve(root, true);
  if (!at) return {};
  const std::string prefix = inside(*at, "");
  std::vector<std::string> out;
  for (auto it = nodes_.lower_bound(prefix); it != nodes_.end() && it->first.starts_with(prefix);
       ++it) {
    out.push_back(it->first.substr(prefix.size()));
  }
  return out;
}

// Takes the whole tree without asking whether it is empty; a link is removed itself and its target
// kept. A missing path is no error.
void MemoryFileSystem::removeAll(const std::string& path) {
  std::lock_guard lock(mu_);
  auto at = resolve(path, false);
  if (!at) return;
  const std::string prefix = inside(*at, "");
  for (auto it = nodes_.lower_bound(prefix); it != nodes_.end() && it->first.starts_with(prefix);) {
    it = nodes_.erase(it);
  }
  nodes_.erase(*at);
}

std::string MemoryFileSystem::absolute(std::string_view path) const {
  if (!path.empty() && isPathSep(path[0])) return cleanPath(path);
  return cleanPath(cwd_ + kNativeSep + std::string(path));
}

// Turns a path into a key of nodes_, replacing one link per round and starting again from the
// root. Parts that do not exist are kept as they are, so success does not mean the node exists;
// find tells that. ELOOP is its only failure, which is why callers report that code without
// looking.
Result<std::string> MemoryFileSystem::resolve(const std::string& path, bool followLast) const {
  std::string p = absolute(path);
  // One round per link plus one to finish: a chain of 39 links resolves, one of 40 fails, and a
  // link to itself ends too.
  for (int hops = 0; hops < 40; ++hops) {
    const std::vector<std::string> parts = partsOf(p);
    std::string at = kRoot;
    bool followed = false;
    for (std::size_t k = 0; k < parts.size(); ++k) {
      const std::string next = inside(at, parts[k]);
      auto it = nodes_.find(next);
      const bool last = k + 1 == parts.size();
      if (it != nodes_.end() && it->second.kind == Kind::kLink && (!last || followLast)) {
        std::string rest;
        for (std::size_t r = k + 1; r < parts.size(); ++r) rest += kNativeSep + parts[r];
        const std::string& target = it->second.target;
        // A relative target counts from the folder holding the link: for "/a/l/c" with l pointing
        // to "b", at is "/a" and rest "/c", giving "/a/b/c". An absolute target replaces
        // everything before rest.
        p = !target.empty() && isPathSep(target[0]) ? cleanPath(target + rest)
                                                    : cleanPath(at + kNativeSep + target + rest);
        followed = true;
        break;
      }
      at = next;
    }
    if (!followed) return at;
  }
  return fail(memoryError("open", path, ELOOP));
}

// err is written only when the node is missing, and may be null. The pointer leads into nodes_, so
// use it only while mu_ is held.
const MemoryFileSystem::Node* MemoryFileSystem::find(const std::string& resolved, int* err) const {
  auto it = nodes_.find(resolved);
  if (it != nodes_.end()) return &it->second;
  if (err) *err = parentError(resolved) == ENOTDIR ? ENOTDIR : ENOENT;
  return nullptr;
}

MemoryFileSystem::Node* MemoryFileSystem::find(const std::string& resolved, int* err) {
  return const_cast<Node*>(std::as_const(*this).find(resolved, err));
}

// 0 means that the direct parent is a folder, so a node may be made here. With only "/tmp"
// present, "/tmp/a/b" walks up past "/tmp/a" and gives ENOENT; if "/tmp/a" is a file, it gives
// ENOTDIR.
int MemoryFileSystem::parentError(const std::string& resolved) const {
  // The nearest existing folder on the way decides: a file there is ENOTDIR.
  for (std::string dir = parentDir(resolved);; dir = parentDir(dir)) {
    auto it = nodes_.find(dir);
    if (it != nodes_.end()) {
      if (it->second.kind != Kind::kDir) return ENOTDIR;
      return dir == parentDir(resolved) ? 0 : ENOENT;
    }
    if (dir == kRoot || dir == parentDir(dir)) return ENOENT;
  }
}

Result<FileInfo> MemoryFileSystem::stat(const std::string& path) {
  std::lock_guard lock(mu_);
  auto at = resolve(path, true);
  if (!at) return fail(memoryError("stat", path, ELOOP));
  int err = 0;
  const Node* n = find(*at, &err);
  if (!n) return fail(memoryError("stat", path, err));
  FileInfo info{n->kind == Kind::kDir, n->mode, 0, n->mtime, n->atime};
  if (n->content) {
    std::lock_guard bytes(n->content->mu);
    info.size = n->content->bytes.size();
  }
  return info;
}

Result<void> MemoryFileSystem::chmod(const std::string& path, std::uint32_t mode) {
  std::lock_guard lock(mu_);
  auto at = resolve(path, true);
  // Starts as ELOOP for the case that resolve failed and find was never called.
  int err = ELOOP;
  Node* n = at ? find(*at, &err) : nullptr;
  if (!n) return fail(memoryError("chmod", path, err));
  n->mode = mode & 07777;
  return {};
}

Result<void> MemoryFileSystem::setTimes(const std::string& path, FileTime atime, FileTime mtime) {
  std::lock_guard lock(mu_);
  auto at = resolve(path, true);
  int err = ELOOP;
  Node* n = at ? find(*at, &err) : nullptr;
  if (!n) return fail(memoryError("chtimes", path, err));
  n->atime = atime;
  n->mtime = mtime;
  return {};
}

// The common path behind openRead, create, reopen, openAppend and createNew; their flags decide
// what is allowed. mode applies only to a file made here, an existing one keeps its own.
Result<FilePtr> MemoryFileSystem::open(const std::string& path, Access access, bool create,
                                       bool truncate, bool exclusive, std::uint32_t mode) {
  std::lock_guard lock(mu_);
  // Files made for writing never follow a link at their own name; reading follows it.
  const bool follow = access == Access::kRead || access == Access::kAppend;
  auto at = resolve(path, follow);
  if (!at) return fail(memoryError("open", path, ELOOP));
  int err = 0;
  Node* n = find(*at, &err);
  // Comes before the checks of kind, so an exclusive create reports EEXIST for a link or folder as
  // well.
  if (n && exclusive) return fail(memoryError("open", path, EEXIST));
  if (n && n->kind == Kind::kLink) return fail(memoryError("open", path, ELOOP));
  if (n && n->kind == Kind::kDir && access != Access::kRead) {
    return fail(memoryError("open", path, EISDIR));
  }
  if (!n) {
    if (!create) return fail(memoryError("open", path, err));
    if (int perr = parentError(*at); perr != 0) return fail(memoryError("open", path, perr));
    const FileTime now = std::chrono::system_clock::now();
    n = &(nodes_[*at] = Node{Kind::kFile, mode & 0777, now, now, std::make_shared<Content>(), {}});
  } else if (n->kind == Kind::kDir) {
    // A folder opens for reading; its reads fail as the system's do.
    return FilePtr(std::make_unique<MemoryHandle>(nullptr, path, false, false, false));
  }
  if (truncate) {
    // Clearing the shared content also empties the file for handles already open.
    std::lock_guard bytes(n->content->mu);
    n->content->bytes.clear();
    n->mtime = std::chrono::system_clock::now();
  }
  const bool canRead = access != Access::kWrite && access != Access::kAppend;
  const bool canWrite = access != Access::kRead;
  return FilePtr(std::make_unique<MemoryHandle>(n->content, path, canRead, canWrite,
                                                access == Access::kAppend));
}

Result<FilePtr> MemoryFileSystem::openRead(const std::string& path) {
  return open(path, Access::kRead, false, false, false, 0);
}
Result<FilePtr> MemoryFileSystem::create(const std::string& path) {
  return open(path, Access::kReadWrite, true, true, false, 0666);
}
Result<FilePtr> MemoryFileSystem::reopen(const std::string& path) {
  return open(path, Access::kReadWrite, false, false, false, 0);
}
Result<FilePtr> MemoryFileSystem::openAppend(const std::string& path) {
  return open(path, Access::kAppend, true, false, false, 0644);
}
Result<FilePtr> MemoryFileSystem::createNew(const std::string& path, std::uint32_t mode) {
  return open(path, Access::kReadWrite, true, false, true, mode);
}

// The target is stored as given and not checked; a relative one is resolved at each use from the
// folder that then holds the link.
Result<void> MemoryFileSystem::symlink(const std::string& target, const std::string& path) {
  std::lock_guard lock(mu_);
  auto at = resolve(path, false);
  if (!at) return fail(memoryError("open", path, ELOOP));
  if (nodes_.contains(*at)) return fail(memoryError("open", path, EEXIST));
  if (int err = parentError(*at); err != 0) return fail(memoryError("open", path, err));
  const FileTime now = std::chrono::system_clock::now();
  nodes_[*at] = Node{Kind::kLink, 0777, now, now, nullptr, target};
  return {};
}

// Renames a link itself, not its target. The checks all come before the first change, so a refused
// rename leaves the tree as it was.
Result<void> MemoryFileSystem::rename(const std::string& from, const std::string& to) {
  std::lock_guard lock(mu_);
  const std::string both = from + " " + to;
  auto src = resolve(from, false);
  auto dst = resolve(to, false);
  if (!src || !dst) return fail(memoryError("rename", both, ELOOP));
  int err = 0;
  Node* n = find(*src, &err);
  if (!n) return fail(memoryError("rename", both, err));
  if (int perr = parentError(*dst); perr != 0) return fail(memoryError("rename", both, perr));
  // Must come before the folder check, or a non-empty folder renamed to itself would fail with
  // ENOTEMPTY.
  if (*src == *dst) return {};
  if (Node* old = find(*dst, nullptr); old && old->kind == Kind::kDir) {
    if (n->kind != Kind::kDir) return fail(memoryError("rename", both, EISDIR));
    const std::string prefix = inside(*dst, "");
    auto below = nodes_.lower_bound(prefix);
    if (below != nodes_.end() && below->first.starts_with(prefix)) {
      return fail(memoryError("rename", both, ENOTEMPTY));
    }
  }
  // Moving "/a" to "/a/b" would put a folder inside itself.
  if (dst->starts_with(inside(*src, ""))) return fail(memoryError("rename", both, EINVAL));
  // A folder takes everything below it along.
  std::vector<std::pair<std::string, Node>> moved;
  const std::string prefix = inside(*src, "");
  for (auto it = nodes_.lower_bound(prefix); it != nodes_.end() && it->first.starts_with(prefix);) {
    // Swaps the prefix: moving "/a" to "/b" turns "/a/x/y" into "x/y" and then "/b/x/y".
    moved.emplace_back(inside(*dst, it->first.substr(prefix.size())), std::move(it->second));
    it = nodes_.erase(it);
  }
  // n is still used after the entries below it were erased, so nodes_ must be a container whose
  // other elements stay put on erase.
  Node node = std::move(*n);
  nodes_.erase(*src);
  nodes_[*dst] = std::move(node);
  for (auto& [path, below] : moved) nodes_[path] = std::move(below);
  return {};
}

// Removes a link itself, and a folder only when empty; handles already open on a removed file keep
// its content.
Result<void> MemoryFileSystem::remove(const std::string& path) {
  std::lock_guard lock(mu_);
  auto at = resolve(path, false);
  if (!at) return fail(memoryError("remove", path, ELOOP));
  int err = 0;
  Node* n = find(*at, &err);
  if (!n) return fail(memoryError("remove", path, err));
  if (n->kind == Kind::kDir) {
    const std::string prefix = inside(*at, "");
    auto below = nodes_.lower_bound(prefix);
    if (below != nodes_.end() && below->first.starts_with(prefix)) {
      return fail(memoryError("remove", path, ENOTEMPTY));
    }
  }
  nodes_.erase(*at);
  return {};
}

// Walks down from the root and makes what is missing; existing folders keep their mode. The root
// has no parts, so it succeeds unchanged.
Result<void> MemoryFileSystem::mkdirAll(const std::string& path, std::uint32_t mode) {
  std::lock_guard lock(mu_);
  auto at = resolve(path, true);
  if (!at) return fail(memoryError("mkdir", path, ELOOP));
  std::string dir = kRoot;
  for (const std::string& part : partsOf(*at)) {
    dir = inside(dir, part);
    auto it = nodes_.find(dir);
    if (it == nodes_.end()) {
      const FileTime now = std::chrono::system_clock::now();
      nodes_[dir] = Node{Kind::kDir, mode & 0777, now, now, nullptr, {}};
    } else if (it->second.kind != Kind::kDir) {
      return fail(memoryError("mkdir", path, ENOTDIR));
    }
  }
  return {};
}

Result<std::vector<DirEntry>> MemoryFileSystem::listDir(const std::string& path) {
  std::lock_guard lock(mu_);
  auto at = resolve(path, true);
  if (!at) return fail(memoryError("readdir", path, ELOOP));
  int err = 0;
  const Node* n = find(*at, &err);
  if (!n) return fail(memoryError("readdir", path, err));
  if (n->kind != Kind::kDir) return fail(memoryError("readdir", path, ENOTDIR));
  const std::string prefix = inside(*at, "");
  std::vector<DirEntry> out;
  for (auto it = nodes_.lower_bound(prefix); it != nodes_.end() && it->first.starts_with(prefix);
       ++it) {
    const std::string name = it->first.substr(prefix.size());
    // Keeps direct children only: below "/tmp", "a" stays and "a/b" goes. For the root, the prefix
    // is its own key, which gives the empty name skipped here.
    if (name.empty() || name.find(kNativeSep) != std::string::npos) continue;
    out.push_back(DirEntry{name, it->second.kind == Kind::kDir, it->second.kind == Kind::kLink});
  }
  return out;
}

Result<VolumeSpace> MemoryFileSystem::volumeSpace(const std::string& path) {
  std::lock_guard lock(mu_);
  auto at = resolve(path, true);
  if (!at) return fail(memoryError("statfs", path, ELOOP));
  int err = 0;
  if (!find(*at, &err)) return fail(memoryError("statfs", path, err));
  // Any existing path gives the same figures, and writes do not lower them; setAvailable does
  // that.
  return VolumeSpace{1, available_};
}

// An empty optional means the lock is held in a conflicting mode; an error means the path cannot
// be locked. A missing file is created, as there must be content to carry the lock.
Result<std::optional<FileLock>> MemoryFileSystem::tryLock(const std::string& path,
                                                          LockMode mode) {
  std::shared_ptr<Content> content;
  {
    std::lock_guard lock(mu_);
    // The lock file is never followed when it is a link, as create does not follow one.
    auto at = resolve(path, false);
    if (!at) return fail(memoryError("lock", path, ELOOP));
    int err = 0;
    Node* n = find(*at, &err);
    if (n && n->kind == Kind::kLink) return fail(memoryError("lock", path, ELOOP));
    if (n && n->kind == Kind::kDir) {
      return fail(Error::os("lock " + path + ": not a regular file", OsDomain::kPosix, EINVAL));
    }
    if (!n) {
      if (int perr = parentError(*at); perr != 0) return fail(memoryError("lock", path, perr));
      const FileTime now = std::chrono::system_clock::now();
      n = &(nodes_[*at] = Node{Kind::kFile, 0644, now, now, std::make_shared<Content>(), {}});
    }
    // The shared pointer keeps the content alive once mu_ is released. The lock belongs to the
    // content and not the path: a file removed and made again can be locked while the old hold
    // lives.
    content = n->content;
  }
  {
    std::lock_guard lock(content->mu);
    if (content->exclusiveHeld) return std::optional<FileLock>{};
    if (mode == LockMode::kExclusive) {
      if (content->sharedHolders > 0) return std::optional<FileLock>{};
      content->exclusiveHeld = true;
    } else {
      ++content->sharedHolders;
    }
  }
  return std::optional<FileLock>(FileLock(std::make_unique<MemoryLockHold>(content, mode)));
}

Result<void> MemoryFileSystem::makePrivateDir(const std::string& path) {
  const auto refused = [&](std::string_view why) {
    return fail(Error("working area " + path + ": " + std::string(why)));
  };
  // Done before locking here, since mkdirAll takes mu_ itself.
  if (auto parent = mkdirAll(parentDir(path), 0755); !parent) return parent;
  std::lock_guard lock(mu_);
  // The last link is not followed, so that a link is seen and refused below instead of its target
  // being used.
  auto at = resolve(path, false);
  if (!at) return fail(memoryError("open", path, ELOOP));
  int err = 0;
  Node* n = find(*at, &err);
  if (!n) {
    const FileTime now = std::chrono::system_clock::now();
    nodes_[*at] = Node{Kind::kDir, 0700, now, now, nullptr, {}};
    return {};
  }
  if (n->kind == Kind::kLink) return refused("is a symbolic link");
  if (n->kind != Kind::kDir) return refused("not a folder");
  // Only takes rights away: 0755 becomes 0700, 0500 stays 0500.
  n->mode &= 0700;
  return {};
}

Result<std::string> MemoryFileSystem::currentDir() {
  std::lock_guard lock(mu_);
  return cwd_;
}

Result<void> MemoryFileSystem::changeDir(const std::string& path) {
  std::lock_guard lock(mu_);
  auto at = resolve(path, true);
  int err = ELOOP;
  const Node* n = at ? find(*at, &err) : nullptr;
  if (!n) return fail(memoryError("chdir", path, err));
  if (n->kind != Kind::kDir) return fail(memoryError("chdir", path, ENOTDIR));
  // The resolved path is stored, so later relative paths start at the folder itself and not at a
  // link to it.
  cwd_ = *at;
  return {};
}

Result<std::string> MemoryFileSystem::executablePath() {
  std::lock_guard lock(mu_);
  return exe_;
}

std::string MemoryFileSystem::tempDir() { return cleanPath("/tmp"); }

}  // namespace vesk::test
