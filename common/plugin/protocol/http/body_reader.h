// Request body streams framed by Content-Length or by chunked transfer
// coding, reading through the BufferedReader that read the head.
//
// A body reader never returns a byte past the end of its request: a length-
// framed body stops after exactly its length; a chunked body stops after the
// last chunk and its trailer. Input that ends early gives "unexpected EOF";
// every error is sticky, so later reads return it again. A Read with an empty
// buffer returns 0 and reads nothing.
//
// Not thread-safe. REQUIRES: a non-null source.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>

#include "common/io/io.h"
#include "common/plugin/protocol/http/buffered_reader.h"

namespace http {

// The longest chunk-size line, extensions included, and the largest trailer.
inline constexpr size_t kMaxChunkLineBytes = 4096;
inline constexpr size_t kMaxTrailerBytes = 64 * 1024;
// The most data a request body may carry by default; a chunked body that
// grows past its limit fails with "request body larger than N bytes".
inline constexpr uint64_t kMaxBodyBytes = uint64_t{64} << 20;

// Exactly length bytes of the source.
class ContentLengthReader final : public io::Reader {
 public:
  ContentLengthReader(std::shared_ptr<BufferedReader> source, uint64_t length)
      : source_(std::move(source)), remaining_(length) {}
  std::expected<size_t, io::Error> Read(std::span<char> buffer) override;

 private:
  std::shared_ptr<BufferedReader> source_;
  uint64_t remaining_;
  io::Error failed_;  // sticky
};

// The decoded data of a chunked body (RFC 7230 section 4.1). Chunk-size lines
// must end in CRLF; extensions are accepted and ignored; trailer fields are
// read and dropped.
class ChunkedReader final : public io::Reader {
 public:
  // max_bytes: the most data the body may carry.
  explicit ChunkedReader(std::shared_ptr<BufferedReader> source, uint64_t max_bytes = kMaxBodyBytes)
      : source_(std::move(source)), max_bytes_(max_bytes) {}
  std::expected<size_t, io::Error> Read(std::span<char> buffer) override;

 private:
  io::Error nextChunk();  // reads a size line (and the trailer after the last chunk)
  io::Error chunkEnd();   // reads the CRLF after a chunk's data

  std::shared_ptr<BufferedReader> source_;
  uint64_t max_bytes_;
  uint64_t remaining_ = 0;  // data bytes left in the current chunk
  uint64_t total_ = 0;      // data bytes announced by the chunks so far
  bool in_chunk_ = false;   // a size line was read and its data+CRLF are not yet through
  bool done_ = false;
  io::Error failed_;  // sticky
};

}  // namespace http
