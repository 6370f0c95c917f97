// Decoding of the configuration file's text over a configuration record.
// Internal to the model package.
#pragma once

#include <string_view>

#include "common/exception/error.h"
#include "src/model/config.h"

namespace model {

// Decodes the first JSON value of text over config. The value must be an
// object (or null, which changes nothing); keys follow the case-insensitive
// key rule; null values leave fields alone; a value of the wrong type, a
// syntax error or an empty or blank text is an error.
exception::Error decodeConfig(std::string_view text, FileSystemPluginConfig& config);

}  // namespace model
