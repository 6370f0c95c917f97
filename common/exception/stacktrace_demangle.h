// Function names for stack frames: mangled C++ names made readable.
//
// Thread-safe: pure functions.
#pragma once

#include <string>
#include <string_view>

namespace exception {

// The demangled form of a C++ ABI name ("_Z..."), in full: namespaces,
// template arguments and parameters. Other names (C functions, "main") and
// names the demangler refuses are returned unchanged, and so is the
// optimiser's clone suffix (" [clone .isra.0]", ".cold") dropped: a clone is
// reported as the source function it came from.
std::string DemangledName(std::string_view name);

}  // namespace exception
