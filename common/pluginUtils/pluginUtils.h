// The process's standard streams as the byte streams the plugin transport
// reads requests from and writes replies to.
//
// Both providers are stateless; every call gives a new stream object over the
// same descriptor, which the stream does not own (nothing closes it). The
// streams themselves are not thread-safe; the transport serialises its
// replies.
#pragma once

#include <memory>

#include "common/io/io.h"

namespace pluginUtils {

struct StandardIOReaderImpl {
  // The process's standard input (descriptor 0).
  std::shared_ptr<io::Reader> GetReader() const;
};

struct StandardIOWriterImpl {
  // The process's standard output (descriptor 1). A failed write is reported
  // as "write /dev/stdout: <errno text>".
  std::shared_ptr<io::Writer> GetWriter() const;
};

}  // namespace pluginUtils
