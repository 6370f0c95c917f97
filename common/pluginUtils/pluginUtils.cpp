/*
 * Wraps the process's standard input and output descriptors in new stream objects, one per call,
 * without owning them.
 */
#include "common/pluginUtils/pluginUtils.h"

#include <unistd.h>

namespace pluginUtils {

std::shared_ptr<io::Reader> StandardIOReaderImpl::GetReader() const {
  return std::make_shared<io::FdReader>(STDIN_FILENO);
}

std::shared_ptr<io::Writer> StandardIOWriterImpl::GetWriter() const {
  return std::make_shared<io::FdWriter>(STDOUT_FILENO, "/dev/stdout");
}

}  // namespace pluginUtils
