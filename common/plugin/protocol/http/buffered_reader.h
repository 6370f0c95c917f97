// BufferedReader: a reader with a fixed-size buffer in front of another
// reader, with line reading for the HTTP message reader.
//
// Every byte comes from the underlying reader exactly once, in order: Read and
// ReadLine share the buffer, so a body read after the head continues right
// after the head's last line. Bytes fetched in advance stay in the buffer
// until read; dropping the BufferedReader drops them.
//
// Not thread-safe. REQUIRES: buffer_size > 0 and a non-null source.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <span>
#include <string>

#include "common/io/io.h"

namespace http {

class BufferedReader final : public io::Reader {
 public:
  BufferedReader(std::shared_ptr<io::Reader> source, size_t buffer_size);

  size_t BufferSize() const { return buffer_.size(); }

  // Copies buffered bytes, refilling the buffer once when it is empty.
  std::expected<size_t, io::Error> Read(std::span<char> buffer) override;

  // How a ReadLine call ended.
  enum class LineEnd {
    kNewline,  // text holds the line without its "\n"
    kEnd,      // the source ended before any byte of the line
    kPartial,  // the source ended inside the line; text holds what came
    kTooLong,  // the line (with its "\n") would exceed the limit; nothing more is read
  };
  struct Line {
    LineEnd end = LineEnd::kEnd;
    std::string text;
  };
  // Reads up to and including the next "\n", taking at most limit bytes (the
  // "\n" counted). A read error of the source is returned unchanged.
  std::expected<Line, io::Error> ReadLine(size_t limit);

 private:
  // Refills an empty buffer; returns false at the end of the source.
  std::expected<bool, io::Error> fill();

  std::shared_ptr<io::Reader> source_;
  std::string buffer_;
  size_t begin_ = 0;  // first unread byte of buffer_
  size_t end_ = 0;    // one past the last valid byte of buffer_
};

}  // namespace http
