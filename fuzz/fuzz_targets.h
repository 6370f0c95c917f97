// The entry functions of the fuzz targets. The libFuzzer executables call
// them for every generated input, and the corpus replay test calls them for
// every saved input, so both check the same invariants.
//
// Each returns an empty text when every invariant held for the input, else a
// description of what broke. Inputs are arbitrary bytes.
//
// Thread-safety: one call at a time (the HTTP target shares its route list).
#pragma once

#include <string>
#include <string_view>

namespace fuzz {

// Reads one request from data (in one piece and a byte at a time), reads its
// body to the end and writes a reply built from it.
std::string HttpRequestOneInput(std::string_view data);

// Compiles the first line of data as a path template and matches the other
// lines against it as decoded paths.
std::string RouterOneInput(std::string_view data);

}  // namespace fuzz
