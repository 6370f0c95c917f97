// exceptionImpl: the one implementation of Exception, and newException, which
// makes it. Internal to the package; other packages use New (exception.h).
//
// Thread-safe: an exceptionImpl is immutable once made.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "common/exception/exception.h"
#include "common/exception/stack.h"
#include "common/format/format.h"

namespace exception {

class exceptionImpl final : public Exception {
 public:
  exceptionImpl(std::string error_code, ::exception::Error inner, stack callers,
                std::optional<Data> data)
      : error_code_(std::move(error_code)),
        inner_(std::move(inner)),
        callers_(callers),
        data_(std::move(data)) {}

  std::string Error() const override { return error_code_; }
  const std::optional<Data>& GetData() const override { return data_; }
  const std::string& GetErrorCode() const override { return error_code_; }
  ::exception::Error GetInnerError() const override { return inner_; }

  // The stack captured at creation.
  const stack& Callers() const { return callers_; }

  // The text forms (see exception.h).
  void Format(format::State& state, char verb) const;
  // Every verb is answered by Format, so a plain message never shows instead.
  bool FormatSelf(format::State& state, char verb) const override;

 private:
  const std::string error_code_;
  const ::exception::Error inner_;
  const stack callers_;
  const std::optional<Data> data_;
};

// Captures the caller's stack and makes the record. The stack starts at the
// function that called New.
// REQUIRES: called by New only; a direct call loses one frame of its caller.
std::shared_ptr<const exceptionImpl> newException(std::string code, ::exception::Error cause,
                                                  std::optional<Exception::Data> data);

}  // namespace exception
