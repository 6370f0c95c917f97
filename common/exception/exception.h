// Exception: the coded error. It carries a short error code (a name such as
// "ErrFileSystemLogMsgListener"), the error that caused it, optional extra
// data and the call stack at the moment it was made.
//
// Its message is the code alone, so the code can go into a header field or a
// log line unchanged. Its text forms, used by every formatted output:
//   %s   the code and a line feed;
//   %v   the code, the data, the first stack frame, the cause's plain form;
//   %+v  the code, the data, every stack frame, the cause's detailed form;
//   any other verb prints nothing.
// A stack frame is two lines, "\t\t<function>\n\t<file>:<line>\n".
//
// Making one captures up to 32 return addresses and resolves none of them;
// names, files and lines are looked up only when a form with frames is written.
//
// Thread-safe: an Exception never changes after New returns; any number of
// threads may read and format it.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "common/exception/error.h"

namespace exception {

class Exception : public ErrorValue {
 public:
  // Extra data; values are printed as they stand.
  using Data = std::map<std::string, std::string>;

  // The message: the error code, nothing else.
  std::string Error() const override = 0;
  // The extra data, absent for every exception made by New.
  virtual const std::optional<Data>& GetData() const = 0;
  virtual const std::string& GetErrorCode() const = 0;
  // The cause; empty when there is none.
  virtual ::exception::Error GetInnerError() const = 0;
};

// What New returns: an Error known to hold an Exception. Return or pass it
// wherever an Error is expected; -> and * reach the Exception's operations.
class CodedError : public ::exception::Error {
 public:
  const Exception* operator->() const { return static_cast<const Exception*>(Value()); }
  const Exception& operator*() const { return *operator->(); }

 private:
  friend CodedError New(std::string code, ::exception::Error cause);
  explicit CodedError(std::shared_ptr<const Exception> value)
      : ::exception::Error(std::move(value)) {}
};

// A new Exception with the given code and cause (which may be empty) and no
// data. Its stack starts at the function that called New.
CodedError New(std::string code, ::exception::Error cause);

}  // namespace exception
