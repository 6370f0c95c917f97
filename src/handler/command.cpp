/*
 * Handles the plugin's file-system query command. Handle reads the task input, fixes the deadline,
 * parses the paths and expands environment references. It then hands the lookups to a LookupPool
 * and awaits the results in request order, filling one Entry per path, before encoding them
 * through makeResponse and createResponseBody. The per-request state shared with
 * gatherFileMetaData is transactionID_ and the two unreadable-directory counters, which Handle
 * resets on each call.
 */
#include "src/handler/command.h"

#include <re2/re2.h>

#include "apimodel/resourceModel/serverMonitoring/filesystem/entry_json.h"
#include "src/handler/duration.h"

namespace handler {
namespace {

// Sent as the persist-data header on every reply that makeResponse builds.
constexpr std::string_view kPersistData = "true";
constexpr protocol::ResponseStatus kStatusOK = 200;

// The walk's settings from the operator controls.
fswalk::Options walkOptions(const model::FileSystemPluginConfig& cfg) {
  // report and progress stay at their defaults here; they are filled in for each walk by
  // LookupStepsFor.
  fswalk::Options options;
  options.threads = static_cast<int>(cfg.WalkThreads);
  options.one_file_system = cfg.OneFileSystem;
  options.skip_unreadable = cfg.SkipUnreadable;
  options.count_hard_links_once = cfg.CountHardLinksOnce;
  options.background_priority = cfg.BackgroundPriority;
  return options;
}

}  // namespace

LookupSteps LookupStepsFor(std::shared_ptr<const FileSystem> fs, fswalk::Options options) {
  // The steps hold the file system and the walk's settings by value: a
  // lookup thread abandoned at the deadline may outlive the command.
  return LookupSteps{
      .stat = [fs](const std::string& path) { return fs->Stat(path); },
      .lineage = [fs](const std::string& path) { return fs->Lineage(path); },
      .walk =
          [fs, options](const std::string& path, const std::vector<fswalk::DirId>& report,
                        std::atomic<uint64_t>& progress) {
            // The captured options are const inside the lambda, so each walk gets its own copy
            // carrying that call's report list and progress counter.
            fswalk::Options walk = options;
            walk.report = report;
            walk.progress = &progress;
            return fs->dirSize(path, walk);
          },
      .count = [fs](const std::string& path) { return fs->getFileAndDirCount(path); },
      // A walk that counts hard links once cannot tell what a walk of a
      // directory inside it would have counted.
      .share_nested = !options.count_hard_links_once,
  };
}

Command::Command(std::shared_ptr<const model::FileSystemPluginConfig> cfg,
                 std::shared_ptr<logger::Log> log, const util::Clock& clock,
                 std::shared_ptr<const FileSystem> fs)
    : cfg_(std::move(cfg)),
      logger_(std::move(log)),
      clock_(clock),
      fs_(std::move(fs)),
      walk_options_(walkOptions(*cfg_)),
      query_timeout_(kDefaultQueryTimeout) {
  // An empty setting keeps kDefaultQueryTimeout. A setting that fails to parse is logged and also
  // keeps it. A positive value replaces it, and zero or a negative value such as "-1m" clears it,
  // meaning no deadline.
  if (cfg_->QueryTimeout.empty()) return;
  auto parsed = parseDuration(cfg_->QueryTimeout);
  if (!parsed) {
    // No request has arrived yet, so the line carries the nil transaction ID.
    logger_->Error(logger::kNilTransactionID, "ErrProcessingTask",
                   "Error while parsing query timeout %s:", parsed.error());
  } else if (parsed->count() > 0) {
    query_timeout_ = *parsed;
  } else {
    query_timeout_.reset();
  }
}

// Uses the process logger and the constructor's default real file system.
std::shared_ptr<Command> newCommand(std::shared_ptr<const model::FileSystemPluginConfig> cfg,
                                    const util::Clock& clock) {
  return std::make_shared<Command>(std::move(cfg), logger::Get(), clock);
}

std::expected<std::shared_ptr<protocol::Response>, Error> Command::Handle(
    std::shared_ptr<protocol::Request> request) {
  // Set first so that every log line of this request, including extractTaskInput's read error,
  // carries the request ID.
  transactionID_ = request->Headers.GetKeyValue(protocol::kHeaderRequestID);

  auto input = extractTaskInput(*request);
  if (!input) return std::unexpected(input.error());
  // The deadline is counted from the moment the input is read, before parsing. With no timeout,
  // the deadline is SteadyTime::max, so awaiting never times out.
  const util::Clock::SteadyTime deadline =
      query_timeout_ ? util::DeadlineAfter(clock_.SteadyNow(), *query_timeout_)
                     : util::Clock::SteadyTime::max();
  if (input->empty()) return std::unexpected(Error::New("ErrTaskInputIsBlank"));
  logger_->Info(transactionID_, "received request body: %s", *input);

  auto paths = parseTaskInput(*input);
  if (!paths) return std::unexpected(paths.error());

  std::vector<std::string> lookups;
  lookups.reserve(paths->size());
  // Built only for a path that can hold a reference (both kinds need a '%'
  // or a '$'): building it costs more than the rest of a small request.
  std::optional<re2::RE2> pattern;
  for (const std::string& path : *paths) {
    // A path with neither '%' nor '$' cannot hold a reference, so it skips the regex entirely.
    if (path.find_first_of("%$") == std::string::npos) {
      lookups.push_back(path);
      continue;
    }
    // The pattern is compiled once, on the first path that needs it, and reused for the rest.
    if (!pattern) pattern.emplace(kEnvReferencePattern);
    auto [expanded, did_expand] = isPathWithEnvVariable(*pattern, path);
    lookups.push_back(did_expand ? std::move(expanded) : path);
  }

  // lookups[i] corresponds to (*paths)[i], which is what lets Await(i) fill the i-th entry.
  LookupPool pool(lookups, LookupStepsFor(fs_, walk_options_), lookup_threads_, clock_);

  // Reset per request because the limit of kUnreadableLinesPerRequest named lines applies per
  // request.
  unreadable_named_ = 0;
  unreadable_counted_ = 0;
  std::vector<filesystem::Entry> entries;
  entries.reserve(paths->size());
  for (size_t i = 0; i < paths->size(); ++i) {
    filesystem::Entry entry;
    // The entry reports the path as requested, while the lookup uses the expanded form.
    entry.Path = (*paths)[i];
    entry.Platform = std::string(filesystem::kLinuxPlatform);
    gatherFileMetaData(lookups[i], pool.Await(i, deadline), entry);
    entries.push_back(std::move(entry));
  }
  // Called after every path has been awaited; threads still blocked are left running on the steps'
  // own copies of fs and options.
  pool.Abandon();
  // Only the directories beyond the named ones are summed into this single line.
  if (unreadable_counted_ > 0) {
    logger_->Warn(transactionID_, "skipped %d more unreadable directories", unreadable_counted_);
  }
  return makeResponse(entries);
}

std::expected<std::string, Error> Command::extractTaskInput(protocol::Request& request) {
  const std::string key(protocol::kHeaderTaskInput);
  // A present header wins even when its value is empty.
  if (request.Headers.Contains(key)) return request.Headers.GetKeyValue(key);
  // No body yields empty input, which Handle then refuses as ErrTaskInputIsBlank.
  if (!request.Body) return std::string();
  std::string body;
  if (Error err = io::ReadAll(*request.Body, body)) {
    logger_->Error(transactionID_, "ErrProcessingTask", "error reading task input %s", err);
    return std::unexpected(err);
  }
  return body;
}

std::expected<std::shared_ptr<protocol::Response>, Error> Command::makeResponse(
    const std::vector<filesystem::Entry>& entries) {
  auto json = filesystem::EncodeEntries(entries);
  // An encoding failure ends the request with no reply.
  if (!json) return std::unexpected(json.error());
  logger_->Debug(transactionID_, "send response for /command: %s", *json);
  return createResponseBody(std::move(*json), cfg_->AgentPath.Data, kPersistData, kStatusOK,
                            transactionID_);
}

std::shared_ptr<protocol::Response> createResponseBody(std::string body,
                                                       std::string_view broker_path,
                                                       std::string_view persist_data,
                                                       protocol::ResponseStatus status,
                                                       std::string_view transaction_id) {
  auto response = protocol::NewResponse();
  response->Body = std::make_shared<io::StringReader>(std::move(body));
  response->Headers.SetKeyValue(protocol::kHeaderContentType, "text/json");
  if (!broker_path.empty()) {
    response->Headers.SetKeyValue(protocol::kHeaderBrokerPath, std::string(broker_path));
  }
  if (!persist_data.empty()) {
    response->Headers.SetKeyValue(protocol::kHeaderPersistData, std::string(persist_data));
  }
  // Set even when the ID is empty, as the header comment promises.
  response->Headers.SetKeyValue(protocol::kHeaderRequestID, std::string(transaction_id));
  response->Status = status;
  return response;
}

}  // namespace handler
