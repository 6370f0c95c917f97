#include "common/exception/stacktrace.h"

#include <backtrace.h>
#include <cxxabi.h>
#include <unwind.h>

#include <cstdlib>
#include <mutex>
#include <vector>

#include "common/exception/tail_call.h"

namespace exception {
namespace {

constexpr const char* kUnknown = "unknown";

// Lookup failures (no debug information, unreadable executable) are not
// errors for us: the frame simply stays unresolved.
void ignoreError(void*, const char*, int) {}

// Guards every use of the lookup state. libbacktrace's own threaded mode lets
// racing threads each parse the debug information (tens of milliseconds) and
// publishes the result with atomics that ThreadSanitizer cannot see; one lock
// parses it once and keeps the lookups visibly ordered. Past the first
// lookup, which reads the debug information, a lookup takes microseconds; the
// lock is never held while a caller's callback runs.
std::mutex lookup_mutex;

// One state for the whole process: libbacktrace cannot free a state and
// caches the parsed debug information in it. Created on first use.
// REQUIRES: lookup_mutex held.
backtrace_state* sharedState() {
  static backtrace_state* const state =
      backtrace_create_state(nullptr, /*threaded=*/0, ignoreError, nullptr);
  return state;
}

// Only names in the C++ ABI's mangled form are demangled: a plain C name
// such as "f" would otherwise be read as a type code ("float").
std::string demangle(const char* name) {
  if (name[0] != '_' || name[1] != 'Z') return name;
  int status = 0;
  char* demangled = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  if (status != 0 || demangled == nullptr) return name;
  std::string result(demangled);
  std::free(demangled);
  return result;
}

// Clones the optimiser made of a function ("f(int) [clone .isra.0]", or a
// split-off cold part) are reported as the source function they came from.
std::string withoutCloneSuffix(std::string name) {
  if (const size_t clone = name.find(" [clone "); clone != std::string::npos) name.resize(clone);
  return name;
}

// The symbol table's name for pc, or empty text.
// REQUIRES: lookup_mutex held.
std::string symbolName(uintptr_t pc) {
  std::string name;
  backtrace_state* state = sharedState();
  if (state == nullptr) return name;
  backtrace_syminfo(
      state, pc,
      [](void* data, uintptr_t, const char* symbol, uintptr_t, uintptr_t) {
        if (symbol != nullptr)
          *static_cast<std::string*>(data) = withoutCloneSuffix(demangle(symbol));
      },
      ignoreError, &name);
  return name;
}

int collectFrame(void* data, uintptr_t, const char* file, int line, const char* function) {
  // libbacktrace reports an address it found no line information for with
  // neither name nor file.
  if (file == nullptr && function == nullptr) return 0;
  static_cast<std::vector<SourceFrame>*>(data)->push_back(
      SourceFrame{function != nullptr ? demangle(function) : kUnknown,
                  file != nullptr ? file : kUnknown, file != nullptr ? line : 0});
  return 0;
}

// The frames at the code address pc: the innermost inlined function first,
// the function the code physically belongs to last; at least one frame.
std::vector<SourceFrame> framesAt(uintptr_t pc) {
  std::vector<SourceFrame> frames;
  std::lock_guard lock(lookup_mutex);
  if (backtrace_state* state = sharedState(); state != nullptr) {
    backtrace_pcinfo(state, pc, collectFrame, ignoreError, &frames);
  }
  if (frames.empty()) frames.push_back(SourceFrame{kUnknown, kUnknown, 0});
  // Debug information names functions of internal linkage (anonymous
  // namespaces, static functions) without their namespace and parameters; the
  // symbol table has the full name of the physical function.
  if (std::string name = symbolName(pc); !name.empty()) frames.back().function = std::move(name);
  return frames;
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
  if (return_address == 0) return SourceFrame{kUnknown, kUnknown, 0};
  return std::move(framesAt(return_address - 1).front());
}

}  // namespace exception
