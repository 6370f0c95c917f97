/*
 * Maps a code address to its source frames by reading DWARF sections: FramesAt finds the compile
 * unit holding the address, decodes that unit's line table, looks up the function entry covering
 * the address, then follows nested inlined-subroutine entries to build the chain of inlined calls.
 * Every stage reads only what it needs and keeps the result on the dwarfInfo object: abbreviation
 * tables by offset, units by offset, a sorted list of unit address ranges, and per unit a sorted
 * function index built in two passes. unitFor must fill and sort unit_ranges_ before its search
 * runs, and each function index is sorted before functionAt searches it.
 */
#include "common/exception/stacktrace_dwarf.h"

#include <algorithm>

#include "common/exception/stacktrace_demangle.h"

namespace exception {
namespace {

// Bounds on corrupt or hostile input: deeper nesting, longer chains of
// references and larger abbreviation codes than any compiler writes.
constexpr int kMaxDepth = 256;
// Bounds nameOf's walk along specification and abstract-origin references, so a cycle of
// references ends after eight entries.
constexpr int kMaxReferenceHops = 8;
// A code above this ends the table in abbrevsAt, so the entries vector is never resized past about
// a million slots.
constexpr uint64_t kMaxAbbrevCode = 1 << 20;

// Tags whose names prefix a function's name in scopeOf, and which nested indexing descends into.
bool isScope(uint64_t tag) {
  return tag == dw::kTagNamespace || tag == dw::kTagClassType || tag == dw::kTagStructureType ||
         tag == dw::kTagUnionType;
}

}  // namespace

// Parses the abbreviation table at offset once and caches it. The cache slot is created before
// parsing, so later calls get the same table even if parsing stopped early. Entries are indexed by
// their code; the attributes of all entries share one vector, each entry owning the slice
// first_attr..first_attr+attr_count. For example, code 5 with three attributes read after four
// others gives first_attr 4, attr_count 3, and entries resized to 6.
const dwarfInfo::abbrevTable* dwarfInfo::abbrevsAt(uint64_t offset) {
  auto& table = abbrev_tables_[offset];
  if (table) return table.get();
  table = std::make_unique<abbrevTable>();
  byteReader reader(sections_.abbrev);
  reader.seek(offset);
  while (reader.ok()) {
    const uint64_t code = reader.uleb();
    if (code == 0 || code > kMaxAbbrevCode) break;
    abbrevEntry parsed;
    parsed.tag = reader.uleb();
    parsed.has_children = reader.u8() != 0;
    parsed.first_attr = static_cast<uint32_t>(table->attrs.size());
    for (;;) {
      const uint64_t name = reader.uleb();
      const uint64_t form = reader.uleb();
      if (!reader.ok() || (name == 0 && form == 0)) break;
      // Only this form stores its value in the abbreviation itself; it is read here, not from the
      // entry.
      const int64_t implicit_const = form == dw::kFormImplicitConst ? reader.sleb() : 0;
      table->attrs.push_back(abbrevAttr{name, form, implicit_const});
    }
    parsed.attr_count = static_cast<uint32_t>(table->attrs.size()) - parsed.first_attr;
    if (!reader.ok() || parsed.tag == 0) break;
    // A repeated code overwrites the earlier entry.
    if (table->entries.size() <= code) table->entries.resize(code + 1);
    table->entries[code] = parsed;
  }
  return table.get();
}

// The slot is inserted before the header is read; when the header or root entry fails, the slot
// stays null, so later calls for that offset return null without reading again.
dwarfInfo::unitState* dwarfInfo::unitAt(size_t offset) {
  auto [it, inserted] = units_.try_emplace(offset);
  if (!inserted) return it->second.get();
  size_t next = 0;
  std::optional<dwarfUnit> header = readUnitHeader(sections_, offset, next);
  if (!header) return nullptr;
  auto state = std::make_unique<unitState>();
  state->unit = *header;
  state->abbrevs = abbrevsAt(header->abbrev_offset);
  entry root;
  if (!readEntry(*state, header->die_offset, root) || root.tag == 0) return nullptr;
  // The bases first: the other root attributes may be indexed through them.
  dwarfUnit& unit = state->unit;
  unit.str_offsets_base = root.str_offsets_base.value_or(0);
  unit.addr_base = root.addr_base.value_or(0);
  unit.rnglists_base = root.rnglists_base.value_or(0);
  // The root's low_pc is the base address that range lists of this unit are relative to.
  if (root.low_pc) unit.base_address = addressOf(sections_, unit, *root.low_pc).value_or(0);
  if (root.comp_dir) unit.comp_dir = textOf(sections_, unit, *root.comp_dir);
  if (root.stmt_list) unit.stmt_list = root.stmt_list->number;
  // A first_child of 0 means the root has no children; indexFunctions and scopeOf rely on that.
  if (root.has_children) state->first_child = root.next;
  it->second = std::move(state);
  return it->second.get();
}

// Returns the unit whose entries contain die_offset, used for references that leave the current
// unit. Start offsets are collected in ascending order once; the last start not above die_offset
// is taken. With starts {0, 0x40, 0x90} and die_offset 0x55, upper_bound points at 0x90 and the
// unit at 0x40 is checked.
dwarfInfo::unitState* dwarfInfo::unitContaining(size_t die_offset) {
  if (unit_offsets_.empty()) {
    for (size_t offset = 0, next = 0; offset < sections_.info.size(); offset = next) {
      readUnitHeader(sections_, offset, next);
      unit_offsets_.push_back(offset);
      // A header that does not move next forward ends the walk instead of repeating the same
      // offset.
      if (next <= offset) break;
    }
  }
  auto after = std::upper_bound(unit_offsets_.begin(), unit_offsets_.end(), die_offset);
  if (after == unit_offsets_.begin()) return nullptr;
  unitState* unit = unitAt(*(after - 1));
  if (unit == nullptr || die_offset < unit->unit.die_offset || die_offset >= unit->unit.end) {
    return nullptr;
  }
  return unit;
}

// Appends each (low, low + length, unit offset) tuple of .debug_aranges to unit_ranges_. A set is
// skipped whole unless it is version 2, without segments, with 4- or 8-byte addresses.
void dwarfInfo::addArangesUnits() {
  byteReader reader(sections_.aranges);
  while (reader.ok() && !reader.atEnd()) {
    const size_t start = reader.offset();
    bool dwarf64 = false;
    const size_t end = reader.unitEnd(dwarf64);
    const uint16_t version = reader.u16();
    const uint64_t unit_offset = reader.fixed(dwarf64 ? 8 : 4);
    const uint8_t addr_size = reader.u8();
    const uint8_t segment_size = reader.u8();
    if (!reader.ok()) break;
    if (version == 2 && segment_size == 0 && (addr_size == 4 || addr_size == 8)) {
      // The tuples start at a multiple of their own size from the set's start.
      const size_t tuple = 2 * addr_size;
      // With a 32-bit header of 12 bytes and 8-byte addresses the tuple is 16 bytes, so (12 + 15)
      // / 16 * 16 seeks to start + 16.
      reader.seek(start + (reader.offset() - start + tuple - 1) / tuple * tuple);
      while (reader.ok() && reader.offset() < end) {
        const uint64_t low = reader.fixed(addr_size);
        const uint64_t length = reader.fixed(addr_size);
        if (!reader.ok() || (low == 0 && length == 0)) break;
        unit_ranges_.push_back(unitRange{low, low + length, unit_offset});
      }
    }
    // A fresh reader resumes at the next set's start, whether or not this set's tuples were read
    // to their end.
    reader = byteReader(sections_.aranges);
    reader.seek(end);
  }
}

// Builds ranges from each unit's root entry; units whose header or root fails to read contribute
// none.
void dwarfInfo::addScannedUnits() {
  for (size_t offset = 0, next = 0; offset < sections_.info.size(); offset = next) {
    readUnitHeader(sections_, offset, next);
    if (next <= offset) break;
    unitState* unit = unitAt(offset);
    if (unit == nullptr) continue;
    entry root;
    if (!readEntry(*unit, unit->unit.die_offset, root)) continue;
    forEachEntryRange(*unit, root, [&](uint64_t low, uint64_t high) {
      unit_ranges_.push_back(unitRange{low, high, offset});
    });
  }
}

// find takes the first range with low above addr and steps back: the first range with addr below
// its high wins, empty ranges are passed over, and the first non-empty range that misses ends the
// search. For ranges [0x1000,0x1200) and [0x1200,0x1200) and addr 0x1200, both are passed over and
// the result is null.
dwarfInfo::unitState* dwarfInfo::unitFor(uint64_t addr) {
  const auto find = [&]() -> unitState* {
    auto after = std::upper_bound(unit_ranges_.begin(), unit_ranges_.end(), addr,
                                  [](uint64_t a, const unitRange& r) { return a < r.low; });
    // Ranges of different units do not overlap; look back past empty ones.
    for (auto it = after; it != unit_ranges_.begin();) {
      --it;
      if (addr < it->high) return unitAt(it->unit_offset);
      if (it->low < it->high) break;
    }
    return nullptr;
  };
  const auto sorted = [&] {
    std::sort(unit_ranges_.begin(), unit_ranges_.end(),
              [](const unitRange& a, const unitRange& b) { return a.low < b.low; });
  };
  if (!aranges_read_) {
    aranges_read_ = true;
    addArangesUnits();
    sorted();
  }
  if (unitState* unit = find()) return unit;
  // Without .debug_aranges (some compilers leave it out) the units are
  // found through their root entries, once. Where it exists it covers every
  // unit: an address it does not hold belongs to code without debug
  // information (the C and C++ runtime libraries), and scanning all units,
  // one page fault each, would only find that again.
  if (units_scanned_ || !sections_.aranges.empty()) return nullptr;
  units_scanned_ = true;
  addScannedUnits();
  sorted();
  return find();
}

// Decodes one entry at offset into out, keeping only the attributes this lookup uses. The reader
// is cut at the unit's end, so no attribute is read past the unit. Abbreviation code 0 is the null
// entry that ends a list of siblings: out.tag stays 0 and next is set. An offset outside the unit,
// an unknown code or a failed read gives false.
bool dwarfInfo::readEntry(const unitState& unit, size_t offset, entry& out) const {
  out = entry{};
  out.offset = offset;
  if (offset < unit.unit.die_offset || offset >= unit.unit.end) return false;
  byteReader reader(sections_.info.substr(0, unit.unit.end));
  reader.seek(offset);
  const uint64_t code = reader.uleb();
  if (!reader.ok()) return false;
  if (code == 0) {
    out.next = reader.offset();
    return true;
  }
  const abbrevTable& table = *unit.abbrevs;
  if (code >= table.entries.size() || table.entries[code].tag == 0) return false;
  const abbrevEntry& abbrev = table.entries[code];
  out.tag = abbrev.tag;
  out.has_children = abbrev.has_children;
  for (uint32_t i = 0; i < abbrev.attr_count; ++i) {
    const abbrevAttr& attr = table.attrs[abbrev.first_attr + i];
    const formValue value = readForm(reader, unit.unit, attr.form, attr.implicit_const);
    switch (attr.name) {
      case dw::kAtSibling:
        // Only a sibling after the entry is kept, so skipEntry always moves forward.
        if (auto target = referenceOf(unit.unit, value); target && *target > offset) {
          out.sibling = target;
        }
        break;
      case dw::kAtName:
        out.name = value;
        break;
      case dw::kAtLinkageName:
      case dw::kAtMipsLinkageName:
        out.linkage_name = value;
        break;
      case dw::kAtLowPc:
        out.low_pc = value;
        break;
      case dw::kAtHighPc:
        out.high_pc = value;
        break;
      case dw::kAtRanges:
        out.ranges = value;
        break;
      case dw::kAtSpecification:
        out.declaration = referenceOf(unit.unit, value);
        break;
      case dw::kAtAbstractOrigin:
        out.abstract_origin = referenceOf(unit.unit, value);
        break;
      case dw::kAtCallFile:
        out.call_file = value.number;
        break;
      case dw::kAtCallLine:
        out.call_line = value.number;
        break;
      case dw::kAtStmtList:
        out.stmt_list = value;
        break;
      case dw::kAtCompDir:
        out.comp_dir = value;
        break;
      case dw::kAtStrOffsetsBase:
        out.str_offsets_base = value.number;
        break;
      case dw::kAtAddrBase:
        out.addr_base = value.number;
        break;
      case dw::kAtRnglistsBase:
        out.rnglists_base = value.number;
        break;
      default:
        break;
    }
  }
  out.next = reader.offset();
  return reader.ok();
}

bool dwarfInfo::hasRanges(const entry& e) const {
  return e.ranges.has_value() || (e.low_pc.has_value() && e.high_pc.has_value());
}

void dwarfInfo::forEachEntryRange(const unitState& unit, const entry& e,
                                  const std::function<void(uint64_t, uint64_t)>& visit) const {
  if (e.ranges) {
    forEachRange(sections_, unit.unit, *e.ranges, visit);
    return;
  }
  if (!e.low_pc || !e.high_pc) return;
  const std::optional<uint64_t> low = addressOf(sections_, unit.unit, *e.low_pc);
  if (!low) return;
  // high_pc is an address, or (DWARF 4 on) an offset from low_pc.
  std::optional<uint64_t> high = addressOf(sections_, unit.unit, *e.high_pc);
  // A constant form yields no address, so high_pc is taken as a length: low 0x4000 and high_pc
  // 0x30 give [0x4000, 0x4030).
  if (!high) high = *low + e.high_pc->number;
  if (*low < *high) visit(*low, *high);
}

bool dwarfInfo::entryContains(const unitState& unit, const entry& e, uint64_t addr) const {
  bool found = false;
  forEachEntryRange(
      unit, e, [&](uint64_t low, uint64_t high) { found = found || (low <= addr && addr < high); });
  return found;
}

// Returns the offset just past e and its subtree: next when it has no children, else its sibling
// when within the unit, else found by reading the children recursively up to their null entry.
// Past kMaxDepth it gives up and returns the unit's end.
size_t dwarfInfo::skipEntry(const unitState& unit, const entry& e, int depth) const {
  if (!e.has_children) return e.next;
  if (e.sibling && *e.sibling <= unit.unit.end) return *e.sibling;
  if (depth > kMaxDepth) return unit.unit.end;
  size_t offset = e.next;
  entry child;
  while (readEntry(unit, offset, child)) {
    if (child.tag == 0) return child.next;
    offset = skipEntry(unit, child, depth + 1);
  }
  return unit.unit.end;
}

// Reads one list of siblings from offset and records every range of each subprogram in it. A
// subprogram's own children are skipped, not indexed. Returns the offset after the list's null
// entry, or the unit's end when reading stops.
size_t dwarfInfo::indexScope(unitState& unit, size_t offset, bool nested, int depth) {
  entry e;
  while (depth <= kMaxDepth && readEntry(unit, offset, e)) {
    if (e.tag == 0) return e.next;
    if (e.tag == dw::kTagSubprogram) {
      forEachEntryRange(unit, e, [&](uint64_t low, uint64_t high) {
        unit.functions.push_back(unitState::function{low, high, e.offset});
      });
      offset = skipEntry(unit, e);
    } else if (nested && isScope(e.tag) && e.has_children) {
      offset = indexScope(unit, e.next, nested, depth + 1);
    } else {
      offset = skipEntry(unit, e);
    }
  }
  return unit.unit.end;
}

// Rebuilds the index from scratch and sorts it by low for the binary search in functionAt.
void dwarfInfo::indexFunctions(unitState& unit, bool nested) {
  unit.functions.clear();
  if (unit.first_child != 0) indexScope(unit, unit.first_child, nested, 0);
  std::sort(
      unit.functions.begin(), unit.functions.end(),
      [](const unitState::function& a, const unitState::function& b) { return a.low < b.low; });
}

std::optional<dwarfInfo::entry> dwarfInfo::functionAt(unitState& unit, uint64_t addr) {
  const auto find = [&]() -> std::optional<entry> {
    auto after =
        std::upper_bound(unit.functions.begin(), unit.functions.end(), addr,
                         [](uint64_t a, const unitState::function& f) { return a < f.low; });
    // Only the function with the largest low not above addr is checked: with functions
    // [0x100,0x180) and [0x200,0x240), addr 0x1a0 finds the first and fails since 0x1a0 >= 0x180.
    if (after == unit.functions.begin() || addr >= (after - 1)->high) return std::nullopt;
    entry function;
    if (!readEntry(unit, (after - 1)->offset, function)) return std::nullopt;
    return function;
  };
  // GCC writes the code of every function as a child of the unit's root
  // (the declarations in namespaces and types refer to it): indexing those
  // alone leaves the large namespace subtrees unread. A function defined
  // inside a namespace or type (other compilers; a lambda's static invoker)
  // is found by indexing those too, once.
  if (!unit.functions_indexed) {
    unit.functions_indexed = true;
    indexFunctions(unit, false);
  }
  if (auto found = find()) return found;
  if (unit.nested_functions_indexed) return std::nullopt;
  unit.nested_functions_indexed = true;
  indexFunctions(unit, true);
  return find();
}

// Searches one list of siblings for the first inlined subroutine covering addr, descending into
// lexical blocks. It returns the outermost such call only; FramesAt calls it again on that call's
// children for the next level.
std::optional<dwarfInfo::entry> dwarfInfo::inlinedCallAt(const unitState& unit, size_t first_child,
                                                         uint64_t addr, int depth) const {
  entry e;
  for (size_t offset = first_child; depth <= kMaxDepth && readEntry(unit, offset, e);) {
    if (e.tag == 0) break;
    if (e.tag == dw::kTagInlinedSubroutine && entryContains(unit, e, addr)) return e;
    // A lexical block passes the search on to its children; one without
    // ranges of its own may still hold code.
    if (e.tag == dw::kTagLexicalBlock && e.has_children &&
        (!hasRanges(e) || entryContains(unit, e, addr))) {
      if (auto found = inlinedCallAt(unit, e.next, addr, depth + 1)) return found;
    }
    offset = skipEntry(unit, e);
  }
  return std::nullopt;
}

std::string dwarfInfo::scopeOf(unitState& unit, size_t target) {
  // Walk from the root towards target, stepping over every subtree that
  // ends before it; the entries still open when target is reached are its
  // scopes.
  std::vector<entry> open;
  entry e;
  // An offset of 0 means the unit root has no children, so there is nothing to walk.
  for (size_t offset = unit.first_child; offset != 0 && readEntry(unit, offset, e);) {
    if (e.tag == 0) {
      if (open.empty()) return {};
      open.pop_back();
      offset = e.next;
      continue;
    }
    if (e.offset == target) break;
    if (e.offset > target) return {};
    // An entry is entered only when target can lie inside it: it has no sibling, or target comes
    // before that sibling.
    if (e.has_children && (!e.sibling || target < *e.sibling) && open.size() < kMaxDepth) {
      open.push_back(e);
      offset = e.next;
    } else {
      offset = skipEntry(unit, e);
    }
  }
  if (e.offset != target) return {};
  std::string scope;
  for (const entry& parent : open) {
    const std::string_view name =
        parent.name ? textOf(sections_, unit.unit, *parent.name) : std::string_view();
    if (parent.tag == dw::kTagNamespace) {
      scope += name.empty() ? "(anonymous namespace)" : name;
    } else if (isScope(parent.tag) || parent.tag == dw::kTagSubprogram) {
      // An unnamed type that holds a function is a lambda's closure.
      scope += name.empty() ? "{lambda}" : name;
    } else {
      // Other enclosing entries, such as lexical blocks, add nothing to the scope.
      continue;
    }
    scope += "::";
  }
  return scope;
}

// Follows at most kMaxReferenceHops links, crossing into other units when a reference leaves the
// current one. A linkage name ends the walk at once; otherwise the first short name found is kept
// with the entry it came from. An empty string means no name was found.
std::string dwarfInfo::nameOf(unitState& unit, const entry& e) {
  // The name may sit on the entry itself, on its declaration
  // (its declaration) or on the abstract instance of an inlined or
  // out-of-line copy (DW_AT_abstract_origin); a linkage name anywhere on
  // that chain is the fullest.
  unitState* at = &unit;
  entry current = e;
  unitState* named_unit = nullptr;
  size_t named_offset = 0;
  std::string_view short_name;
  for (int hop = 0; hop < kMaxReferenceHops; ++hop) {
    if (current.linkage_name) {
      const std::string_view mangled = textOf(sections_, at->unit, *current.linkage_name);
      if (!mangled.empty()) return DemangledName(mangled);
    }
    if (current.name && short_name.empty()) {
      short_name = textOf(sections_, at->unit, *current.name);
      named_unit = at;
      named_offset = current.offset;
    }
    const std::optional<size_t> next =
        current.declaration ? current.declaration : current.abstract_origin;
    if (!next) break;
    if (*next < at->unit.die_offset || *next >= at->unit.end) at = unitContaining(*next);
    if (at == nullptr || !readEntry(*at, *next, current)) break;
  }
  if (short_name.empty()) return {};
  // The scope is taken from the entry that held the short name, not from e, since a declaration
  // sits where the function is declared.
  return scopeOf(*named_unit, named_offset) + std::string(short_name);
}

// Returns the frames at addr, innermost inlined function first, or an empty vector when no unit
// holds addr or neither a function nor a line is found. The line table is decoded on first use for
// the unit and kept.
std::vector<SourceFrame> dwarfInfo::FramesAt(uint64_t addr) {
  unitState* unit = unitFor(addr);
  if (unit == nullptr) return {};
  if (!unit->lines && unit->unit.stmt_list) {
    unit->lines = lineTable::Decode(sections_, unit->unit, *unit->unit.stmt_list);
  }
  std::string file;
  int line = 0;
  // A failed line lookup may leave partial values; they are cleared so file and line mean nothing
  // found.
  if (!unit->lines || !unit->lines->Find(addr, file, line)) {
    file.clear();
    line = 0;
  }
  std::optional<entry> function = functionAt(*unit, addr);
  if (!function) {
    if (file.empty()) return {};
    // Code without a function entry still yields a frame with its line, but with an empty name.
    return {SourceFrame{std::string(), file, line}};
  }
  // The chain of inlined calls at addr, outermost first.
  std::vector<entry> chain{*function};
  while (chain.size() <= kMaxDepth && chain.back().has_children) {
    std::optional<entry> call = inlinedCallAt(*unit, chain.back().next, addr, 0);
    if (!call) break;
    chain.push_back(*call);
  }
  std::vector<SourceFrame> frames;
  for (size_t i = chain.size(); i-- > 0;) {
    SourceFrame frame{nameOf(*unit, chain[i]), file, line};
    if (i + 1 < chain.size()) {
      // An outer function stands at the call of the one inlined into it.
      const entry& call = chain[i + 1];
      frame.file = unit->lines ? unit->lines->File(call.call_file) : std::string();
      frame.line = static_cast<int>(call.call_line);
    }
    frames.push_back(std::move(frame));
  }
  return frames;
}

}  // namespace exception
