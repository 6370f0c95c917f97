/*
 * Decodes one compilation unit's DWARF line-number program without storing its rows. Decode parses
 * the header and the directory and file tables: version 5 entries are described by form lists,
 * older ones are NUL-terminated lists. It then runs the program once to record each sequence's
 * address range and start offset, sorted by low address. Find binary-searches those sequences and
 * replays only the covering one through the same run loop; File builds a path from a file entry.
 * The table keeps views into the section bytes and the unit's compilation directory, so those must
 * outlive it.
 */
#include "common/exception/stacktrace_lines.h"

#include <algorithm>

namespace exception {
namespace {

// Content types of DWARF 5 directory and file entries.
constexpr uint64_t kLnctPath = 1;
constexpr uint64_t kLnctDirectoryIndex = 2;

// Standard and extended opcodes.
enum : uint8_t {
  kLnsCopy = 1,
  kLnsAdvancePc = 2,
  kLnsAdvanceLine = 3,
  kLnsSetFile = 4,
  kLnsConstAddPc = 8,
  kLnsFixedAdvancePc = 9,
  kLneEndSequence = 1,
  kLneSetAddress = 2,
  kLneDefineFile = 3,
};

// One pair of a version 5 entry format list: which field an entry holds (content) and how it is
// encoded (form).
struct entryFormat {
  uint64_t content;
  uint64_t form;
};

// A count byte, then that many content/form pairs; a zero count gives an empty list, which makes
// the entry loops read nothing.
std::vector<entryFormat> readEntryFormats(byteReader& reader) {
  std::vector<entryFormat> formats(reader.u8());
  for (entryFormat& format : formats) {
    format.content = reader.uleb();
    format.form = reader.uleb();
  }
  return formats;
}

}  // namespace

lineTable lineTable::Decode(const dwarfSections& sections, const dwarfUnit& unit, uint64_t offset) {
  lineTable table;
  table.comp_dir_ = unit.comp_dir;
  byteReader reader(sections.line);
  reader.seek(offset);
  dwarfUnit forms = unit;  // the header's own offset size and address size
  const size_t end = reader.unitEnd(forms.dwarf64);
  const uint16_t version = reader.u16();
  // A truncated header or an unsupported version leaves an empty table, so Find returns false for
  // every address.
  if (!reader.ok() || version < 2 || version > 5) return table;
  if (version >= 5) {
    forms.addr_size = reader.u8();
    reader.u8();  // segment selector size
  }
  const uint64_t header_length = reader.fixed(forms.dwarf64 ? 8 : 4);
  // header_length counts from just after its own field: e.g. a reader at offset 10 and a
  // header_length of 30 put the first opcode at 40.
  const size_t first_opcode = reader.offset() + header_length;
  program& code = table.program_;
  code.section = sections.line;
  code.end = end;
  code.min_instruction_length = reader.u8();
  if (version >= 4) reader.u8();  // operations per instruction: one on our targets
  reader.u8();                    // default is_stmt
  code.line_base = static_cast<int8_t>(reader.u8());
  code.line_range = reader.u8();
  code.opcode_base = reader.u8();
  // One argument count for each standard opcode from 1 to opcode_base - 1: e.g. opcode_base 13
  // gives 12 counts.
  code.argument_counts.resize(code.opcode_base > 0 ? code.opcode_base - 1 : 0);
  for (uint8_t& count : code.argument_counts) count = reader.u8();
  // A zero line_range would divide by zero in run's special opcodes, and a first opcode past end
  // means the header overruns its unit.
  if (!reader.ok() || code.line_range == 0 || code.opcode_base == 0 || first_opcode > end) {
    return table;
  }

  std::vector<std::string_view> dirs;
  // An out-of-range directory index yields an empty directory, so File falls back to the name
  // alone or the compilation directory.
  const auto dirAt = [&dirs](uint64_t index) {
    return index < dirs.size() ? dirs[index] : std::string_view();
  };
  if (version >= 5) {
    const std::vector<entryFormat> dir_formats = readEntryFormats(reader);
    const uint64_t dir_count = reader.uleb();
    // With no formats an entry consumes no bytes, so the loop stops rather than spinning through a
    // corrupt count.
    for (uint64_t i = 0; i < dir_count && reader.ok() && !dir_formats.empty(); ++i) {
      std::string_view dir;
      for (const entryFormat& format : dir_formats) {
        // Every field is read, including ones not kept, so the reader stays aligned on the next
        // entry.
        const formValue value = readForm(reader, forms, format.form, 0);
        if (format.content == kLnctPath) dir = textOf(sections, forms, value);
      }
      dirs.push_back(dir);
    }
    const std::vector<entryFormat> file_formats = readEntryFormats(reader);
    const uint64_t file_count = reader.uleb();
    for (uint64_t i = 0; i < file_count && reader.ok() && !file_formats.empty(); ++i) {
      fileEntry file;
      for (const entryFormat& format : file_formats) {
        const formValue value = readForm(reader, forms, format.form, 0);
        if (format.content == kLnctPath) file.name = textOf(sections, forms, value);
        if (format.content == kLnctDirectoryIndex) file.dir = dirAt(value.number);
      }
      table.files_.push_back(file);
    }
  } else {
    // Directory 0 is the compilation directory; files count from 1.
    dirs.push_back(unit.comp_dir);
    for (std::string_view dir = reader.cstr(); reader.ok() && !dir.empty(); dir = reader.cstr()) {
      dirs.push_back(dir);
    }
    // An empty entry 0 lets file numbers from 1 index files_ directly.
    table.files_.emplace_back();
    for (std::string_view name = reader.cstr(); reader.ok() && !name.empty();
         name = reader.cstr()) {
      const uint64_t dir = reader.uleb();
      reader.uleb();  // modification time
      reader.uleb();  // length
      table.files_.push_back(fileEntry{dirAt(dir), name});
    }
  }

  // One pass to note the sequences.
  size_t sequence_start = first_opcode;
  bool in_sequence = false;
  uint64_t low = 0;
  // Only this pass collects files defined by the program. A sequence starts at its first row's
  // address, and its end row's next offset starts the following one. Sequences with no extent (low
  // not below the end address) are dropped.
  table.run(first_opcode, &table.files_,
            [&](uint64_t address, uint64_t, int64_t, bool end_of_sequence, size_t next) {
              if (!in_sequence) {
                in_sequence = true;
                low = address;
              }
              if (end_of_sequence) {
                if (low < address)
                  table.sequences_.push_back(sequence{low, address, sequence_start});
                in_sequence = false;
                sequence_start = next;
              }
              return true;
            });
  // Find's upper_bound relies on this order.
  std::sort(table.sequences_.begin(), table.sequences_.end(),
            [](const sequence& a, const sequence& b) { return a.low < b.low; });
  return table;
}

template <typename Row>
void lineTable::run(size_t start, std::vector<fileEntry>* defined_files, Row&& row) const {
  const program& code = program_;
  // Limiting the view to the unit's end stops the loop there even when no end-of-sequence opcode
  // is found.
  byteReader reader(code.section.substr(0, code.end));
  reader.seek(start);
  uint64_t address = 0;
  uint64_t file = 1;
  int64_t line = 1;
  while (reader.ok() && !reader.atEnd()) {
    const uint8_t opcode = reader.u8();
    // Special opcode: e.g. opcode_base 13, line_base -5, line_range 14 and opcode 75 give adjusted
    // 62, so address advances 4 instructions and line moves by -5 + 6 = +1.
    if (opcode >= code.opcode_base) {
      const int adjusted = opcode - code.opcode_base;
      address += static_cast<uint64_t>(adjusted / code.line_range) * code.min_instruction_length;
      line += code.line_base + adjusted % code.line_range;
      if (!row(address, file, line, false, reader.offset())) return;
      continue;
    }
    if (opcode == 0) {
      const uint64_t length = reader.uleb();
      // next comes from the declared length, so unknown extended opcodes are skipped whole.
      const size_t next = reader.offset() + length;
      if (length == 0 || !reader.ok()) continue;
      switch (reader.u8()) {
        case kLneEndSequence:
          if (next > code.end) return;
          if (!row(address, file, line, true, next)) return;
          address = 0;
          file = 1;
          line = 1;
          break;
        case kLneSetAddress:
          // The operand width is the length less the sub-opcode byte; a width over 8 fails the
          // reader and ends the run.
          address = reader.fixed(length - 1);
          break;
        case kLneDefineFile: {
          const std::string_view name = reader.cstr();
          // Its directory index is not kept: the compilation directory
          // stands in (no current compiler writes this opcode).
          reader.uleb();
          if (defined_files != nullptr) defined_files->push_back(fileEntry{comp_dir_, name});
          break;
        }
        default:
          break;
      }
      if (next > code.end) return;
      reader.seek(next);
      continue;
    }
    switch (opcode) {
      case kLnsCopy:
        if (!row(address, file, line, false, reader.offset())) return;
        break;
      case kLnsAdvancePc:
        address += reader.uleb() * code.min_instruction_length;
        break;
      case kLnsAdvanceLine:
        line += reader.sleb();
        break;
      case kLnsSetFile:
        file = reader.uleb();
        break;
      case kLnsConstAddPc:
        // The address advance of special opcode 255: e.g. base 13 and range 14 give 242 / 14 = 17
        // instructions.
        address += static_cast<uint64_t>((255 - code.opcode_base) / code.line_range) *
                   code.min_instruction_length;
        break;
      case kLnsFixedAdvancePc:
        // Its operand is a plain 16-bit delta, not scaled by the minimum instruction length.
        address += reader.u16();
        break;
      default:
        // Any other standard opcode: skip its arguments, as many as the
        // header says it takes.
        for (uint8_t i = 0; i < code.argument_counts[opcode - 1]; ++i) reader.uleb();
        break;
    }
  }
}

bool lineTable::Find(uint64_t addr, std::string& file, int& line) const {
  auto after = std::upper_bound(sequences_.begin(), sequences_.end(), addr,
                                [](uint64_t a, const sequence& s) { return a < s.low; });
  // upper_bound finds the first sequence starting after addr, so only the one before it can cover
  // addr, and only below its high end.
  if (after == sequences_.begin() || addr >= (after - 1)->high) return false;
  // The last row at or before addr. Rows at one address (several views of
  // one instruction) resolve to the last of them.
  bool found = false;
  uint64_t found_file = 0;
  int64_t found_line = 0;
  run((after - 1)->start, nullptr,
      [&](uint64_t address, uint64_t row_file, int64_t row_line, bool end_of_sequence, size_t) {
        // Stopping at the first row past addr leaves the found_ values holding the last row at or
        // before it.
        if (address > addr || end_of_sequence) return false;
        found = true;
        found_file = row_file;
        found_line = row_line;
        return true;
      });
  if (!found) return false;
  file = File(found_file);
  line = static_cast<int>(found_line);
  return true;
}

std::string lineTable::File(uint64_t index) const {
  if (index >= files_.size()) return {};
  const fileEntry& entry = files_[index];
  if (!entry.name.empty() && entry.name.front() == '/') return std::string(entry.name);
  std::string path;
  // A relative directory is joined to the compilation directory: e.g. comp_dir "/src", dir "lib"
  // and name "a.cc" give "/src/lib/a.cc"; an empty dir gives just "a.cc".
  if (!entry.dir.empty() && entry.dir.front() != '/' && !comp_dir_.empty()) {
    path = comp_dir_;
    path += '/';
  }
  path += entry.dir;
  if (!path.empty() && path.back() != '/') path += '/';
  path += entry.name;
  return path;
}

}  // namespace exception
