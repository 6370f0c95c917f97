/*
 * Resolves a code address of this process to source frames. dl_iterate_phdr finds the loaded image
 * holding the address, with its load bias and in-memory build ID. sourceFor then opens that
 * image's file (for the program itself, one of the candidate paths), keeps it only when its build
 * ID matches, and caches the file with its dwarfInfo per name and bias. FramesAt subtracts the
 * bias, asks the DWARF data, lets the symbol table name the outermost function, and fills
 * "unknown" for anything still missing. The cache means a file is opened at most once for each
 * loaded image.
 */
#include "common/exception/stacktrace_images.h"

#include <elf.h>
#include <errno.h>
#include <link.h>
#include <sys/auxv.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

#include "common/exception/stacktrace_demangle.h"

namespace exception {
namespace {

constexpr const char* kUnknown = "unknown";

// The loaded image that holds a code address.
struct loadedImage {
  uintptr_t addr = 0;  // in: the address
  bool found = false;
  std::string name;  // empty for the program itself
  uintptr_t bias = 0;
  std::string_view build_id;  // from its notes in memory
};

// dl_iterate_phdr callback: returns 1 to stop the iteration at the first image with a loadable
// segment holding addr, and 0 to go on.
int findImage(dl_phdr_info* info, size_t, void* data) {
  auto* wanted = static_cast<loadedImage*>(data);
  bool holds = false;
  for (int i = 0; i < info->dlpi_phnum && !holds; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    const uintptr_t start = info->dlpi_addr + segment.p_vaddr;
    // The subtraction form checks addr < start + p_memsz without computing a sum that could
    // overflow.
    holds = segment.p_type == PT_LOAD && wanted->addr >= start &&
            wanted->addr - start < segment.p_memsz;
  }
  if (!holds) return 0;
  wanted->found = true;
  wanted->name = info->dlpi_name != nullptr ? info->dlpi_name : "";
  wanted->bias = info->dlpi_addr;
  for (int i = 0; i < info->dlpi_phnum && wanted->build_id.empty(); ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    if (segment.p_type != PT_NOTE) continue;
    // The notes are read from the loaded image's memory, so the build ID is the one actually
    // running, and the file on disk is later compared against it.
    const std::string_view notes(reinterpret_cast<const char*>(info->dlpi_addr + segment.p_vaddr),
                                 segment.p_memsz);
    wanted->build_id = BuildIdInNotes(notes, segment.p_align == 8 ? 8 : 4);
  }
  return 1;
}

std::vector<std::string> defaultExecutableCandidates() {
  // AT_EXECFN is the path given to execve; getauxval gives 0 when the entry is absent, which
  // ExecutableCandidates treats as none.
  const char* exec_path = reinterpret_cast<const char*>(getauxval(AT_EXECFN));
  return ExecutableCandidates("/proc/self/exe", exec_path, program_invocation_name,
                              std::getenv("PATH"));
}

dwarfSections sectionsOf(const elfImage& image) {
  dwarfSections sections;
  sections.info = image.Section(".debug_info");
  sections.abbrev = image.Section(".debug_abbrev");
  sections.aranges = image.Section(".debug_aranges");
  sections.line = image.Section(".debug_line");
  sections.line_str = image.Section(".debug_line_str");
  sections.str = image.Section(".debug_str");
  sections.str_offsets = image.Section(".debug_str_offsets");
  sections.addr = image.Section(".debug_addr");
  sections.rnglists = image.Section(".debug_rnglists");
  sections.ranges = image.Section(".debug_ranges");
  return sections;
}

}  // namespace

// Lists the paths where the running program's file may be found, in order of trust: the /proc
// link, the exec path, then argv[0], either as a path or resolved through PATH.
std::vector<std::string> ExecutableCandidates(const std::string& proc_link, const char* exec_path,
                                              const char* argv0, const char* path_env) {
  std::vector<std::string> candidates{proc_link};
  if (exec_path != nullptr && exec_path[0] != '\0') candidates.emplace_back(exec_path);
  if (argv0 == nullptr || argv0[0] == '\0') return candidates;
  const std::string_view name(argv0);
  // A name containing a slash was run as a path, relative or absolute, and is used as it stands.
  if (name.find('/') != std::string_view::npos) {
    candidates.emplace_back(name);
    return candidates;
  }
  // Started by name: the shell found it in PATH, first match wins.
  std::string_view dirs(path_env != nullptr ? path_env : "");
  while (!dirs.empty()) {
    const size_t colon = dirs.find(':');
    std::string_view dir = dirs.substr(0, colon);
    dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
    // An empty PATH entry means the current directory: with PATH "/usr/bin::/bin", the directories
    // tried are "/usr/bin", "." and "/bin", in that order.
    std::string path(dir.empty() ? "." : dir);
    path += '/';
    path += name;
    if (::access(path.c_str(), X_OK) == 0) {
      candidates.push_back(std::move(path));
      break;
    }
  }
  return candidates;
}

void symbolSources::SetExecutableCandidates(std::vector<std::string> candidates) {
  // Cached sources may have been opened from the earlier candidates, so they are dropped; an empty
  // list restores the default search.
  sources_.clear();
  if (candidates.empty()) {
    executable_candidates_.reset();
  } else {
    executable_candidates_ = std::move(candidates);
  }
}

symbolSources::source& symbolSources::sourceFor(const std::string& name, uintptr_t bias,
                                                std::string_view build_id) {
  // The cache key is name and bias, and a failed open is cached too (a null image), so it is not
  // retried on every frame.
  auto [it, inserted] = sources_.try_emplace({name, bias});
  source& found = it->second;
  if (!inserted) return found;
  const std::vector<std::string> candidates =
      !name.empty() ? std::vector<std::string>{name}
                    : executable_candidates_.value_or(defaultExecutableCandidates());
  for (const std::string& path : candidates) {
    std::unique_ptr<elfImage> image = elfImage::Open(path);
    if (image == nullptr) continue;
    // A file whose build ID differs from the loaded one is a different build, and its DWARF would
    // give wrong lines, so the next candidate is tried.
    if (!build_id.empty() && image->BuildId() != build_id) continue;
    found.image = std::move(image);
    found.dwarf = std::make_unique<dwarfInfo>(sectionsOf(*found.image));
    break;
  }
  return found;
}

std::vector<SourceFrame> symbolSources::FramesAt(uintptr_t addr) {
  std::vector<SourceFrame> frames;
  loadedImage image;
  image.addr = addr;
  dl_iterate_phdr(findImage, &image);
  if (image.found) {
    source& found = sourceFor(image.name, image.bias, image.build_id);
    if (found.image != nullptr) {
      // DWARF and symbol tables use link-time addresses, so the load bias is removed: loaded at
      // 0x7f0000001234 with bias 0x7f0000000000, the lookup uses 0x1234.
      const uint64_t link_addr = addr - image.bias;
      frames = found.dwarf->FramesAt(link_addr);
      // The symbol table's name of the code's own function is the fullest:
      // debug information names a function of internal linkage without its
      // parameters.
      const std::string_view symbol = found.image->FunctionSymbol(link_addr);
      if (!symbol.empty()) {
        if (frames.empty()) frames.push_back(SourceFrame{});
        // frames.back() is the function that owns the code, as the lookup returns the innermost
        // inlined frame first.
        frames.back().function = DemangledName(symbol);
      }
    }
  }
  // Every address yields at least one frame, even when no image or source was found.
  if (frames.empty()) frames.push_back(SourceFrame{});
  for (SourceFrame& frame : frames) {
    if (frame.function.empty()) frame.function = kUnknown;
    if (frame.file.empty()) {
      frame.file = kUnknown;
      // A line number without a file means nothing, so it is cleared along with the file.
      frame.line = 0;
    }
  }
  return frames;
}

}  // namespace exception
