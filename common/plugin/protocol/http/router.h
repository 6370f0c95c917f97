// Router: matches a decoded request path against path templates, trying the
// entries in the order they were added; the first match wins.
//
// Literal text matches itself byte for byte (case-sensitive, no path
// cleaning, no trailing-slash tolerance) and each variable matches its
// expression as a whole. A template with variables compiles to one anchored
// regular expression; one of literal text only is compared as it stands,
// which matches the same paths without building an expression (the plugin
// starts once per request, and building one is a large part of its start).
// A refused template (see path_template.h; also an expression that does not
// compile or holds a capturing group) adds no entry: it could never match.
//
// Thread-safety: Add is not thread-safe; Match may run on any number of
// threads once the entries have been added.
#pragma once

#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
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
    Entry();
    ~Entry();

   private:
    friend class Router;
    std::unique_ptr<re2::RE2> regex_;  // none for a template of literal text only
    std::string literal_;              // that text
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

  // Adds an entry for tmpl and returns it, or says why the template was
  // refused.
  std::expected<const Entry*, exception::Error> Add(std::string_view tmpl);

  // The first entry whose template matches the whole of path.
  std::optional<RouteMatch> Match(std::string_view path) const;

 private:
  std::vector<std::unique_ptr<Entry>> entries_;
};

}  // namespace http
