// A barrier that keeps the compiler from turning the call before it into a
// tail call (a jump that reuses the caller's frame).
//
// Stack capture skips a fixed number of its own frames; a frame that a tail
// call removed would make it skip one of the caller's frames instead.
// Thread-safe: it emits no code.
#pragma once

namespace exception {

// Place right after a call that must keep its caller's frame on the stack.
inline void blockTailCall() { asm volatile(""); }

}  // namespace exception
