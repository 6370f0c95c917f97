/*
 * Reads header fields up to the block's empty line. ReadHeaderBlock fetches each line with
 * BufferedReader::ReadLine, capped by the remaining byte budget. It hands every non-empty line to
 * parseFieldLine, which checks the name and value and appends the value under CanonicalHeaderKey
 * of the name. The budget is passed by reference, so the caller sees what is left.
 */
#include "common/plugin/protocol/http/header_block.h"

#include "common/runtime/util/ascii.h"

namespace http {
namespace {

using util::AsciiIsBlank;

// field-value bytes: visible ASCII, spaces, tabs and obs-text.
bool isValueChar(char c) {
  const auto b = static_cast<unsigned char>(c);
  // Bytes 0x80 and above pass, so obs-text is kept as it came.
  return c == '\t' || (b >= 0x20 && b != 0x7f);
}

exception::Error parseFieldLine(std::string_view line, protocol::Headers& out) {
  // line is never empty here, because ReadHeaderBlock returns at the empty line first. A leading
  // blank marks a folded continuation line, which is refused.
  if (AsciiIsBlank(line.front())) {
    return exception::Errorf("malformed MIME header: folded line %q", line);
  }
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) {
    return exception::Errorf("malformed MIME header line: %q", line);
  }
  const std::string_view name = line.substr(0, colon);
  if (!name.empty() && AsciiIsBlank(name.back())) {
    return exception::Errorf("malformed MIME header: whitespace before colon in %q", line);
  }
  if (!IsToken(name)) {
    return exception::Errorf("malformed MIME header: invalid field name %q", name);
  }
  const std::string_view value = util::StripAsciiBlanks(line.substr(colon + 1));
  for (const char c : value) {
    if (!isValueChar(c)) {
      return exception::Errorf("malformed MIME header: invalid byte in value of %q", name);
    }
  }
  // Repeated names append to one list in arrival order; "x-a" and "X-A" both go under "X-A".
  out.MutableFields()[CanonicalHeaderKey(name)].emplace_back(value);
  return {};
}

}  // namespace

bool IsTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~':
      return true;
    default:
      return false;
  }
}

bool IsToken(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (!IsTokenChar(c)) return false;
  }
  return true;
}

std::string CanonicalHeaderKey(std::string_view name) {
  std::string out(name);
  bool upper = true;
  for (char& c : out) {
    c = upper ? util::AsciiToUpper(c) : util::AsciiToLower(c);
    // The first character and each one after "-" is upper-cased; every other one is lower-cased.
    // So "content-TYPE" becomes "Content-Type".
    upper = c == '-';
  }
  return out;
}

std::string_view TrimLineEnd(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

exception::Error TooLarge(std::string_view what, size_t limit) {
  return exception::Errorf("%s larger than %d bytes", what, limit);
}

exception::Error ReadHeaderBlock(BufferedReader& reader, size_t& budget, size_t max_fields,
                                 const exception::Error& too_large, protocol::Headers& out) {
  for (size_t fields = 0;; ++fields) {
    FSP_ASSIGN_OR_RETURN(const BufferedReader::Line line, reader.ReadLine(budget));
    switch (line.end) {
      case BufferedReader::LineEnd::kNewline:
        break;
      case BufferedReader::LineEnd::kTooLong:
        return too_large;
      case BufferedReader::LineEnd::kEnd:
      case BufferedReader::LineEnd::kPartial:
        return exception::Error::New("unexpected EOF");
    }
    // ReadLine keeps the text plus its "\n" within the budget, so this subtraction cannot go below
    // zero.
    budget -= line.text.size() + 1;
    const std::string_view text = TrimLineEnd(line.text);
    // An empty line, or one holding just "\r", ends the block.
    if (text.empty()) return {};
    // fields counts the lines already parsed, so the block may hold max_fields fields and the next
    // one fails.
    if (fields == max_fields) {
      return exception::Errorf("too many header fields (more than %d)", max_fields);
    }
    FSP_RETURN_IF_ERROR(parseFieldLine(text, out));
  }
}

}  // namespace http
