/*
 * Checks a request target and splits it into scheme, authority, raw path and raw query, decoding
 * the path for routing. Origin form begins with "/"; anything else must be an absolute URL whose
 * scheme is followed by "://". The raw path and query are kept as sent. String writes them back,
 * escaping only bytes that may not stand in a path, so escapes already present survive.
 */
#include "common/plugin/protocol/http/request_target.h"

#include "common/format/format.h"
#include "common/runtime/util/ascii.h"

namespace http {
namespace {

using util::AsciiIsAlpha;
using util::AsciiIsDigit;
using util::HexDigitValue;

bool isControl(char c) {
  const auto b = static_cast<unsigned char>(c);
  // DEL counts along with the bytes below space.
  return b < 0x20 || b == 0x7f;
}

// unreserved / sub-delims / ":" / "@" of RFC 3986: the bytes a path segment
// may carry unescaped.
bool isPathChar(char c) {
  if (AsciiIsAlpha(c) || AsciiIsDigit(c)) return true;
  switch (c) {
    case '-':
    case '.':
    case '_':
    case '~':
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
    case ':':
    case '@':
    case '/':
      return true;
    default:
      return false;
  }
}

bool isAuthorityChar(char c) {
  // Like a path byte but without "/", which ends the authority, and with "[" and "]" for IPv6
  // literals and "%" for escapes.
  return (isPathChar(c) && c != '/') || c == '[' || c == ']' || c == '%';
}

exception::Error invalidTarget(std::string_view target, std::string_view why) {
  return exception::Errorf("invalid request target %q: %s", target, why);
}

}  // namespace

std::expected<std::string, exception::Error> PercentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Both bytes after "%" must be hex digits, and a position past the end counts as bad. So
    // "/a%2" fails, and the message shows at most the three bytes starting at "%".
    const int high = i + 1 < text.size() ? HexDigitValue(text[i + 1]) : -1;
    const int low = i + 2 < text.size() ? HexDigitValue(text[i + 2]) : -1;
    if (high < 0 || low < 0) {
      return std::unexpected(exception::Errorf("invalid URL escape %q", text.substr(i, 3)));
    }
    // "%2F" gives 2 * 16 + 15 = 47, a "/", so a decoded path may hold slashes that were sent
    // escaped.
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

std::string EscapePath(std::string_view raw_path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(raw_path.size());
  for (const char c : raw_path) {
    // "%" is kept so that escapes already in the raw path are not escaped twice. Any other refused
    // byte becomes "%" and two upper-case hex digits, as 0xC3 becomes "%C3".
    if (isPathChar(c) || c == '%') {
      out += c;
    } else {
      const auto b = static_cast<unsigned char>(c);
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 0x0f];
    }
  }
  return out;
}

std::string RequestTarget::String() const {
  std::string out;
  if (!scheme.empty()) out += scheme + "://" + authority;
  out += EscapePath(raw_path);
  // A query that is present but empty still writes its "?", so "/a?" comes back as sent. The query
  // itself is never escaped.
  if (raw_query) out += "?" + *raw_query;
  return out;
}

std::expected<RequestTarget, exception::Error> ParseRequestTarget(std::string_view target) {
  if (target.empty()) return std::unexpected(invalidTarget(target, "empty"));
  // Control bytes and "#" are refused anywhere in the target, query included.
  for (const char c : target) {
    if (isControl(c)) return std::unexpected(invalidTarget(target, "control byte"));
    if (c == '#') return std::unexpected(invalidTarget(target, "fragment not allowed"));
  }

  RequestTarget parsed;
  std::string_view rest = target;
  if (rest.front() != '/') {
    // Absolute form: scheme "://" authority, then the path.
    size_t colon = 0;
    while (colon < rest.size() && rest[colon] != ':') ++colon;
    const std::string_view scheme = rest.substr(0, colon);
    bool scheme_ok = !scheme.empty() && AsciiIsAlpha(scheme.front());
    for (const char c : scheme) {
      scheme_ok =
          scheme_ok && (AsciiIsAlpha(c) || AsciiIsDigit(c) || c == '+' || c == '-' || c == '.');
    }
    // "*" fails here, since its scheme does not start with a letter.
    if (!scheme_ok || rest.substr(colon).substr(0, 3) != "://") {
      return std::unexpected(invalidTarget(target, "neither a path nor an absolute URL"));
    }
    rest.remove_prefix(colon + 3);
    const size_t authority_end = rest.find_first_of("/?");
    const std::string_view authority = rest.substr(0, authority_end);
    if (authority.empty()) return std::unexpected(invalidTarget(target, "empty host"));
    for (const char c : authority) {
      if (!isAuthorityChar(c)) return std::unexpected(invalidTarget(target, "invalid host"));
    }
    // The authority is only checked for valid escapes; the decoded text is dropped and the raw
    // authority is stored.
    if (auto decoded = PercentDecode(authority); !decoded) {
      return std::unexpected(invalidTarget(target, decoded.error().Message()));
    }
    parsed.scheme = std::string(scheme);
    parsed.authority = std::string(authority);
    rest.remove_prefix(authority.size());
  }

  const size_t question = rest.find('?');
  parsed.raw_path = std::string(rest.substr(0, question));
  if (question != std::string_view::npos) parsed.raw_query = std::string(rest.substr(question + 1));
  auto decoded = PercentDecode(parsed.raw_path);
  if (!decoded) return std::unexpected(invalidTarget(target, decoded.error().Message()));
  parsed.path = std::move(*decoded);
  return parsed;
}

}  // namespace http
