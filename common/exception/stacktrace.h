// Symbol lookup for code addresses: function name, source file and line.
//
// The names, files and lines come from the program's own symbol table and
// debug information (DWARF), read from its file on disk: /proc/self/exe, or
// where /proc is missing the path the program was started by (see
// stacktrace_images.h). A lookup reads only the parts of the debug
// information the address needs, so the first one costs about as much as any
// other (a few milliseconds at most); what was read is kept for later ones.
//
// Every function is named in full: namespaces, types, template arguments,
// and parameters where the symbol table has them. Functions inlined by the
// optimiser appear as frames of their own: the frame of an inlined call
// carries the file and line of the call site in the function it was inlined
// into, exactly as if it had not been inlined.
//
// Thread-safe: every function here may be called from any thread at any time;
// lookups take one process-wide lock in turn.
// Addresses without debug information resolve to the symbol table's name, or
// to "unknown" with file "unknown" and line 0; nothing here fails.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace exception {

// One resolved stack frame.
struct SourceFrame {
  std::string function;  // demangled full name, e.g. "ns::Type::Method(int)"
  std::string file;      // source path as recorded at build time
  int line = 0;          // line of the call
};

// Walks the calling thread's stack from the caller of WalkStack outwards,
// calling visit for each frame (inlined frames included, innermost first)
// until visit returns false or the stack ends. skip drops that many of the
// reported frames first; WalkStack's own frame is never reported.
// REQUIRES: visit does not throw (it runs inside the unwinder).
void WalkStack(int skip, const std::function<bool(const SourceFrame&)>& visit);

// Resolves a return address as captured from a stack: the lookup is one byte
// before it, so the line is that of the call itself. Of several inlined
// frames at that address, the innermost one is returned.
SourceFrame Resolve(uintptr_t return_address);

// For tests: the files to try, in order, for the program's own symbols
// instead of the usual places; an empty list restores them. Forgets every
// file read so far.
void SetExecutableCandidatesForTesting(std::vector<std::string> candidates);

}  // namespace exception
