#include "install/room_check.h"

#include <algorithm>
#include <map>
#include <optional>

#include "common/path.h"

namespace vesk {
namespace {

std::uint64_t roundUpToBlocks(std::uint64_t n) {
  const std::uint64_t blocks = n / kRoomBlock + (n % kRoomBlock != 0 ? 1 : 0);
  return blocks * kRoomBlock;
}

std::uint64_t wholeBlocks(std::uint64_t n) {
  return n / kRoomBlock * kRoomBlock;
}

std::uint64_t positive(std::int64_t n) {
  return n > 0 ? static_cast<std::uint64_t>(n) : 0;
}

// The size of fe once built: its stated size, else the sum of its chunks (as staging
// builds it).
std::uint64_t builtSize(const FileEntry& fe) {
  if (fe.size > 0) return static_cast<std::uint64_t>(fe.size);
  std::uint64_t sum = 0;
  for (const Chunk& c : fe.chunks) sum += positive(c.size);
  return sum;
}

// One volume the run writes to.
struct Volume {
  std::uint64_t id = 0;
  std::uint64_t available = 0;
  std::string folder;
  std::uint64_t bytes = 0;
  // Installing across volumes: what the copies have added so far (less the old files they
  // replaced) and the most that was at any moment.
  std::int64_t installed = 0;
  std::uint64_t installPeak = 0;
};

// The volumes met, each once, in the order met; a volume is named by the folder it was
// first met by.
class Volumes {
 public:
  explicit Volumes(FileSystem& fs) : fs_(fs) {}

  // The volume that holds folder; nothing when it cannot be queried.
  std::optional<std::size_t> at(const std::string& folder) {
    auto space = fs_.volumeSpace(folder);
    if (!space) return std::nullopt;
    return entry(*space, folder);
  }

  // The volume where a file in folder lands: folder may not exist yet, and is then made on
  // the volume of its nearest existing parent. Looked up once per folder.
  std::optional<std::size_t> forFiles(const std::string& folder) {
    auto known = byFolder_.find(folder);
    if (known != byFolder_.end()) return known->second;
    std::string dir = folder;
    std::optional<std::size_t> found;
    for (;;) {
      auto space = fs_.volumeSpace(dir);
      if (space) {
        found = entry(*space, dir);
        break;
      }
      const std::string up = parentDir(dir);
      if (!isNotExist(space.error()) || up == dir) break;
      dir = up;
    }
    byFolder_.emplace(folder, found);
    return found;
  }

  Volume* get(std::optional<std::size_t> i) { return i ? &volumes_[*i] : nullptr; }
  const std::vector<Volume>& all() const { return volumes_; }

 private:
  std::size_t entry(const VolumeSpace& space, const std::string& folder) {
    for (std::size_t i = 0; i < volumes_.size(); ++i) {
      if (volumes_[i].id == space.volume) return i;
    }
    volumes_.push_back(Volume{space.volume, space.available, folder});
    return volumes_.size() - 1;
  }

  FileSystem& fs_;
  std::vector<Volume> volumes_;
  std::map<std::string, std::optional<std::size_t>> byFolder_;
};

}  // namespace

std::vector<VolumeNeed> roomNeeded(FileSystem& fs, const std::string& gameDir,
                                   const WorkingArea& area, const UpdatePlan& plan) {
  const std::vector<FileEntry>& files = plan.files;
  Volumes volumes(fs);
  (void)volumes.at(gameDir);
  (void)volumes.at(area.tempRoot);
  const auto stage = volumes.at(area.stageDir);
  const auto cache = volumes.at(area.cacheDir);
  std::vector<std::optional<std::size_t>> targets;
  targets.reserve(files.size());
  for (const FileEntry& fe : files) {
    targets.push_back(volumes.forFiles(parentDir(joinPath({gameDir, manifestToNative(fe.path)}))));
  }

  if (Volume* v = volumes.get(stage)) {
    for (const FileEntry& fe : files) v->bytes += roundUpToBlocks(builtSize(fe));
  }
  if (Volume* v = volumes.get(cache)) {
    for (const Chunk& c : plan.missing) {
      if (plan.throughCache(c.sha256)) v->bytes += roundUpToBlocks(positive(c.size));
    }
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    // Renamed within the staging folder's volume: already counted there.
    if (!targets[i] || targets[i] == stage) continue;
    Volume& v = *volumes.get(targets[i]);
    v.installed += static_cast<std::int64_t>(roundUpToBlocks(builtSize(files[i])));
    v.installPeak = std::max(v.installPeak, positive(v.installed));
    auto old = fs.stat(joinPath({gameDir, manifestToNative(files[i].path)}));
    if (old && !old->isDir) v.installed -= static_cast<std::int64_t>(wholeBlocks(old->size));
  }

  std::vector<VolumeNeed> out;
  for (const Volume& v : volumes.all()) {
    const std::uint64_t bytes = v.bytes + v.installPeak;
    if (bytes == 0) continue;
    out.push_back(VolumeNeed{v.folder, bytes + kRoomMargin, v.available});
  }
  return out;
}

Result<void> checkRoom(FileSystem& fs, const std::string& gameDir, const WorkingArea& area,
                       const UpdatePlan& plan) {
  for (const VolumeNeed& v : roomNeeded(fs, gameDir, area, plan)) {
    if (v.needed <= v.available) continue;
    return fail("not enough free space on " + v.folder + ": " +
                readableSize(v.needed, Rounding::kUp) + " needed, " +
                readableSize(v.available, Rounding::kDown) + " free");
  }
  return {};
}

std::string readableSize(std::uint64_t bytes, Rounding rounding) {
  // bytes * scale / 2^unitShift, rounded the chosen way, in parts that cannot overflow.
  auto scaled = [&](std::uint64_t scale, int unitShift) {
    const std::uint64_t unit = std::uint64_t{1} << unitShift;
    const std::uint64_t rest = (bytes % unit) * scale;
    std::uint64_t q = bytes / unit * scale + rest / unit;
    if (rounding == Rounding::kUp && rest % unit != 0) ++q;
    return q;
  };
  auto text = [](std::uint64_t whole, std::uint64_t div, std::size_t decimals, const char* unit) {
    std::string frac = std::to_string(whole % div);
    frac.insert(0, decimals - frac.size(), '0');
    return std::to_string(whole / div) + "." + frac + " " + unit;
  };
  const std::uint64_t tenthsOfMB = scaled(10, 20);
  if (tenthsOfMB < 10 * 1024) return text(tenthsOfMB, 10, 1, "MB");
  return text(scaled(100, 30), 100, 2, "GB");
}

}  // namespace vesk
