// The process's standard streams, as the plugin transport reads and writes
// them. Both providers are stateless.
#pragma once

#include <memory>

#include "common/io/io.h"

namespace pluginUtils {

struct StandardIOReaderImpl {
  // Standard input.
  std::shared_ptr<io::Reader> GetReader() const;
};

struct StandardIOWriterImpl {
  // Standard output; every write is whole (partial writes are continued).
  std::shared_ptr<io::Writer> GetWriter() const;
};

}  // namespace pluginUtils
