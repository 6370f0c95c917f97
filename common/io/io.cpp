/*
 * Adapts strings and file descriptors to byte readers and writers: StringReader copies out of a
 * string from a moving offset, StringWriter appends, FdReader retries read() on EINTR, and
 * FdWriter writes through WriteFully. ReadAll drains any Reader in 16 KiB pieces until a read
 * returns 0.
 */
#include "common/io/io.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace io {

std::expected<size_t, Error> StringReader::Read(std::span<char> buffer) {
  // offset_ grows only by n, so it never passes text_.size(); at the end n is 0, which ReadAll
  // takes as end of input.
  const size_t n = std::min(buffer.size(), text_.size() - offset_);
  std::memcpy(buffer.data(), text_.data() + offset_, n);
  offset_ += n;
  return n;
}

std::expected<size_t, Error> StringWriter::Write(std::string_view bytes) {
  text_ += bytes;
  return bytes.size();
}

std::expected<size_t, Error> FdReader::Read(std::span<char> buffer) {
  for (;;) {
    const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return std::unexpected(exception::PosixError("read", name_, errno));
  }
}

// Returns 0 once every byte is written, else the errno; short writes loop on the rest (10 bytes
// written as 6, then 4).
int WriteFully(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

std::expected<size_t, Error> FdWriter::Write(std::string_view bytes) {
  if (const int err = WriteFully(fd_, bytes); err != 0) {
    return std::unexpected(exception::PosixError("write", name_, err));
  }
  return bytes.size();
}

Error ReadAll(Reader& r, std::string& out) {
  char buffer[16384];
  for (;;) {
    FSP_ASSIGN_OR_RETURN(const size_t n, r.Read(buffer));
    if (n == 0) return {};
    out.append(buffer, n);
  }
}

}  // namespace io
