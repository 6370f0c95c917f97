// RequestTarget: the target of a request line, split into its parts, with the
// path percent-decoded for routing.
//
// Two forms are accepted: the origin form ("/path?query") and the absolute
// form ("http://host:port/path?query"). The target is validated: control
// bytes, a fragment ("#") and malformed percent escapes are refused.
//
// Thread-safe: pure functions and a plain record.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "common/exception/error.h"

namespace http {

struct RequestTarget {
  std::string scheme;                    // empty for the origin form
  std::string authority;                 // the absolute form's host[:port]; empty otherwise
  std::string raw_path;                  // the path as sent
  std::string path;                      // raw_path percent-decoded: what routes match against
  std::optional<std::string> raw_query;  // the text after "?", when there is a "?"

  // The target as written back: scheme and authority for the absolute form,
  // the path escaped where needed (escapes already present are kept), then
  // "?" and the query when the target had a "?".
  std::string String() const;
};

std::expected<RequestTarget, exception::Error> ParseRequestTarget(std::string_view target);

// Percent-decodes text; an incomplete or non-hex escape is an error that
// names it.
std::expected<std::string, exception::Error> PercentDecode(std::string_view text);

// Percent-escapes the bytes of raw_path that may not appear in a path, keeping
// valid escapes already present. REQUIRES: every "%" in raw_path starts a
// valid escape (as after ParseRequestTarget).
std::string EscapePath(std::string_view raw_path);

}  // namespace http
