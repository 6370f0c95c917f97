// dwarfInfo: the functions, inlined calls, files and lines that one ELF
// file's DWARF debug information (versions 2 to 5) gives for a code address.
//
// A lookup reads only what that address needs: the unit that holds it (found
// through .debug_aranges, else through the units' own ranges), that unit's
// line program and the entries of the function around the address. Other
// units are never parsed, so the first lookup costs about as much as later
// ones; each unit's line table and function index are kept once built.
//
// Names are given in full: the mangled linkage name, demangled, where the
// entry has one; otherwise the entry's name qualified by the namespaces and
// types around its declaration ("std::__invoke_impl<...>",
// "ns::(anonymous namespace)::helper"). Entries of functions the optimiser
// inlined name the inlined function.
//
// Corrupt information never reads outside the sections: what cannot be read
// is missing from the answer.
//
// Thread-compatible: lookups fill caches, so callers serialise them.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/exception/stacktrace.h"
#include "common/exception/stacktrace_dwarf_forms.h"
#include "common/exception/stacktrace_lines.h"

namespace exception {

class dwarfInfo {
 public:
  explicit dwarfInfo(const dwarfSections& sections) : sections_(sections) {}

  // The frames at the link-time address addr: the innermost inlined function
  // first, the function the code belongs to last. A function DWARF does not
  // name has an empty name; an address without line information has an empty
  // file and line 0. Empty when no unit covers addr.
  std::vector<SourceFrame> FramesAt(uint64_t addr);

 private:
  struct abbrevAttr {
    uint64_t name;
    uint64_t form;
    int64_t implicit_const;
  };
  struct abbrevEntry {
    uint64_t tag = 0;  // 0: no entry of this code
    bool has_children = false;
    uint32_t first_attr = 0;  // its attributes in abbrevTable::attrs
    uint32_t attr_count = 0;
  };
  struct abbrevTable {
    std::vector<abbrevEntry> entries;  // by code
    std::vector<abbrevAttr> attrs;
  };

  // One entry, with the attributes the lookup uses.
  struct entry {
    size_t offset = 0;
    size_t next = 0;   // past its attributes: its first child, or what follows
    uint64_t tag = 0;  // 0 for the null entry that closes a list of children
    bool has_children = false;
    std::optional<size_t> sibling;
    std::optional<formValue> name, linkage_name, low_pc, high_pc, ranges, stmt_list, comp_dir;
    std::optional<size_t> declaration, abstract_origin;  // the entries this one completes
    uint64_t call_file = 0;
    uint64_t call_line = 0;
    std::optional<uint64_t> str_offsets_base, addr_base, rnglists_base;
  };

  struct unitState {
    dwarfUnit unit;
    const abbrevTable* abbrevs = nullptr;
    size_t first_child = 0;  // 0: the root has no children
    std::optional<lineTable> lines;
    bool functions_indexed = false;
    bool nested_functions_indexed = false;
    struct function {
      uint64_t low, high;
      size_t offset;
    };
    std::vector<function> functions;  // by low address
  };

  struct unitRange {
    uint64_t low, high;
    size_t unit_offset;
  };

  const abbrevTable* abbrevsAt(uint64_t offset);
  unitState* unitAt(size_t offset);
  unitState* unitContaining(size_t die_offset);
  unitState* unitFor(uint64_t addr);
  void addArangesUnits();
  void addScannedUnits();

  bool readEntry(const unitState& unit, size_t offset, entry& out) const;
  void forEachEntryRange(const unitState& unit, const entry& e,
                         const std::function<void(uint64_t, uint64_t)>& visit) const;
  bool entryContains(const unitState& unit, const entry& e, uint64_t addr) const;
  bool hasRanges(const entry& e) const;
  // The offset just past the entry and its children.
  size_t skipEntry(const unitState& unit, const entry& e, int depth = 0) const;

  // Indexes the functions with code at the root of the unit, and when
  // nested is set those inside namespaces and types too.
  void indexFunctions(unitState& unit, bool nested);
  size_t indexScope(unitState& unit, size_t offset, bool nested, int depth);
  std::optional<entry> functionAt(unitState& unit, uint64_t addr);
  std::optional<entry> inlinedCallAt(const unitState& unit, size_t first_child, uint64_t addr,
                                     int depth) const;

  std::string nameOf(unitState& unit, const entry& e);
  std::string scopeOf(unitState& unit, size_t target);

  dwarfSections sections_;
  std::map<uint64_t, std::unique_ptr<abbrevTable>> abbrev_tables_;
  std::map<size_t, std::unique_ptr<unitState>> units_;  // by unit offset; null: unreadable
  std::vector<size_t> unit_offsets_;                    // every unit, for references between units
  std::vector<unitRange> unit_ranges_;                  // by low address
  bool aranges_read_ = false;
  bool units_scanned_ = false;
};

}  // namespace exception
