/*
 * Fills printf-style templates: Vappend copies literal text, parses each placeholder into flags,
 * width and verb, and passes it with the next Arg to renderArg. renderArg lets the argument's
 * render function write the text, swaps in a "%!verb(type=value)" marker when the verb is refused,
 * then pads to the width. The detail functions are the built-in renderers; missing and leftover
 * arguments become inline markers.
 */
#include "common/format/format.h"

#include <charconv>
#include <cstdio>

namespace format {
namespace {

// A parsed placeholder: flags, width and verb.
struct Placeholder {
  bool plus = false;
  bool minus = false;
  bool sharp = false;
  size_t width = 0;
  char verb = 0;
};

// std::to_chars writes the shortest decimal form, so a double comes out as the shortest text that
// reads back to the same value.
void appendNumber(std::string& out, auto value) {
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, end);
}

// Renders one argument for placeholder, falling back to the "%!verb(type=value)" form.
void renderArg(std::string& out, const Placeholder& placeholder, const Arg& arg) {
  const size_t start = out.size();
  State state{out, placeholder.plus, placeholder.sharp};
  if (!arg.Render(state, placeholder.verb)) {
    // Drops anything a refusing renderer already wrote, so the marker never follows partial
    // output.
    out.resize(start);
    out += "%!";
    out += placeholder.verb;
    out += '(';
    out += arg.Describe();
    out += ')';
  }
  // Width counts bytes of the rendered text, marker included; for "[%5s]" with "ab", written is 2
  // and three spaces go before it.
  const size_t written = out.size() - start;
  if (written < placeholder.width) {
    const size_t pad = placeholder.width - written;
    if (placeholder.minus) {
      out.append(pad, ' ');
    } else {
      out.insert(start, pad, ' ');
    }
  }
}

}  // namespace

std::string Arg::Describe() const {
  std::string text = type_name_;
  text += '=';
  // A fresh State has no flags, so the value always shows in its plain v form.
  State state{text};
  Render(state, 'v');
  return text;
}

namespace detail {

bool renderText(std::string_view text, State& state, char verb) {
  switch (verb) {
    case 's':
    case 'v':
      state.out += text;
      return true;
    case 'q':
      appendQuoted(state.out, text);
      return true;
    default:
      return false;
  }
}

bool renderSigned(long long value, State& state, char verb) {
  if (verb != 'd' && verb != 'v') return false;
  // Negative numbers carry their own minus sign, so "+" adds a sign only to zero and positives.
  if (state.plus && value >= 0) state.out += '+';
  appendNumber(state.out, value);
  return true;
}

bool renderUnsigned(unsigned long long value, State& state, char verb) {
  if (verb != 'd' && verb != 'v') return false;
  if (state.plus) state.out += '+';
  appendNumber(state.out, value);
  return true;
}

bool renderBool(bool value, State& state, char verb) {
  if (verb != 't' && verb != 'v') return false;
  state.out += value ? "true" : "false";
  return true;
}

bool renderDouble(double value, State& state, char verb) {
  if (verb != 'v' && verb != 'g' && verb != 'f') return false;
  appendNumber(state.out, value);
  return true;
}

bool renderTextList(std::span<const std::string> items, State& state, char verb) {
  if (verb != 's' && verb != 'v' && verb != 'q') return false;
  state.out += '[';
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) state.out += ' ';
    // The verb was checked above, so each item takes it too: with q every item is quoted, giving
    // ["a" "b"].
    renderText(items[i], state, verb);
  }
  state.out += ']';
  return true;
}

void appendQuoted(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        // Other control bytes and DEL become two-digit hex escapes, 0x1b as \x1b; bytes from 0x80
        // up pass through unchanged, so UTF-8 text stays as it is.
        if (c < 0x20 || c == 0x7f) {
          out += "\\x";
          out += kHex[c >> 4];
          out += kHex[c & 0xf];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

}  // namespace detail

void Vappend(std::string& out, std::string_view tmpl, std::span<const Arg> args) {
  size_t next_arg = 0;
  size_t i = 0;
  while (i < tmpl.size()) {
    const size_t percent = tmpl.find('%', i);
    if (percent == std::string_view::npos) {
      out += tmpl.substr(i);
      break;
    }
    out += tmpl.substr(i, percent - i);
    i = percent + 1;

    Placeholder placeholder;
    // Space and 0 are accepted as flags but set nothing, so "%05d" pads with spaces, not zeros;
    // the first other character ends the flags.
    for (; i < tmpl.size(); ++i) {
      const char c = tmpl[i];
      if (c == '+') {
        placeholder.plus = true;
      } else if (c == '-') {
        placeholder.minus = true;
      } else if (c == '#') {
        placeholder.sharp = true;
      } else if (c != ' ' && c != '0') {
        break;
      }
    }
    while (i < tmpl.size() && tmpl[i] >= '0' && tmpl[i] <= '9') {
      // Digits accumulate left to right, "%12s" giving 1 then 12; the cap at 65536 keeps a long
      // digit run from overflowing.
      placeholder.width = std::min<size_t>(placeholder.width * 10 + (tmpl[i] - '0'), 1 << 16);
      ++i;
    }
    if (i < tmpl.size() && tmpl[i] == '.') {
      ++i;
      while (i < tmpl.size() && tmpl[i] >= '0' && tmpl[i] <= '9') ++i;
    }
    if (i >= tmpl.size()) {
      out += "%!(NOVERB)";
      break;
    }
    placeholder.verb = tmpl[i++];
    // "%%" is recognised only after flags and width are read, so it consumes no argument.
    if (placeholder.verb == '%') {
      out += '%';
      continue;
    }
    if (next_arg >= args.size()) {
      out += "%!";
      out += placeholder.verb;
      out += "(MISSING)";
      continue;
    }
    renderArg(out, placeholder, args[next_arg++]);
  }
  // Arguments the template never used are listed in one marker, also when the template ended in a
  // lone "%".
  if (next_arg < args.size()) {
    out += "%!(EXTRA ";
    for (size_t k = next_arg; k < args.size(); ++k) {
      if (k > next_arg) out += ", ";
      out += args[k].Describe();
    }
    out += ')';
  }
}

std::string Vsprintf(std::string_view tmpl, std::span<const Arg> args) {
  std::string out;
  out.reserve(tmpl.size() + 32);
  Vappend(out, tmpl, args);
  return out;
}

}  // namespace format
