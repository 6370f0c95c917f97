/*
 * Implements Error's construction and formatting. New wraps a message in a private plainError held
 * by a shared pointer. Format prints "<nil>" for no error, lets the value write its own forms
 * through FormatSelf, and otherwise prints the message, quoted for q. PosixError joins the
 * operation, path and system error text into a plain error.
 */
#include "common/exception/error.h"

#include <cstring>

namespace exception {
namespace {

class plainError final : public ErrorValue {
 public:
  explicit plainError(std::string message) : message_(std::move(message)) {}
  std::string Error() const override { return message_; }

 private:
  std::string message_;
};

}  // namespace

// By default a value has no forms of its own, so Format falls back to the message.
bool ErrorValue::FormatSelf(format::State&, char) const { return false; }

Error Error::New(std::string message) {
  return Error(std::make_shared<const plainError>(std::move(message)));
}

void Error::Format(format::State& state, char verb) const {
  if (!value_) {
    state.out += "<nil>";
    return;
  }
  // A value that answers here fully decides the output, even for verbs it chooses to print nothing
  // for.
  if (value_->FormatSelf(state, verb)) return;
  switch (verb) {
    case 'q':
      format::detail::appendQuoted(state.out, value_->Error());
      break;
    case 's':
    case 'v':
    default:
      // Any other verb on a plain error still shows its message: an error
      // must never vanish from a log line.
      state.out += value_->Error();
      break;
  }
}

Error PosixError(std::string_view operation, std::string_view path, int error_number) {
  std::string message(operation);
  message += ' ';
  message += path;
  message += ": ";
  char buf[256];
  message += strerror_r(error_number, buf, sizeof buf);
  return Error::New(std::move(message));
}

}  // namespace exception
