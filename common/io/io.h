// Byte streams: the small reader and writer interfaces that request bodies,
// replies, standard streams and log sinks share.
//
// Read fills at most the given span and returns the count; 0 means the end of
// the stream (for a non-empty span). Write writes the whole text or fails:
// implementations loop over partial writes and EINTR themselves.
// Streams are not thread-safe unless a type says so.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "common/exception/error.h"

namespace io {

using exception::Error;

class Reader {
 public:
  virtual ~Reader() = default;
  virtual std::expected<size_t, Error> Read(std::span<char> buffer) = 0;
};

class Writer {
 public:
  virtual ~Writer() = default;
  virtual std::expected<size_t, Error> Write(std::string_view bytes) = 0;
};

// A writer that can be closed (a log sink).
class WriteCloser : public Writer {
 public:
  virtual Error Close() = 0;
};

// Reads a text once, from its start.
class StringReader final : public Reader {
 public:
  explicit StringReader(std::string text) : text_(std::move(text)) {}
  std::expected<size_t, Error> Read(std::span<char> buffer) override;

 private:
  std::string text_;
  size_t offset_ = 0;
};

// Appends everything written to a text.
class StringWriter final : public Writer {
 public:
  std::expected<size_t, Error> Write(std::string_view bytes) override;
  const std::string& Text() const { return text_; }

 private:
  std::string text_;
};

// A file descriptor it does not own. Reads retry on EINTR; writes loop until
// every byte is written.
class FdReader final : public Reader {
 public:
  // name: how a read error names the file ("read NAME: <errno text>").
  explicit FdReader(int fd, std::string name = "") : fd_(fd), name_(std::move(name)) {}
  std::expected<size_t, Error> Read(std::span<char> buffer) override;

 private:
  int fd_;
  std::string name_;
};

class FdWriter final : public Writer {
 public:
  explicit FdWriter(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  std::expected<size_t, Error> Write(std::string_view bytes) override;

 private:
  int fd_;
  std::string name_;  // names the stream in error texts
};

// Writes every byte of bytes to fd, looping over partial writes and EINTR.
// Returns 0 or the errno of the failing write.
int WriteFully(int fd, std::string_view bytes);

// Reads r to its end and appends to out. On a read error the bytes read
// before it stay in out and the error is returned.
Error ReadAll(Reader& r, std::string& out);

}  // namespace io
