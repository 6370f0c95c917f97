// lineTable: the line-number program of one compilation unit (DWARF 2 to 5):
// the source file and line of a code address, and the unit's file names,
// which the call sites of inlined functions refer to.
//
// Decode reads the program once to note where each sequence (a run of
// contiguous code) starts and which addresses it covers; Find then replays
// only the sequence that holds the address. No table of rows is kept, so a
// lookup allocates almost nothing, however large the unit.
//
// File names are full paths as recorded at build time: a relative name is
// joined to its directory, a relative directory to the unit's compilation
// directory. A corrupt program yields the sequences read before the fault.
//
// Thread-safe after Decode: lookups only read.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/exception/stacktrace_dwarf_forms.h"

namespace exception {

class lineTable {
 public:
  // Decodes the program at offset in .debug_line for unit.
  static lineTable Decode(const dwarfSections& sections, const dwarfUnit& unit, uint64_t offset);

  // The file and line of the code at addr; false when no sequence covers it.
  bool Find(uint64_t addr, std::string& file, int& line) const;

  // A file by the number the unit uses for it (DW_AT_call_file and the
  // program's own file register); empty when there is no such file.
  std::string File(uint64_t index) const;

 private:
  struct fileEntry {
    std::string_view dir;
    std::string_view name;
  };
  struct sequence {
    uint64_t low, high;  // the addresses it covers, [low, high)
    size_t start;        // offset of its first opcode in the section
  };
  struct program {
    std::string_view section;
    size_t end = 0;
    uint8_t min_instruction_length = 1;
    int line_base = 0;
    uint8_t line_range = 1;
    uint8_t opcode_base = 1;
    std::vector<uint8_t> argument_counts;  // of the standard opcodes
  };

  // Runs the program from offset start, calling row(address, file, line,
  // end_of_sequence, next) for every row, next being the offset of the
  // opcode after it; row returns false to stop. Files the program defines
  // itself (DWARF 4 and older) are added to defined_files when given.
  template <typename Row>
  void run(size_t start, std::vector<fileEntry>* defined_files, Row&& row) const;

  std::string_view comp_dir_;
  program program_;
  std::vector<fileEntry> files_;
  std::vector<sequence> sequences_;  // by low address
};

}  // namespace exception
