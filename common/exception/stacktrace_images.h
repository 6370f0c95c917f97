// symbolSources: the symbols and debug information of every ELF image loaded
// in the process (the program itself, and shared libraries in a dynamic
// build), each opened from its file on first use and kept.
//
// The program's own file is found even where /proc is not mounted (a chroot
// holding nothing but the program): ExecutableCandidates lists where to look,
// and a file counts only when its GNU build ID is that of the running image,
// so a path that names another program (replaced on disk, or an argument 0
// the caller made up) never lends its names. Without a readable file the
// frames stay "unknown"; nothing here fails or crashes.
//
// Thread-compatible: callers serialise the lookups (stacktrace.cpp holds one
// lock around them).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/exception/stacktrace.h"
#include "common/exception/stacktrace_dwarf.h"
#include "common/exception/stacktrace_elf.h"

namespace exception {

class symbolSources {
 public:
  // The frames at the run-time code address addr, innermost inlined one
  // first; at least one. The function that owns the code is named by the
  // symbol table where it has an entry (a full name with parameters), by the
  // debug information otherwise; "unknown", file "unknown" and line 0 stand
  // for what neither knows.
  std::vector<SourceFrame> FramesAt(uintptr_t addr);

  // Replaces the list of places to look for the program's own file (empty:
  // the default list) and forgets what was opened. For tests.
  void SetExecutableCandidates(std::vector<std::string> candidates);

 private:
  struct source {
    std::unique_ptr<elfImage> image;  // null: no matching file found
    std::unique_ptr<dwarfInfo> dwarf;
  };

  source& sourceFor(const std::string& name, uintptr_t bias, std::string_view build_id);

  std::map<std::pair<std::string, uintptr_t>, source> sources_;  // by image name and load bias
  std::optional<std::vector<std::string>> executable_candidates_;
};

// Where the running program's file may be, most trusted first: the kernel's
// link to it (proc_link, normally /proc/self/exe), the path it was started
// by (exec_path, from the auxiliary vector; may be null), and its argument 0,
// looked up in the directories of path_env when it holds no slash. Relative
// paths are kept relative: the process never changes its directory.
std::vector<std::string> ExecutableCandidates(const std::string& proc_link, const char* exec_path,
                                              const char* argv0, const char* path_env);

}  // namespace exception
