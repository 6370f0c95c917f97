#include "common/exception/stacktrace.h"

#include <unwind.h>

#include <mutex>

#include "common/exception/stacktrace_images.h"
#include "common/exception/tail_call.h"

namespace exception {
namespace {

// Guards the symbol sources: they open files and fill caches on first use.
// The lock is never held while a caller's callback runs.
std::mutex lookup_mutex;

// REQUIRES: lookup_mutex held.
symbolSources& sources() {
  static symbolSources* const shared = new symbolSources();  // lives until exit
  return *shared;
}

// The frames at the code address pc: the innermost inlined function first,
// the function the code physically belongs to last; at least one frame.
std::vector<SourceFrame> framesAt(uintptr_t pc) {
  std::lock_guard lock(lookup_mutex);
  return sources().FramesAt(pc);
}

struct walk {
  const std::function<bool(const SourceFrame&)>* visit;
  int skip_frames;        // reported frames still to drop
  bool own_frame = true;  // the first unwound frame is WalkStack itself
};

_Unwind_Reason_Code walkFrame(_Unwind_Context* context, void* data) {
  auto* walker = static_cast<walk*>(data);
  if (walker->own_frame) {
    walker->own_frame = false;
    return _URC_NO_REASON;
  }
  int ip_before_insn = 0;
  uintptr_t pc = _Unwind_GetIPInfo(context, &ip_before_insn);
  if (pc == 0) return _URC_END_OF_STACK;
  // A return address points after the call; the call itself is one byte
  // earlier. A signal frame's address is the interrupted instruction itself.
  if (ip_before_insn == 0) --pc;
  for (const SourceFrame& frame : framesAt(pc)) {
    if (walker->skip_frames > 0) {
      --walker->skip_frames;
    } else if (!(*walker->visit)(frame)) {
      return _URC_END_OF_STACK;
    }
  }
  return _URC_NO_REASON;
}

}  // namespace

[[gnu::noinline]] void WalkStack(int skip, const std::function<bool(const SourceFrame&)>& visit) {
  walk walker{&visit, skip};
  _Unwind_Backtrace(walkFrame, &walker);
  blockTailCall();
}

SourceFrame Resolve(uintptr_t return_address) {
  if (return_address == 0) return SourceFrame{"unknown", "unknown", 0};
  return std::move(framesAt(return_address - 1).front());
}

void SetExecutableCandidatesForTesting(std::vector<std::string> candidates) {
  std::lock_guard lock(lookup_mutex);
  sources().SetExecutableCandidates(std::move(candidates));
}

}  // namespace exception
