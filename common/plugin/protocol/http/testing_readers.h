// Readers for tests of the HTTP reading code: one that hands out its text a
// byte at a time (so every buffer boundary is crossed), and one that fails.
//
// Not thread-safe. Test-only; not part of the library.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>

#include "common/io/io.h"

namespace http::fakes {

class TrickleReader final : public io::Reader {
 public:
  explicit TrickleReader(std::string text) : text_(std::move(text)) {}
  std::expected<size_t, io::Error> Read(std::span<char> buffer) override {
    if (buffer.empty() || offset_ == text_.size()) return 0;
    buffer[0] = text_[offset_++];
    return 1;
  }

 private:
  std::string text_;
  size_t offset_ = 0;
};

// Hands out text, then fails with error instead of reporting the end.
class FailingReader final : public io::Reader {
 public:
  FailingReader(std::string text, std::string error)
      : text_(std::move(text)), error_(std::move(error)) {}
  std::expected<size_t, io::Error> Read(std::span<char> buffer) override {
    if (offset_ == text_.size()) return std::unexpected(io::Error::New(error_));
    const size_t n = std::min(buffer.size(), text_.size() - offset_);
    std::memcpy(buffer.data(), text_.data() + offset_, n);
    offset_ += n;
    return n;
  }

 private:
  std::string text_;
  std::string error_;
  size_t offset_ = 0;
};

}  // namespace http::fakes
