// Measuring an update against the disks before anything is downloaded, so that a run which
// cannot fit says so at once instead of failing with the system's "no space left" minutes
// into the download.
//
// What is counted, per volume (volumes that are one volume add up):
//  - the staging folder's volume: the whole of every changed file, since each is built there
//    during the download and none is moved out before the download has ended;
//  - the cache's volume: the chunks still missing that go through the cache (see
//    UpdatePlan::throughCache), by their sizes in the manifest;
//  - the volume of each installed file's folder, when it is not the staging folder's: there
//    the files are installed one at a time by copying each beside its target and renaming it
//    over the old one, which frees the old file's space only then; so that volume needs, at
//    its worst moment, the new files copied so far less the old ones they replaced.
// The space of old files is never counted before their rename. Each file and chunk is
// rounded up to whole 4 KiB blocks, and each volume written to needs kRoomMargin more, for
// folders, the log and the block rounding of file systems with larger blocks.
//
// A volume whose room cannot be queried is not checked: the run goes ahead, and a disk that
// fills anyway is handled as during any download. When it is unknown whether the staging
// folder shares an installed file's volume, they are taken as two, which never asks more of
// either than the run really needs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/working_area.h"
#include "plan/plan.h"
#include "platform/file_system.h"
#include "release/records.h"

namespace vesk {

inline constexpr std::uint64_t kRoomBlock = 4096;
inline constexpr std::uint64_t kRoomMargin = std::uint64_t{4} << 20;

// What a run will write on one volume.
struct VolumeNeed {
  // How a person is told which volume: the game folder for its volume, the working area's
  // root for the temp volume, else the folder on that volume nearest the game folder that
  // receives files.
  std::string folder;
  std::uint64_t needed = 0;  // kRoomMargin included
  std::uint64_t available = 0;
  bool operator==(const VolumeNeed&) const = default;
};

// The volumes that carrying out plan (its files installed below gameDir, in order, its
// missing chunks fetched) writes to: the game folder's first, then the temp volume, then the
// others as met. Volumes that cannot be queried are left out.
std::vector<VolumeNeed> roomNeeded(FileSystem& fs, const std::string& gameDir,
                                   const WorkingArea& area, const UpdatePlan& plan);

// roomNeeded, refused on the first volume without the room: "not enough free space on
// <folder>: <needed> needed, <free> free" (readableSize, needed rounded up and free down).
Result<void> checkRoom(FileSystem& fs, const std::string& gameDir, const WorkingArea& area,
                       const UpdatePlan& plan);

// Bytes as Windows Explorer shows them, in 1024-based units: "812.4 MB" below 1 GB (one
// decimal), else "3.27 GB" (two decimals). The unit is chosen by the rounded figure, so
// nothing reads "1024.0 MB".
enum class Rounding { kUp, kDown };
std::string readableSize(std::uint64_t bytes, Rounding rounding);

}  // namespace vesk
