// Decoding of the release index and the manifest from their JSON text.
//
// A document is exactly one JSON value (no byte-order mark, nothing after it). Its top
// level is an object, or null for an empty record. Unknown members are ignored; an absent
// or null member leaves its field empty; a member name matches its key exactly or, failing
// that, without regard to letter case; the later of two members for one key wins. A listed
// member of the wrong JSON type (a size that is a string, a fraction, an exponent or out of
// int64 range; a list that is not an array; self not an object; text not a string) makes
// the whole document invalid. So does, anywhere in the document, a value nested deeper than
// 1024 levels, an integer below int64 or above uint64, a number beyond the range of double,
// or a text that is not UTF-8 (an unpaired surrogate escape included). The manifest's
// "chunking" member is the exception to the type rule: it is advisory, so a value of the
// wrong shape (not an object, or a member of it of the wrong type) leaves it empty, and so
// is "compression". A chunk's "compressed_size" is an integer like "size"; it is kept only
// when "compression" names gzip, the encoding this system reads, and is 0 otherwise (also
// when it is negative): such a chunk is fetched raw.
#pragma once

#include <string_view>

#include "common/error.h"
#include "release/records.h"

namespace vesk {

Result<IndexFile> decodeIndex(std::string_view json);
Result<Manifest> decodeManifest(std::string_view json);

}  // namespace vesk
