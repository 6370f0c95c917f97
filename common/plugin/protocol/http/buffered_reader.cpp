/*
 * Keeps a window [begin_, end_) of unread bytes in a fixed buffer. Read and ReadLine both take
 * from this window and call fill only when it is empty, so callers get bytes in source order
 * whichever method asks. Read makes at most one source read per call. ReadLine keeps refilling
 * until it sees a newline, the source ends or the limit is reached.
 */
#include "common/plugin/protocol/http/buffered_reader.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <utility>

namespace http {

BufferedReader::BufferedReader(std::shared_ptr<io::Reader> source, size_t buffer_size)
    : source_(std::move(source)), buffer_(buffer_size, '\0') {}

std::expected<bool, io::Error> BufferedReader::fill() {
  // The window is emptied before the read, so a failed source read leaves no stale bytes to
  // return.
  begin_ = 0;
  end_ = 0;
  FSP_ASSIGN_OR_RETURN(const size_t n,
                       source_->Read(std::span<char>(buffer_.data(), buffer_.size())));
  // A source that claims more than it was given is clamped, so a faulty
  // reader cannot make us expose bytes outside the buffer.
  end_ = std::min(n, buffer_.size());
  return end_ > 0;
}

std::expected<size_t, io::Error> BufferedReader::Read(std::span<char> buffer) {
  if (buffer.empty()) return 0;
  if (begin_ == end_) {
    FSP_ASSIGN_OR_RETURN(const bool more, fill());
    if (!more) return 0;
  }
  const size_t n = std::min(buffer.size(), end_ - begin_);
  std::memcpy(buffer.data(), buffer_.data() + begin_, n);
  begin_ += n;
  return n;
}

std::expected<BufferedReader::Line, io::Error> BufferedReader::ReadLine(size_t limit) {
  Line line;
  for (;;) {
    if (begin_ == end_) {
      FSP_ASSIGN_OR_RETURN(const bool more, fill());
      if (!more) {
        line.end = line.text.empty() ? LineEnd::kEnd : LineEnd::kPartial;
        return line;
      }
    }
    const std::string_view pending(buffer_.data() + begin_, end_ - begin_);
    const size_t newline = pending.find('\n');
    const size_t take = newline == std::string_view::npos ? pending.size() : newline + 1;
    // The limit is checked before appending, so a too-long line leaves the current window unread.
    // With limit 4 and "abcde\n" buffered, take is 6 and nothing is consumed.
    if (line.text.size() + take > limit) {
      line.end = LineEnd::kTooLong;
      return line;
    }
    line.text.append(pending.substr(0, take));
    begin_ += take;
    if (newline != std::string_view::npos) {
      // Only the "\n" is removed; a "\r" before it stays for the caller to check or trim.
      line.text.pop_back();
      line.end = LineEnd::kNewline;
      return line;
    }
  }
}

}  // namespace http
