// The file-system query command: the handler of the plugin's one route.
//
// It takes the task input from the request (the "Velmora-Plugin-Task-Input"
// header, else the body), reads a list of paths from it (a JSON array of
// strings, plain or in standard base64), expands one environment reference
// per path (%NAME% or $NAME), looks every path up and answers with a 200 reply
// whose body is the JSON array of entries, one per path in request order.
//
// Not thread-safe: one Command serves one request at a time (the plugin
// serves one request per process).
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "apimodel/resourceModel/serverMonitoring/filesystem/entry.h"
#include "common/exception/error.h"
#include "common/fswalk/walk.h"
#include "common/plugin/protocol/protocol.h"
#include "common/runtime/logger/logger.h"
#include "src/model/config.h"

namespace re2 {
class RE2;
}

namespace handler {

using exception::Error;

// The environment-reference pattern: %NAME% or $NAME (leftmost-first).
inline constexpr std::string_view kEnvReferencePattern = R"((%+\w+%)|(\$+\w+))";

// Counts of the entries directly inside a directory.
struct DirCounts {
  int64_t files = 0;  // everything that is not a directory, links to directories included
  int64_t dirs = 0;
};

class Command {
 public:
  Command(std::shared_ptr<const model::FileSystemPluginConfig> cfg,
          std::shared_ptr<logger::Log> log);

  // The route handler: a 200 reply, or the error that ends the request.
  std::pair<std::shared_ptr<protocol::Response>, Error> Handle(
      std::shared_ptr<protocol::Request> request);

  // The task input text: the header's first value when the header is
  // present at all, else the whole body, else empty.
  std::expected<std::string, Error> extractTaskInput(protocol::Request& request);
  // The paths of a task input: base64 of a JSON array of strings, or the
  // plain array. JSON null gives no paths.
  std::expected<std::vector<std::string>, Error> parseTaskInput(std::string_view input);
  // Looks the path up and fills the entry.
  void gatherFileMetaData(const std::string& path, filesystem::Entry& entry);
  // The total size of every non-directory entry beneath path and, from the
  // same listing, the counts of the entries directly inside it.
  std::expected<fswalk::Summary, Error> dirSize(const std::string& path);
  // Lists directory and counts its entries.
  std::expected<DirCounts, Error> getFileAndDirCount(const std::string& directory);
  std::pair<std::shared_ptr<protocol::Response>, Error> makeResponse(
      const std::vector<filesystem::Entry>& entries);

 private:
  std::shared_ptr<const model::FileSystemPluginConfig> cfg_;
  std::shared_ptr<logger::Log> logger_;
  std::string transactionID_;
};

// A command for cfg, logging through the process logger.
std::shared_ptr<Command> newCommand(std::shared_ptr<const model::FileSystemPluginConfig> cfg);

// The expanded path and whether an expansion took place: the first reference
// in path is replaced (every occurrence of its text) by the variable's value.
// An unset or empty variable expands nothing.
std::pair<std::string, bool> isPathWithEnvVariable(const re2::RE2& pattern, std::string_view path);
std::pair<std::string, bool> replaceEnvVariable(std::string_view path, std::string_view reference,
                                                char delimiter);

// A reply with the JSON body and the normal reply's headers. Broker path and
// persist-data headers are left out when empty; "X-Request-Id" is always set.
std::shared_ptr<protocol::Response> createResponseBody(std::string body,
                                                       std::string_view broker_path,
                                                       std::string_view persist_data,
                                                       protocol::ResponseStatus status,
                                                       std::string_view transaction_id);

}  // namespace handler
