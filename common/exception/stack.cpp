#include "common/exception/stack.h"

#include <unwind.h>

#include <string>

#include "common/exception/stacktrace.h"
#include "common/exception/tail_call.h"

namespace exception {
namespace {

// Frames of the capture itself: callers, newException and New.
constexpr int kCaptureFrames = 3;

struct capture {
  std::array<uintptr_t, stack::kMaxDepth>* pcs;
  int depth = 0;
  int skip = kCaptureFrames;
};

_Unwind_Reason_Code captureFrame(_Unwind_Context* context, void* data) {
  auto* into = static_cast<capture*>(data);
  int ip_before_insn = 0;
  uintptr_t pc = _Unwind_GetIPInfo(context, &ip_before_insn);
  if (pc == 0) return _URC_END_OF_STACK;
  if (into->skip > 0) {
    --into->skip;
    return _URC_NO_REASON;
  }
  // A signal frame holds the interrupted instruction, not a return address;
  // store it one byte on so that every entry is looked up the same way.
  if (ip_before_insn != 0) ++pc;
  (*into->pcs)[into->depth++] = pc;
  return into->depth < stack::kMaxDepth ? _URC_NO_REASON : _URC_END_OF_STACK;
}

}  // namespace

[[gnu::noinline]] stack callers() {
  stack captured;
  capture into{&captured.pcs_};
  _Unwind_Backtrace(captureFrame, &into);
  blockTailCall();
  captured.depth_ = into.depth;
  return captured;
}

void stack::Format(format::State& state, char verb) const {
  if (verb != 'v' || depth_ == 0) return;
  const int shown = state.plus ? depth_ : 1;
  for (int i = 0; i < shown; ++i) formatStack(state, pcs_[i]);
}

void formatStack(format::State& state, uintptr_t return_address) {
  const SourceFrame frame = Resolve(return_address);
  state.out += "\t\t";
  state.out += frame.function;
  state.out += "\n\t";
  state.out += frame.file;
  state.out += ':';
  state.out += std::to_string(frame.line);
  state.out += '\n';
}

}  // namespace exception
