/*
 * ASCII-only case mapping, case-insensitive comparison and trimming, built on the header's
 * constexpr classifiers. Trimming returns views into the caller's text, valid only while that text
 * lives.
 */
#include "common/runtime/util/ascii.h"

namespace util {
namespace {

// The predicate is a template argument; text made only of such characters ends as an empty view.
template <bool (*strip)(char)>
std::string_view stripBoth(std::string_view text) {
  while (!text.empty() && strip(text.front())) text.remove_prefix(1);
  while (!text.empty() && strip(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

std::string AsciiStrToLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = AsciiToLower(c);
  return out;
}

std::string AsciiStrToUpper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = AsciiToUpper(c);
  return out;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  // Folding maps each byte to one byte, so different lengths never compare equal.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiToLower(a[i]) != AsciiToLower(b[i])) return false;
  }
  return true;
}

std::string_view StripAsciiWhitespace(std::string_view text) {
  return stripBoth<AsciiIsSpace>(text);
}

std::string_view StripAsciiBlanks(std::string_view text) { return stripBoth<AsciiIsBlank>(text); }

}  // namespace util
