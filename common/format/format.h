// Printf-style formatting with the verbs the system's message templates use.
//
// Templates are kept verbatim as the system defines them ("%s", "%d", "%v",
// "%+v", "%%") and filled from typed arguments. A type may supply its own text
// forms through a member `void Format(format::State&, char verb) const`; the
// coded exception does (s, v and +v, nothing for other verbs).
//
// Verbs: s (text), d (decimal integer), v (plain form; +v detailed form),
// q (double-quoted text), t (boolean), %% (a literal percent sign). Flags
// "+-# 0" and a decimal width are read; "+" selects the detailed form and a
// width pads with spaces (on the right with "-"). Precision is read and ignored.
//
// Mismatched templates are rendered, never refused, so that a log line always
// shows what went wrong:
//   a verb the argument's type does not take  -> "%!d(string=abc)"
//   a placeholder without an argument         -> "%!s(MISSING)"
//   arguments left over                       -> "%!(EXTRA string=a, int=1)"
//   a template ending in a lone "%"           -> "%!(NOVERB)"
//
// Thread-safe: everything here is a pure function of its arguments.
#pragma once

#include <concepts>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace format {

// The placeholder being filled, handed to a type's own Format hook.
struct State {
  std::string& out;
  bool plus = false;   // "+" flag: the detailed form
  bool sharp = false;  // "#" flag
};

template <typename T>
concept SelfFormatting = requires(const T& value, State& state, char verb) {
  { value.Format(state, verb) } -> std::same_as<void>;
};

// One type-erased argument. It refers to the caller's value, so it must not
// outlive the expression that formats it.
class Arg {
 public:
  template <typename T>
  Arg(const T& value)  // NOLINT: implicit by design
      : value_(&value), render_(&renderOf<T>), type_name_(typeName<T>()) {}
  Arg(const char* text)  // NOLINT: implicit by design
      : text_(text ? text : "(null)"),
        value_(&text_),
        render_(&renderOf<std::string_view>),
        type_name_("string") {}

  // Writes the argument for verb into state.out; returns false when the type
  // does not take that verb (the caller then writes the "%!" form).
  bool Render(State& state, char verb) const { return render_(value_, state, verb); }
  // "type=value", as shown in mismatch markers.
  std::string Describe() const;

 private:
  template <typename T>
  static bool renderOf(const void* value, State& state, char verb);
  template <typename T>
  static constexpr const char* typeName();

  std::string_view text_;
  const void* value_;
  bool (*render_)(const void*, State&, char);
  const char* type_name_;
};

namespace detail {
bool renderText(std::string_view text, State& state, char verb);
bool renderSigned(long long value, State& state, char verb);
bool renderUnsigned(unsigned long long value, State& state, char verb);
bool renderBool(bool value, State& state, char verb);
bool renderDouble(double value, State& state, char verb);
bool renderTextList(std::span<const std::string> items, State& state, char verb);
// Go-style quoting of text, used by verb q.
void appendQuoted(std::string& out, std::string_view text);
}  // namespace detail

template <typename T>
constexpr const char* Arg::typeName() {
  if constexpr (requires { T::kTypeName; }) {
    return T::kTypeName;
  } else if constexpr (std::is_same_v<T, bool>) {
    return "bool";
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    return "int";
  } else if constexpr (std::is_integral_v<T>) {
    return "uint";
  } else if constexpr (std::is_floating_point_v<T>) {
    return "float64";
  } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
    return "[]string";
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    return "string";
  } else {
    return "value";
  }
}

template <typename T>
bool Arg::renderOf(const void* value, State& state, char verb) {
  const T& v = *static_cast<const T*>(value);
  if constexpr (SelfFormatting<T>) {
    v.Format(state, verb);
    return true;
  } else if constexpr (std::is_same_v<T, bool>) {
    return detail::renderBool(v, state, verb);
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    return detail::renderSigned(v, state, verb);
  } else if constexpr (std::is_integral_v<T>) {
    return detail::renderUnsigned(v, state, verb);
  } else if constexpr (std::is_floating_point_v<T>) {
    return detail::renderDouble(v, state, verb);
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    return detail::renderText(std::string_view(v), state, verb);
  } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
    return detail::renderTextList(v, state, verb);
  } else {
    static_assert(sizeof(T) == 0, "format::Arg: type has no text form");
  }
}

// Fills tmpl from args and returns the text.
std::string Vsprintf(std::string_view tmpl, std::span<const Arg> args);
// Appends the filled template to out.
void Vappend(std::string& out, std::string_view tmpl, std::span<const Arg> args);

template <typename... Args>
std::string Sprintf(std::string_view tmpl, const Args&... args) {
  const Arg list[] = {Arg(args)..., Arg("")};  // trailing element keeps the array non-empty
  return Vsprintf(tmpl, std::span<const Arg>(list, sizeof...(Args)));
}

}  // namespace format
