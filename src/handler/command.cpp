#include "src/handler/command.h"

#include <re2/re2.h>

#include "apimodel/resourceModel/serverMonitoring/filesystem/entry_json.h"

namespace handler {
namespace {

constexpr std::string_view kPersistData = "true";
constexpr protocol::ResponseStatus kStatusOK = 200;

}  // namespace

Command::Command(std::shared_ptr<const model::FileSystemPluginConfig> cfg,
                 std::shared_ptr<logger::Log> log)
    : cfg_(std::move(cfg)), logger_(std::move(log)) {}

std::shared_ptr<Command> newCommand(std::shared_ptr<const model::FileSystemPluginConfig> cfg) {
  return std::make_shared<Command>(std::move(cfg), logger::Get());
}

std::pair<std::shared_ptr<protocol::Response>, Error> Command::Handle(
    std::shared_ptr<protocol::Request> request) {
  transactionID_ = request->Headers.GetKeyValue(protocol::kHeaderRequestID);

  auto input = extractTaskInput(*request);
  if (!input) return {nullptr, input.error()};
  if (input->empty()) return {nullptr, Error::New("ErrTaskInputIsBlank")};
  logger_->Info(transactionID_, "received request body: %s", *input);

  auto paths = parseTaskInput(*input);
  if (!paths) return {nullptr, paths.error()};

  std::vector<filesystem::Entry> entries;
  entries.reserve(paths->size());
  const re2::RE2 pattern(kEnvReferencePattern);
  for (const std::string& path : *paths) {
    filesystem::Entry entry;
    entry.Path = path;
    entry.Platform = std::string(filesystem::kLinuxPlatform);
    auto [expanded, did_expand] = isPathWithEnvVariable(pattern, path);
    gatherFileMetaData(did_expand ? expanded : path, entry);
    entries.push_back(std::move(entry));
  }
  return makeResponse(entries);
}

std::expected<std::string, Error> Command::extractTaskInput(protocol::Request& request) {
  const std::string key(protocol::kHeaderTaskInput);
  if (request.Headers.Contains(key)) return request.Headers.GetKeyValue(key);
  if (!request.Body) return std::string();
  std::string body;
  if (Error err = io::ReadAll(*request.Body, body)) {
    logger_->Error(transactionID_, "ErrProcessingTask", "error reading task input %s", err);
    return std::unexpected(err);
  }
  return body;
}

std::pair<std::shared_ptr<protocol::Response>, Error> Command::makeResponse(
    const std::vector<filesystem::Entry>& entries) {
  auto json = filesystem::EncodeEntries(entries);
  if (!json) return {nullptr, json.error()};
  logger_->Debug(transactionID_, "send response for /command: %s", *json);
  return {createResponseBody(std::move(*json), cfg_->AgentPath.Data, kPersistData, kStatusOK,
                             transactionID_),
          {}};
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
  response->Headers.SetKeyValue(protocol::kHeaderRequestID, std::string(transaction_id));
  response->Status = status;
  return response;
}

}  // namespace handler
