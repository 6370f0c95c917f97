// The pieces of DWARF (versions 2 to 5) that every part of the symbol lookup
// shares: the debug sections of one file, the header of a compilation unit,
// and attribute values in their encoded forms (how many bytes they take, and
// what text, address or range list they stand for).
//
// Everything reads bytes of a file through byteReader: a corrupt value gives
// empty text, no address or no ranges, never a read outside the section.
//
// Thread-safe: plain values and functions over immutable bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "common/exception/stacktrace_reader.h"

namespace exception {

// The sections the lookup reads; absent ones are empty.
struct dwarfSections {
  std::string_view info, abbrev, aranges, line, line_str, str, str_offsets, addr, rnglists, ranges;
};

// The DWARF numbers the lookup uses.
namespace dw {
enum : uint64_t {
  // Tags.
  kTagClassType = 0x02,
  kTagEnumerationType = 0x04,
  kTagLexicalBlock = 0x0b,
  kTagCompileUnit = 0x11,
  kTagStructureType = 0x13,
  kTagUnionType = 0x17,
  kTagInlinedSubroutine = 0x1d,
  kTagSubprogram = 0x2e,
  kTagNamespace = 0x39,
  kTagPartialUnit = 0x3c,
  // Attributes.
  kAtSibling = 0x01,
  kAtName = 0x03,
  kAtStmtList = 0x10,
  kAtLowPc = 0x11,
  kAtHighPc = 0x12,
  kAtCompDir = 0x1b,
  kAtAbstractOrigin = 0x31,
  kAtSpecification = 0x47,
  kAtRanges = 0x55,
  kAtCallFile = 0x58,
  kAtCallLine = 0x59,
  kAtLinkageName = 0x6e,
  kAtStrOffsetsBase = 0x72,
  kAtAddrBase = 0x73,
  kAtRnglistsBase = 0x74,
  kAtMipsLinkageName = 0x2007,
  // Forms.
  kFormAddr = 0x01,
  kFormBlock2 = 0x03,
  kFormBlock4 = 0x04,
  kFormData2 = 0x05,
  kFormData4 = 0x06,
  kFormData8 = 0x07,
  kFormString = 0x08,
  kFormBlock = 0x09,
  kFormBlock1 = 0x0a,
  kFormData1 = 0x0b,
  kFormFlag = 0x0c,
  kFormSdata = 0x0d,
  kFormStrp = 0x0e,
  kFormUdata = 0x0f,
  kFormRefAddr = 0x10,
  kFormRef1 = 0x11,
  kFormRef2 = 0x12,
  kFormRef4 = 0x13,
  kFormRef8 = 0x14,
  kFormRefUdata = 0x15,
  kFormIndirect = 0x16,
  kFormSecOffset = 0x17,
  kFormExprloc = 0x18,
  kFormFlagPresent = 0x19,
  kFormStrx = 0x1a,
  kFormAddrx = 0x1b,
  kFormRefSup4 = 0x1c,
  kFormStrpSup = 0x1d,
  kFormData16 = 0x1e,
  kFormLineStrp = 0x1f,
  kFormRefSig8 = 0x20,
  kFormImplicitConst = 0x21,
  kFormLoclistx = 0x22,
  kFormRnglistx = 0x23,
  kFormRefSup8 = 0x24,
  kFormStrx1 = 0x25,
  kFormStrx2 = 0x26,
  kFormStrx3 = 0x27,
  kFormStrx4 = 0x28,
  kFormAddrx1 = 0x29,
  kFormAddrx2 = 0x2a,
  kFormAddrx3 = 0x2b,
  kFormAddrx4 = 0x2c,
  kFormGnuAddrIndex = 0x1f01,
  kFormGnuStrIndex = 0x1f02,
  kFormGnuRefAlt = 0x1f20,
  kFormGnuStrpAlt = 0x1f21,
};
}  // namespace dw

// A compilation unit: its header, and the bases its root entry sets for
// indexed strings, addresses and range lists.
struct dwarfUnit {
  size_t offset = 0;      // of the unit header in .debug_info
  size_t die_offset = 0;  // of the root entry
  size_t end = 0;         // one past the unit
  uint16_t version = 0;
  uint8_t addr_size = 8;
  bool dwarf64 = false;
  uint64_t abbrev_offset = 0;
  uint64_t base_address = 0;  // the root's low_pc: base of its range lists
  uint64_t str_offsets_base = 0;
  uint64_t addr_base = 0;
  uint64_t rnglists_base = 0;
  std::optional<uint64_t> stmt_list;  // its line program in .debug_line
  std::string_view comp_dir;
};

// An attribute value as encoded: the form, its number (constant, offset,
// address, index or block length) and, for DW_FORM_string, the text.
struct formValue {
  uint64_t form = 0;
  uint64_t number = 0;
  std::string_view inline_text;
};

// Reads one value of form at the reader's position (DW_FORM_indirect
// resolved). A form the reader does not know fails the reader.
formValue readForm(byteReader& reader, const dwarfUnit& unit, uint64_t form,
                   int64_t implicit_const);

// The text a string form stands for; empty for other forms.
std::string_view textOf(const dwarfSections& sections, const dwarfUnit& unit,
                        const formValue& value);

// The address an address form stands for.
std::optional<uint64_t> addressOf(const dwarfSections& sections, const dwarfUnit& unit,
                                  const formValue& value);

// The absolute .debug_info offset a reference form points to.
std::optional<size_t> referenceOf(const dwarfUnit& unit, const formValue& value);

// Calls visit(low, high) for each address range [low, high) of a DW_AT_ranges
// value.
void forEachRange(const dwarfSections& sections, const dwarfUnit& unit, const formValue& ranges,
                  const std::function<void(uint64_t, uint64_t)>& visit);

// Reads a unit header at offset in .debug_info; empty when it is no
// compilation or partial unit this reader understands (type and split units
// are not).
std::optional<dwarfUnit> readUnitHeader(const dwarfSections& sections, size_t offset,
                                        size_t& next_offset);

}  // namespace exception
