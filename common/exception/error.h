// Error: the one error value of the program.
//
// Errors are values returned last (`std::expected<T, Error>`, or an `Error`
// alone where there is no value); an empty Error means success. An Error shares
// an immutable error object, so copies are cheap and it may be read by any
// number of threads.
//
// Error is [[nodiscard]]: dropping one unread is a compiler warning; where
// nobody can act on a failure, cast the call to void and say why.
//
// Every error has a message. Types that implement ErrorValue may supply their
// own text forms for formatting (the coded Exception does); any other error
// prints its message for the verbs s, v and +v.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "common/format/format.h"

namespace exception {

// The interface behind an Error.
class ErrorValue {
 public:
  virtual ~ErrorValue() = default;
  // The error's message.
  virtual std::string Error() const = 0;
  // Writes the error's own text form for verb into state.out and returns true,
  // or returns false when the type has no forms of its own (its message is
  // then printed).
  virtual bool FormatSelf(format::State& state, char verb) const;
};

class [[nodiscard]] Error {
 public:
  static constexpr const char* kTypeName = "error";

  Error() = default;                                                            // no error
  Error(std::shared_ptr<const ErrorValue> value) : value_(std::move(value)) {}  // NOLINT: implicit

  // A plain error whose message is the given text.
  static Error New(std::string message);

  explicit operator bool() const { return value_ != nullptr; }
  // The message; empty text for no error.
  std::string Message() const { return value_ ? value_->Error() : std::string(); }
  const ErrorValue* Value() const { return value_.get(); }

  // Formatting hook: the value's own forms, else the message for s, v and q;
  // "<nil>" when there is no error.
  void Format(format::State& state, char verb) const;

 private:
  std::shared_ptr<const ErrorValue> value_;
};

// A plain error from a filled template.
template <typename... Args>
Error Errorf(std::string_view tmpl, const Args&... args) {
  return Error::New(format::Sprintf(tmpl, args...));
}

// An error from the operating system: "<operation> <path>: <errno text>".
Error PosixError(std::string_view operation, std::string_view path, int error_number);

}  // namespace exception

// Returns the error of an expression that yields an Error, when there is one.
#define FSP_RETURN_IF_ERROR(expr)                                        \
  do {                                                                   \
    if (::exception::Error fsp_err_ = (expr); fsp_err_) return fsp_err_; \
  } while (0)

// Evaluates expr, a std::expected<T, Error>; on success moves its value into
// lhs (a declaration such as `auto x` or an existing variable), otherwise
// returns the error from the enclosing function, which may return an Error
// or any std::expected<U, Error>. Expands to more than one statement: do not
// use it as the body of an unbraced if or loop.
//   FSP_ASSIGN_OR_RETURN(auto file, fs.Open(path, O_RDONLY, 0));
#define FSP_ASSIGN_OR_RETURN(lhs, expr) \
  FSP_ASSIGN_OR_RETURN_IMPL_(FSP_CONCAT_(fsp_result_, __LINE__), lhs, expr)

#define FSP_ASSIGN_OR_RETURN_IMPL_(result, lhs, expr)                         \
  auto result = (expr);                                                       \
  if (!result.has_value())                                                    \
    return ::exception::internal::PropagatedError{std::move(result).error()}; \
  lhs = std::move(*result)

#define FSP_CONCAT_(a, b) FSP_CONCAT_IMPL_(a, b)
#define FSP_CONCAT_IMPL_(a, b) a##b

namespace exception::internal {

// The error that FSP_ASSIGN_OR_RETURN hands back: it becomes whatever the
// enclosing function returns, an Error or a std::expected holding the error.
struct PropagatedError {
  Error error;
  operator Error() && { return std::move(error); }  // NOLINT: implicit by design
  template <typename T>
  operator std::expected<T, Error>() && {  // NOLINT: implicit by design
    return std::unexpected(std::move(error));
  }
};

}  // namespace exception::internal
