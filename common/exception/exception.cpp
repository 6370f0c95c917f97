/*
 * Creates and formats the coded Exception. New calls newException, which captures the call stack
 * and builds the immutable record. Format writes the code, then for v the data map, the frames and
 * the cause. The blockTailCall after newException returns keeps New from ending in a tail call, so
 * New's frame is still present while the stack is captured.
 */
#include "common/exception/exception.h"

#include "common/exception/exception_impl.h"
#include "common/exception/tail_call.h"

namespace exception {
namespace {

// "map[k:v k2:v2]"
void appendData(std::string& out, const Exception::Data& data) {
  // Entries appear in key order because Data is a std::map; values are neither quoted nor escaped,
  // e.g. {path: "/tmp/a b:c"} gives map[path:/tmp/a b:c].
  out += "map[";
  bool first = true;
  for (const auto& [key, value] : data) {
    if (!first) out += ' ';
    first = false;
    out += key;
    out += ':';
    out += value;
  }
  out += ']';
}

}  // namespace

void exceptionImpl::Format(format::State& state, char verb) const {
  // Every other verb, q included, writes nothing at all, not even the code.
  if (verb != 's' && verb != 'v') return;
  state.out += error_code_;
  state.out += '\n';
  if (verb == 's') return;
  // An absent map and an empty one both leave out the data line.
  if (data_ && !data_->empty()) {
    state.out += "\tdata-";
    appendData(state.out, *data_);
    state.out += '\n';
  }
  callers_.Format(state, verb);
  if (inner_) {
    // The cause takes the same form, plain or detailed; a nested Exception
    // thus repeats this whole layout.
    inner_.Format(state, 'v');
    state.out += '\n';
  }
}

bool exceptionImpl::FormatSelf(format::State& state, char verb) const {
  Format(state, verb);
  return true;
}

[[gnu::noinline]] std::shared_ptr<const exceptionImpl> newException(
    std::string code, ::exception::Error cause, std::optional<Exception::Data> data) {
  stack captured = callers();
  return std::make_shared<const exceptionImpl>(std::move(code), std::move(cause), captured,
                                               std::move(data));
}

[[gnu::noinline]] CodedError New(std::string code, ::exception::Error cause) {
  CodedError made(newException(std::move(code), std::move(cause), std::nullopt));
  blockTailCall();
  return made;
}

}  // namespace exception
