#include "common/exception/stacktrace_demangle.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>

namespace exception {

std::string DemangledName(std::string_view name) {
  std::string result(name);
  // Only names in the C++ ABI's mangled form are demangled: a plain C name
  // such as "f" would otherwise be read as a type code ("float").
  if (result.size() > 2 && result[0] == '_' && result[1] == 'Z') {
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> demangled(
        abi::__cxa_demangle(result.c_str(), nullptr, nullptr, &status), &std::free);
    if (status == 0 && demangled != nullptr) result = demangled.get();
  }
  if (const size_t clone = result.find(" [clone "); clone != std::string::npos) {
    result.resize(clone);
  }
  return result;
}

}  // namespace exception
