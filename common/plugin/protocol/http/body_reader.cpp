/*
 * ContentLengthReader and ChunkedReader pull body bytes from the BufferedReader that read the
 * head. Both count data off through readBounded, which turns an early end into "unexpected EOF"
 * and records the failure in the reader's failed_. ChunkedReader moves through the framing in
 * steps: nextChunk reads a size line and sets remaining_; readBounded drains that chunk's data;
 * chunkEnd consumes the CRLF. A zero size makes nextChunk read the trailer and set done_.
 */
#include "common/plugin/protocol/http/body_reader.h"

#include <algorithm>
#include <limits>
#include <string_view>

#include "common/plugin/protocol/http/header_block.h"
#include "common/runtime/util/ascii.h"

namespace http {
namespace {

io::Error unexpectedEOF() { return io::Error::New("unexpected EOF"); }

io::Error malformedChunk(std::string_view why) {
  return exception::Errorf("malformed chunked encoding: %s", why);
}

// chunk-size [ chunk-ext ], the line's CRLF already removed.
std::expected<uint64_t, io::Error> parseChunkSize(std::string_view line) {
  // Digits accumulate only while size <= kMax >> 4, which keeps size * 16 + digit below 2^63.
  // "7fffffffffffffff" parses. For "8000000000000000", the 16th digit meets size 0x800000000000000
  // and fails.
  constexpr uint64_t kMax = std::numeric_limits<int64_t>::max();
  uint64_t size = 0;
  size_t i = 0;
  for (; i < line.size() && util::HexDigitValue(line[i]) >= 0; ++i) {
    if (size > (kMax >> 4)) return std::unexpected(malformedChunk("chunk size too large"));
    size = size * 16 + static_cast<uint64_t>(util::HexDigitValue(line[i]));
  }
  // No leading hex digit, as in "zz", "" or "-1".
  if (i == 0)
    return std::unexpected(
        exception::Errorf("malformed chunked encoding: invalid chunk size line %q", line));
  std::string_view ext = line.substr(i);
  while (!ext.empty() && util::AsciiIsBlank(ext.front())) ext.remove_prefix(1);
  // After the digits and any blanks, only a ";" extension may follow, so "0x3" and "3 abc" fail.
  if (!ext.empty() && ext.front() != ';') {
    return std::unexpected(
        exception::Errorf("malformed chunked encoding: invalid chunk size line %q", line));
  }
  for (const char c : ext) {
    const auto b = static_cast<unsigned char>(c);
    if ((b < 0x20 && c != '\t') || b == 0x7f) {
      return std::unexpected(malformedChunk("control byte in chunk extension"));
    }
  }
  return size;
}

// Reads at most remaining bytes of the body into buffer and counts them off.
// The input ending first is "unexpected EOF". A failure is kept in failed, so
// that later reads repeat it.
std::expected<size_t, io::Error> readBounded(BufferedReader& source, std::span<char> buffer,
                                             uint64_t& remaining, io::Error& failed) {
  // Callers only get here with remaining > 0, so a read of 0 bytes means the input ended inside
  // the body.
  const size_t want = static_cast<size_t>(std::min<uint64_t>(buffer.size(), remaining));
  auto n = source.Read(buffer.first(want));
  if (!n) {
    failed = n.error();
  } else if (*n == 0) {
    failed = unexpectedEOF();
  }
  if (failed) return std::unexpected(failed);
  remaining -= *n;
  return *n;
}

}  // namespace

std::expected<size_t, io::Error> ContentLengthReader::Read(std::span<char> buffer) {
  if (failed_) return std::unexpected(failed_);
  // At the end the source is left untouched, so bytes after the body stay there for whoever reads
  // next.
  if (remaining_ == 0 || buffer.empty()) return 0;
  return readBounded(*source_, buffer, remaining_, failed_);
}

io::Error ChunkedReader::chunkEnd() {
  char crlf[2];
  size_t have = 0;
  while (have < 2) {
    // The two bytes may arrive in separate reads when the source hands out one byte at a time.
    FSP_ASSIGN_OR_RETURN(const size_t n, source_->Read(std::span<char>(crlf + have, 2 - have)));
    if (n == 0) return unexpectedEOF();
    have += n;
  }
  // The CRLF is read as two raw bytes, not as a line. For "abcX\r\n" the check sees "X\r" and
  // fails, leaving "\n" in the source.
  if (crlf[0] != '\r' || crlf[1] != '\n') return malformedChunk("missing CRLF after chunk data");
  return {};
}

io::Error ChunkedReader::nextChunk() {
  FSP_ASSIGN_OR_RETURN(const BufferedReader::Line line, source_->ReadLine(kMaxChunkLineBytes));
  switch (line.end) {
    case BufferedReader::LineEnd::kNewline:
      break;
    case BufferedReader::LineEnd::kTooLong:
      return malformedChunk("chunk size line too long");
    case BufferedReader::LineEnd::kEnd:
    case BufferedReader::LineEnd::kPartial:
      return unexpectedEOF();
  }
  std::string_view text = line.text;
  if (text.empty() || text.back() != '\r')
    return malformedChunk("chunk size line not ended by CRLF");
  text.remove_suffix(1);
  FSP_ASSIGN_OR_RETURN(const uint64_t size, parseChunkSize(text));
  if (size == 0) {
    // The last chunk: the trailer follows, up to its empty line.
    size_t budget = kMaxTrailerBytes;
    // Trailer fields are parsed into a local and dropped. The budget starts fresh for this trailer
    // alone.
    protocol::Headers trailer;
    FSP_RETURN_IF_ERROR(ReadHeaderBlock(*source_, budget, kMaxHeaderFields,
                                        TooLarge("chunked trailer", kMaxTrailerBytes), trailer));
    done_ = true;
    return {};
  }
  // A chunk size is at most 2^59, so the sum cannot wrap before it is checked.
  total_ += size;
  // The limit applies to announced sizes, so an oversized chunk fails before any of its data is
  // read.
  if (total_ > max_bytes_) return TooLarge("request body", max_bytes_);
  remaining_ = size;
  in_chunk_ = true;
  return {};
}

std::expected<size_t, io::Error> ChunkedReader::Read(std::span<char> buffer) {
  if (failed_) return std::unexpected(failed_);
  if (buffer.empty()) return 0;
  // Takes framing steps until a chunk has data to return, or until the last chunk and its trailer
  // are through. From then on, every call returns 0.
  while (!done_) {
    if (in_chunk_ && remaining_ > 0) return readBounded(*source_, buffer, remaining_, failed_);
    io::Error err;
    if (in_chunk_) {
      err = chunkEnd();
      in_chunk_ = false;
    } else {
      err = nextChunk();
    }
    if (err) {
      failed_ = err;
      return std::unexpected(failed_);
    }
  }
  return 0;
}

}  // namespace http
