/*
 * Decodes the encoded parts of DWARF 2 to 5 that the lookup shares: unit headers, attribute values
 * in each form, and the strings, addresses and range lists those values point to. readForm
 * advances a byteReader past one value and keeps its raw number. textOf, addressOf, referenceOf
 * and forEachRange then turn that number into text, an address, a .debug_info offset or address
 * ranges, using the bases held in dwarfUnit. A unit's bases must be filled before its indexed
 * forms are resolved. Every read goes through byteReader, so a bad offset or index gives no result
 * instead of a read past the section.
 */
#include "common/exception/stacktrace_dwarf_forms.h"

namespace exception {
namespace {

// DWARF 5 unit types.
constexpr uint8_t kUnitCompile = 1;
constexpr uint8_t kUnitPartial = 3;

// DWARF 5 range list entries.
enum : uint8_t {
  kRleEndOfList = 0,
  kRleBaseAddressx = 1,
  kRleStartxEndx = 2,
  kRleStartxLength = 3,
  kRleOffsetPair = 4,
  kRleBaseAddress = 5,
  kRleStartEnd = 6,
  kRleStartLength = 7,
};

// Range lists are short; a corrupt one must not run on for ever.
constexpr int kMaxRangeEntries = 1 << 16;

// A 64-bit DWARF unit stores section offsets in 8 bytes, a 32-bit one in 4.
uint64_t offsetSize(const dwarfUnit& unit) { return unit.dwarf64 ? 8 : 4; }

// Entry index of a table that starts at base, entries of width bytes.
std::optional<uint64_t> indexedEntry(std::string_view section, uint64_t base, uint64_t index,
                                     uint64_t width) {
  // Keeps index * width within the section size, so the multiplication below cannot overflow; a
  // table lying past the end still fails the reader and gives no value.
  if (index > (section.size() / width)) return std::nullopt;
  byteReader reader(section);
  reader.seek(base);
  reader.skip(index * width);
  const uint64_t value = reader.fixed(width);
  if (!reader.ok()) return std::nullopt;
  return value;
}

std::optional<uint64_t> indexedAddress(const dwarfSections& sections, const dwarfUnit& unit,
                                       uint64_t index) {
  // Entries of .debug_addr are addresses of the unit's address size, counted from the unit's
  // addr_base.
  return indexedEntry(sections.addr, unit.addr_base, index, unit.addr_size);
}

// Walks a DWARF 5 range list at offset in .debug_rnglists and reports each [start, end) to visit.
// Base-address entries change the base only for the offset pairs that follow them, and the walk
// stops at end-of-list, at an unknown entry kind, when the reader fails, or after kMaxRangeEntries
// entries.
void forEachRangeListEntry(const dwarfSections& sections, const dwarfUnit& unit, uint64_t offset,
                           const std::function<void(uint64_t, uint64_t)>& visit) {
  byteReader reader(sections.rnglists);
  reader.seek(offset);
  // Offset pairs before any base-address entry count from the unit root's low_pc.
  uint64_t base = unit.base_address;
  for (int i = 0; i < kMaxRangeEntries && reader.ok(); ++i) {
    const uint8_t kind = reader.u8();
    switch (kind) {
      case kRleEndOfList:
        return;
      case kRleBaseAddressx:
        // An index that cannot be resolved leaves the previous base in place.
        if (auto address = indexedAddress(sections, unit, reader.uleb())) base = *address;
        break;
      case kRleStartxEndx: {
        auto start = indexedAddress(sections, unit, reader.uleb());
        auto end = indexedAddress(sections, unit, reader.uleb());
        // A pair is skipped when either index fails, but the walk goes on to the next entry.
        if (start && end && reader.ok()) visit(*start, *end);
        break;
      }
      case kRleStartxLength: {
        auto start = indexedAddress(sections, unit, reader.uleb());
        const uint64_t length = reader.uleb();
        if (start && reader.ok()) visit(*start, *start + length);
        break;
      }
      case kRleOffsetPair: {
        const uint64_t start = reader.uleb();
        const uint64_t end = reader.uleb();
        // Relative to the current base: with base 0x1000 and the pair 0x10, 0x40, visit gets
        // [0x1010, 0x1040).
        if (reader.ok()) visit(base + start, base + end);
        break;
      }
      case kRleBaseAddress:
        base = reader.fixed(unit.addr_size);
        break;
      case kRleStartEnd: {
        const uint64_t start = reader.fixed(unit.addr_size);
        const uint64_t end = reader.fixed(unit.addr_size);
        if (reader.ok()) visit(start, end);
        break;
      }
      case kRleStartLength: {
        const uint64_t start = reader.fixed(unit.addr_size);
        const uint64_t length = reader.uleb();
        if (reader.ok()) visit(start, start + length);
        break;
      }
      default:
        return;
    }
  }
}

// DWARF 2 to 4: pairs of addresses in .debug_ranges.
void forEachRangesEntry(const dwarfSections& sections, const dwarfUnit& unit, uint64_t offset,
                        const std::function<void(uint64_t, uint64_t)>& visit) {
  // Each entry is a start and an end of the unit's address size. A pair of zeros ends the list,
  // and a start of all ones makes the end value the new base for the pairs that follow.
  byteReader reader(sections.ranges);
  reader.seek(offset);
  // The base-selection marker is all ones at the unit's address width, so 4-byte units compare
  // against 0xffffffff and not against the 64-bit value.
  const uint64_t all_ones = unit.addr_size == 4 ? 0xffffffffu : ~uint64_t{0};
  uint64_t base = unit.base_address;
  for (int i = 0; i < kMaxRangeEntries && reader.ok(); ++i) {
    const uint64_t start = reader.fixed(unit.addr_size);
    const uint64_t end = reader.fixed(unit.addr_size);
    if (!reader.ok() || (start == 0 && end == 0)) return;
    if (start == all_ones) {
      base = end;
    } else {
      // Pairs are relative to the base: with base 0x400000, the pair 0x20, 0x80 gives [0x400020,
      // 0x400080).
      visit(base + start, base + end);
    }
  }
}

}  // namespace

// Reads exactly as many bytes as the form occupies, so the next attribute starts at the right
// place. Integers, offsets and indexes go into number; only DW_FORM_string keeps text.
formValue readForm(byteReader& reader, const dwarfUnit& unit, uint64_t form,
                   int64_t implicit_const) {
  formValue value;
  value.form = form;
  switch (form) {
    case dw::kFormAddr:
      value.number = reader.fixed(unit.addr_size);
      break;
    case dw::kFormData1:
    case dw::kFormRef1:
    case dw::kFormFlag:
    case dw::kFormStrx1:
    case dw::kFormAddrx1:
      value.number = reader.u8();
      break;
    case dw::kFormData2:
    case dw::kFormRef2:
    case dw::kFormStrx2:
    case dw::kFormAddrx2:
      value.number = reader.u16();
      break;
    case dw::kFormStrx3:
    case dw::kFormAddrx3:
      value.number = reader.u24();
      break;
    case dw::kFormData4:
    case dw::kFormRef4:
    case dw::kFormRefSup4:
    case dw::kFormStrx4:
    case dw::kFormAddrx4:
      value.number = reader.u32();
      break;
    case dw::kFormData8:
    case dw::kFormRef8:
    case dw::kFormRefSig8:
    case dw::kFormRefSup8:
      value.number = reader.u64();
      break;
    case dw::kFormData16:
      // The 16-byte constant is skipped and its value is not kept; number stays 0.
      reader.skip(16);
      break;
    case dw::kFormSdata:
      value.number = static_cast<uint64_t>(reader.sleb());
      break;
    case dw::kFormUdata:
    case dw::kFormRefUdata:
    case dw::kFormStrx:
    case dw::kFormAddrx:
    case dw::kFormLoclistx:
    case dw::kFormRnglistx:
    case dw::kFormGnuAddrIndex:
    case dw::kFormGnuStrIndex:
      value.number = reader.uleb();
      break;
    case dw::kFormString:
      value.inline_text = reader.cstr();
      break;
    case dw::kFormStrp:
    case dw::kFormLineStrp:
    case dw::kFormSecOffset:
    case dw::kFormStrpSup:
    case dw::kFormGnuRefAlt:
    case dw::kFormGnuStrpAlt:
      // Offsets into other sections are 4 bytes wide in 32-bit DWARF and 8 bytes wide in 64-bit
      // DWARF.
      value.number = reader.fixed(offsetSize(unit));
      break;
    case dw::kFormRefAddr:
      // In DWARF 2 a reference into .debug_info was address-sized; from version 3 on it is
      // offset-sized.
      value.number = reader.fixed(unit.version <= 2 ? unit.addr_size : offsetSize(unit));
      break;
    case dw::kFormBlock1:
      value.number = reader.u8();
      // For blocks, number holds the length and the contents are skipped: block1 with length 3
      // consumes 1 + 3 bytes.
      reader.skip(value.number);
      break;
    case dw::kFormBlock2:
      value.number = reader.u16();
      reader.skip(value.number);
      break;
    case dw::kFormBlock4:
      value.number = reader.u32();
      reader.skip(value.number);
      break;
    case dw::kFormBlock:
    case dw::kFormExprloc:
      value.number = reader.uleb();
      reader.skip(value.number);
      break;
    case dw::kFormFlagPresent:
      value.number = 1;
      break;
    case dw::kFormImplicitConst:
      // The constant lives in the abbreviation and not in the entry, so nothing is read.
      value.number = static_cast<uint64_t>(implicit_const);
      break;
    case dw::kFormIndirect: {
      const uint64_t actual = reader.uleb();
      // An indirect form naming itself would recurse without end.
      if (actual == dw::kFormIndirect || actual == dw::kFormImplicitConst) {
        reader.fail();
        break;
      }
      // The entry names its actual form in a ULEB first. Implicit_const is refused because it
      // carries no value in the entry, and indirect is refused because it could nest without end.
      return readForm(reader, unit, actual, 0);
    }
    default:
      // An unknown form has an unknown size, so the rest of the entry cannot be read; failing the
      // reader stops the caller.
      reader.fail();
      break;
  }
  return value;
}

std::string_view textOf(const dwarfSections& sections, const dwarfUnit& unit,
                        const formValue& value) {
  switch (value.form) {
    case dw::kFormString:
      return value.inline_text;
    case dw::kFormStrp:
      return textAt(sections.str, value.number);
    case dw::kFormLineStrp:
      return textAt(sections.line_str, value.number);
    case dw::kFormStrx:
    case dw::kFormStrx1:
    case dw::kFormStrx2:
    case dw::kFormStrx3:
    case dw::kFormStrx4:
    case dw::kFormGnuStrIndex: {
      auto offset =
          indexedEntry(sections.str_offsets, unit.str_offsets_base, value.number, offsetSize(unit));
      return offset ? textAt(sections.str, *offset) : std::string_view();
    }
    default:
      return {};
  }
}

std::optional<uint64_t> addressOf(const dwarfSections& sections, const dwarfUnit& unit,
                                  const formValue& value) {
  switch (value.form) {
    case dw::kFormAddr:
      return value.number;
    case dw::kFormAddrx:
    case dw::kFormAddrx1:
    case dw::kFormAddrx2:
    case dw::kFormAddrx3:
    case dw::kFormAddrx4:
    case dw::kFormGnuAddrIndex:
      return indexedAddress(sections, unit, value.number);
    default:
      return std::nullopt;
  }
}

std::optional<size_t> referenceOf(const dwarfUnit& unit, const formValue& value) {
  switch (value.form) {
    case dw::kFormRef1:
    case dw::kFormRef2:
    case dw::kFormRef4:
    case dw::kFormRef8:
    case dw::kFormRefUdata:
      // Unit-relative references must fall inside the unit's length; the result is made absolute
      // by adding the unit header's offset.
      if (value.number >= unit.end - unit.offset) return std::nullopt;
      return unit.offset + value.number;
    case dw::kFormRefAddr:
      // DW_FORM_ref_addr already holds an offset from the start of .debug_info and may point into
      // another unit.
      return value.number;
    default:
      return std::nullopt;
  }
}

void forEachRange(const dwarfSections& sections, const dwarfUnit& unit, const formValue& ranges,
                  const std::function<void(uint64_t, uint64_t)>& visit) {
  // Under DWARF 5, rnglistx indexes the offset array found at rnglists_base. For example, index 2
  // with 4-byte offsets reads the offset at rnglists_base + 8 and adds it to rnglists_base.
  if (ranges.form == dw::kFormRnglistx) {
    // An index into the offsets that follow the unit's range-list header;
    // the offsets count from that same base.
    auto relative =
        indexedEntry(sections.rnglists, unit.rnglists_base, ranges.number, offsetSize(unit));
    if (relative) forEachRangeListEntry(sections, unit, unit.rnglists_base + *relative, visit);
    return;
  }
  // Any other form holds a direct section offset, and the unit's version decides which section and
  // which encoding apply.
  if (unit.version >= 5) {
    forEachRangeListEntry(sections, unit, ranges.number, visit);
  } else {
    forEachRangesEntry(sections, unit, ranges.number, visit);
  }
}

// Parses the unit header at offset in .debug_info. next_offset is set before any check, so a
// caller can skip a unit it cannot use and go on to the next one.
std::optional<dwarfUnit> readUnitHeader(const dwarfSections& sections, size_t offset,
                                        size_t& next_offset) {
  byteReader reader(sections.info);
  reader.seek(offset);
  dwarfUnit unit;
  unit.offset = offset;
  // unitEnd reads the initial length, sets dwarf64 and gives the offset just past the unit.
  unit.end = reader.unitEnd(unit.dwarf64);
  // If the length cannot be read, the whole section is treated as used up, and a scan stops here.
  next_offset = reader.ok() ? unit.end : sections.info.size();
  unit.version = reader.u16();
  if (!reader.ok() || unit.version < 2 || unit.version > 5) return std::nullopt;
  // DWARF 5 puts the unit type and address size before the abbreviation offset; versions 2 to 4
  // put the abbreviation offset first.
  if (unit.version >= 5) {
    const uint8_t type = reader.u8();
    unit.addr_size = reader.u8();
    unit.abbrev_offset = reader.fixed(offsetSize(unit));
    // Type, skeleton and split units are rejected here; they are not parsed like compile units.
    if (type != kUnitCompile && type != kUnitPartial) return std::nullopt;
  } else {
    unit.abbrev_offset = reader.fixed(offsetSize(unit));
    unit.addr_size = reader.u8();
  }
  if (!reader.ok() || (unit.addr_size != 4 && unit.addr_size != 8) || reader.offset() > unit.end) {
    return std::nullopt;
  }
  // The root entry follows the header. For a 32-bit version 4 unit that is 4 + 2 + 4 + 1 = 11
  // bytes in, and for version 5 it is 4 + 2 + 1 + 1 + 4 = 12 bytes.
  unit.die_offset = reader.offset();
  return unit;
}

}  // namespace exception
