// Facts about the process, computed once, and lexical path helpers.
//
// ProcessName and InvocationPath are computed on first use and kept; the
// first use happens on the start-up thread before any other thread exists.
// Hostname keeps the name only once it could be read.
#pragma once

#include <string>
#include <string_view>

namespace util {

// The last element of the process's first argument ("worker" for
// /usr/local/bin/worker; a trailing "/" is ignored).
const std::string& ProcessName();

// The directory part of the process's first argument, cleaned; "." when it
// has no directory part.
const std::string& InvocationPath();

// The host name the system reports, kept once read; default_name when it
// cannot be read (and then nothing is kept, so the next call asks again).
std::string Hostname(std::string_view default_name);

// Lexical path cleaning, no file-system access: repeated separators become
// one, "." elements are dropped, ".." removes the element before it (at the
// root it is dropped), a trailing separator is removed, and an empty result
// becomes ".".
std::string CleanPath(std::string_view path);

// Everything before the last "/" of path, cleaned; "." when there is none.
std::string DirName(std::string_view path);

// The text after the last "/" (trailing "/" ignored); "/" for a path of only
// separators and "." for an empty one.
std::string BaseName(std::string_view path);

// For tests: what the process facts are computed from (argument 0).
void SetProgramPathForTesting(std::string_view program_path);

}  // namespace util
