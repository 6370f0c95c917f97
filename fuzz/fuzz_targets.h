// The entry functions of the fuzz targets. The libFuzzer executables call
// them for every generated input, and the corpus replay test calls them for
// every saved input, so both check the same invariants.
//
// Each returns an empty text when every invariant held for the input, else a
// description of what broke. Inputs are arbitrary bytes.
//
// Thread-safety: one call at a time (the HTTP target shares its route list,
// the environment-reference target sets variables, the request-cycle target
// works in a directory it makes and enters on its first call).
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

// Reads data as a task input (base64 or plain JSON); its paths must not
// depend on the encoding and must agree with a strict JSON reader.
std::string TaskInputOneInput(std::string_view data);

// Decodes data as a configuration file over a filled record; a second pass
// changes nothing and the record written back as a file reads back whole.
std::string ConfigOneInput(std::string_view data);

// Parses data as a duration: the other sign negates it, and its pairs read
// alone add up to it.
std::string DurationOneInput(std::string_view data);

// Sets the variables named by the "NAME=VALUE" lines of data and expands the
// first reference in its last line, compared with a direct reading of the
// pattern.
std::string EnvReferenceOneInput(std::string_view data);

// Writes data as a JSON string literal and inside a document; both must read
// back with a strict JSON reader, stray bytes as U+FFFD.
std::string JsonWriterOneInput(std::string_view data);

// Decodes data as a build metadata document over a filled record; a second
// pass changes nothing and the record written back reads back whole.
std::string MetadataOneInput(std::string_view data);

// Runs one whole request cycle with data as standard input and checks the
// reply bytes against what the request asks for.
std::string RequestCycleOneInput(std::string_view data);

}  // namespace fuzz
