// Decodes the build's metadata document (JSON) over a Metadata record.
//
// Keys match field names without regard to ASCII letter case; when an object
// holds several keys for one field, a key spelled exactly as the field wins,
// else the last matching key in the document. Keys without a field (such as
// "VarFileInfo") are ignored, fields the document does not name and JSON
// nulls leave the record unchanged. A value of the wrong type is skipped and
// decoding goes on; the first such problem is returned as the error.
// Thread-safe: a pure function apart from writing into.
#pragma once

#include <string_view>

#include "common/app/metadata.h"
#include "common/exception/error.h"

namespace app {

exception::Error DecodeMetadata(std::string_view document, Metadata& into);

}  // namespace app
