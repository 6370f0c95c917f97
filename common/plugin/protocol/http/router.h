// Router: matches a decoded request path against path templates, trying the
// entries in the order they were added; the first match wins.
//
// Each template compiles to one anchored regular expression: literal text
// matches itself byte for byte (case-sensitive, no path cleaning, no
// trailing-slash tolerance) and each variable matches its expression as a
// whole. A refused template (see path_template.h; also an expression that
// does not compile or holds a capturing group) still yields an entry, which
// never matches.
//
// Thread-safety: Add is not thread-safe; Match may run on any number of
// threads once the entries have been added.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/exception/error.h"

namespace re2 {
class RE2;
}

namespace http {

class Router {
 public:
  // One added template. Its address identifies it for the router's lifetime.
  class Entry {
   public:
    explicit Entry(std::string tmpl);
    ~Entry();
    const std::string& Template() const { return template_; }

   private:
    friend class Router;
    std::string template_;
    std::unique_ptr<re2::RE2> regex_;  // null when the template was refused
    std::vector<std::string> names_;   // variable names, in group order
  };

  struct RouteMatch {
    const Entry* entry = nullptr;
    std::map<std::string, std::string> variables;  // by name
  };

  Router();
  ~Router();
  Router(const Router&) = delete;
  Router& operator=(const Router&) = delete;

  // Adds an entry for tmpl. The error, when present, says why the template
  // was refused; the entry exists anyway and never matches.
  std::pair<const Entry*, exception::Error> Add(std::string_view tmpl);

  // The first entry whose template matches the whole of path.
  std::optional<RouteMatch> Match(std::string_view path) const;

 private:
  std::vector<std::unique_ptr<Entry>> entries_;
};

}  // namespace http
