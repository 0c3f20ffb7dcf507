// The update run, from the banner to the last installed file.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"
#include "driver/run_context.h"

namespace vesk {

// Performs one update. Returns the first error of any stage. The manifest is asked for on
// the copy an earlier run kept in the working area, and kept in its place once fetched and
// checked, so a run whose release has not changed does not download it again. With mirrors
// in the settings, the release is the first of the base's and then the mirrors' that passes
// every check, and each chunk comes from the first origin that gives it, that release's
// origin first.
Result<void> run(RunContext& ctx);

// The run once discovery has fetched the manifest, named manifestName, and its signature
// text: authenticate, print the remote version, refuse a release older than the one the game
// folder records, make the working folders, plan, fetch and install, and record the release
// once every file is in place. Nothing is created under the working area before the manifest
// is authenticated, its paths checked and its time compared.
Result<void> updateFromManifest(RunContext& ctx, std::string manifestBytes, std::string_view sigB64,
                                std::string_view manifestName);

}  // namespace vesk
