// stack: the call stack captured when a coded exception is made, as raw
// return addresses, and its text form.
//
// Capture records at most kMaxDepth return addresses, innermost first, and
// resolves none of them; names, files and lines are looked up only when the
// stack is formatted (see stacktrace.h).
//
// Thread-safe: a stack is a plain value; formatting only reads it.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "common/format/format.h"

namespace exception {

class stack {
 public:
  static constexpr int kMaxDepth = 32;

  // The captured return addresses, innermost first.
  std::span<const uintptr_t> Frames() const { return {pcs_.data(), static_cast<size_t>(depth_)}; }

  // Verb v: the first frame; with the plus flag every frame. Other verbs and
  // an empty stack print nothing.
  void Format(format::State& state, char verb) const;

 private:
  friend stack callers();

  std::array<uintptr_t, kMaxDepth> pcs_{};
  int depth_ = 0;
};

// Captures the calling thread's stack for newException. It leaves out its own
// frame and those of newException and New, so the first entry is the function
// that called New; stacks deeper than kMaxDepth keep their innermost frames.
// REQUIRES: called by newException only (otherwise a caller's frame is lost).
stack callers();

// Writes the frame of one return address, two lines:
// "\t\t<function>\n\t<file>:<line>\n" ("unknown", "unknown" and 0 when the
// address belongs to no known function).
void formatStack(format::State& state, uintptr_t return_address);

}  // namespace exception
