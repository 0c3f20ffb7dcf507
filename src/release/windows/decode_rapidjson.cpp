// Placeholder until the Windows JSON back end lands.
#include "release/decode.h"

namespace vesk {

Result<IndexFile> decodeIndex(std::string_view) { return fail("no JSON decoder in this build"); }
Result<Manifest> decodeManifest(std::string_view) { return fail("no JSON decoder in this build"); }

}  // namespace vesk
