// The file-system query command: the handler of the plugin's one route.
//
// It takes the task input from the request (the "Velmora-Plugin-Task-Input"
// header, else the body), reads a list of paths from it (a JSON array of
// strings, plain or in standard base64), expands one environment reference
// per path (%NAME% or $NAME), looks every path up and answers with a 200 reply
// whose body is the JSON array of entries, one per path in request order.
//
// The lookups run on a few threads of their own (LookupPool), which walk each
// directory tree of the request once (a directory inside another requested
// one, or requested twice, takes its numbers from the same walk), while
// Handle waits for them in request order, for at most the query deadline
// ("queryTimeout", 20 s by default, none when zero or negative) counted from
// the moment the task input is read. A path whose status lookup has not
// returned by then gets an entry that does not exist; a directory whose walk
// has not finished keeps its own size and no counts, as a failed walk does.
// Every log line is written by Handle's thread, in request order.
//
// Not thread-safe: one Command serves one request at a time (the plugin
// serves one request per process).
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "apimodel/resourceModel/serverMonitoring/filesystem/entry.h"
#include "common/exception/error.h"
#include "common/fswalk/walk.h"
#include "common/plugin/protocol/protocol.h"
#include "common/runtime/logger/logger.h"
#include "common/runtime/util/clock.h"
#include "src/handler/filesystem.h"
#include "src/handler/lookup_pool.h"
#include "src/model/config.h"

namespace re2 {
class RE2;
}

namespace handler {

using exception::Error;

// The environment-reference pattern: %NAME% or $NAME (leftmost-first).
inline constexpr std::string_view kEnvReferencePattern = R"((%+\w+%)|(\$+\w+))";

// The query deadline when "queryTimeout" is empty or does not parse.
inline constexpr std::chrono::nanoseconds kDefaultQueryTimeout = std::chrono::seconds(20);
// Lookup threads: one to start with (a request costs one thread more than a
// lookup on the calling thread would), and more, up to the bound, while
// lookups hang in the kernel or are slow (each holds its thread until it
// answers).
inline constexpr LookupPool::Threads kLookupThreads{.first = 1, .most = 32};
// Unreadable directories named one by one per request; the rest are counted.
inline constexpr int64_t kUnreadableLinesPerRequest = 10;

class Command {
 public:
  // Logs an Error line when cfg's query timeout does not parse.
  Command(std::shared_ptr<const model::FileSystemPluginConfig> cfg,
          std::shared_ptr<logger::Log> log, const util::Clock& clock = util::RealClock(),
          std::shared_ptr<const FileSystem> fs = RealFileSystem());

  // The route handler: a 200 reply, or the error that ends the request.
  std::expected<std::shared_ptr<protocol::Response>, Error> Handle(
      std::shared_ptr<protocol::Request> request);

  // The task input text: the header's first value when the header is
  // present at all, else the whole body, else empty.
  std::expected<std::string, Error> extractTaskInput(protocol::Request& request);
  // The paths of a task input: base64 of a JSON array of strings, or the
  // plain array. JSON null gives no paths.
  std::expected<std::vector<std::string>, Error> parseTaskInput(std::string_view input);
  // Fills the entry from what the lookup of path found (facts), and logs
  // what went wrong, the deadline included.
  void gatherFileMetaData(const std::string& path, const PathFacts& facts,
                          filesystem::Entry& entry);
  std::expected<std::shared_ptr<protocol::Response>, Error> makeResponse(
      const std::vector<filesystem::Entry>& entries);

  // For tests: how many paths are looked up at once (kLookupThreads).
  void SetLookupThreadsForTesting(LookupPool::Threads threads) { lookup_threads_ = threads; }

 private:
  // The error of a lookup step that the deadline cut short.
  Error deadlineError() const;
  // Warns about the unreadable directories a walk skipped, at most
  // kUnreadableLinesPerRequest lines per request.
  void warnUnreadable(const fswalk::Summary& summary);

  std::shared_ptr<const model::FileSystemPluginConfig> cfg_;
  std::shared_ptr<logger::Log> logger_;
  std::string transactionID_;
  const util::Clock& clock_;
  std::shared_ptr<const FileSystem> fs_;
  fswalk::Options walk_options_;
  std::optional<std::chrono::nanoseconds> query_timeout_;  // none: no deadline
  LookupPool::Threads lookup_threads_ = kLookupThreads;
  int64_t unreadable_named_ = 0;    // this request's unreadable directories named so far
  int64_t unreadable_counted_ = 0;  // and those only counted
};

// The lookup steps of a command: fs's calls, walks with options.
LookupSteps LookupStepsFor(std::shared_ptr<const FileSystem> fs, fswalk::Options options);

// A command for cfg, logging through the process logger.
std::shared_ptr<Command> newCommand(std::shared_ptr<const model::FileSystemPluginConfig> cfg,
                                    const util::Clock& clock = util::RealClock());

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
