// The JSON text of the release documents the tool publishes: the manifest of one release
// and the release index. Members appear in the fixed order of release/record_members.h, so
// the same records always give the same bytes (the manifest's signature is made over
// exactly these bytes).
#pragma once

#include <string>

#include "release/records.h"

namespace vesk::publish {

std::string manifestJson(const Manifest& manifest);
std::string indexJson(const IndexFile& index);

}  // namespace vesk::publish
